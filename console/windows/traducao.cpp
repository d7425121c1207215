/*
 * Loads Qt's own Brazilian Portuguese texts and finds their folder.
 */
#include "windows/traducao.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QTranslator* carregarTraducaoDoQt(QCoreApplication& aplicacao, const QString& pasta) {
    auto* traducao = new QTranslator(&aplicacao);
    if (!traducao->load(QStringLiteral("qtbase_pt_BR"), pasta)) {
        delete traducao;
        return nullptr;
    }
    // The application does not own an installed translator; as its parent it deletes this one at
    // exit.
    QCoreApplication::installTranslator(traducao);
    return traducao;
}

QString pastaTraducoesDoQt() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}
