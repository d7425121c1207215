#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

inline constexpr const char* TituloAplicacao = "Marnel Orvia";

// Every box the console shows: always one OK button.
struct CaixaMensagem {
    QMessageBox::Icon icone = QMessageBox::Critical;
    QString titulo;
    QString texto;
    QString detalhe; // shown behind "Show Details..." when not empty
};

// How a window shows its boxes. The real one runs a modal QMessageBox; tests
// put in one that records the box and answers it at once.
using ExibirCaixa = std::function<void(const CaixaMensagem&)>;

ExibirCaixa caixaModal(QWidget* pai);

// The report of an error a handler could not deal with: the error's text with
// a full stop, under the application's title.
CaixaMensagem caixaDeErro(const QString& texto, const QString& detalhe = {});
