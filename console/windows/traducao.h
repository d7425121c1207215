#pragma once

#include <QString>

class QCoreApplication;

class QTranslator;

// Qt draws some texts of its own (the edit context menus, standard buttons).
// Installs their Brazilian Portuguese translation from `pasta`; without the
// file they stay in English, nothing is said, and nothing is returned.
QTranslator* carregarTraducaoDoQt(QCoreApplication& aplicacao, const QString& pasta);

// Where the system keeps Qt's translations.
QString pastaTraducoesDoQt();
