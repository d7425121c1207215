#include "windows/seletorportas.h"

#include <QComboBox>
#include <QDir>

SeletorPortas::SeletorPortas(QComboBox* combo, std::unique_ptr<portas::NumeracaoPortas> numeracao,
                             QObject* pai)
    : QObject(pai), m_combo(combo), m_numeracao(std::move(numeracao)) {
    setObjectName(QStringLiteral("seletorPortas"));
    m_espera.setSingleShot(true);
    // A burst of changes (node, then udev's links) is read once; the links'
    // own folders are watched too, so a look that comes before them is redone.
    m_espera.setInterval(250);
    connect(&m_espera, &QTimer::timeout, this, &SeletorPortas::atualizar);
    connect(&m_vigia, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_espera.isActive())
            m_espera.start();
    });
    connect(m_combo, &QComboBox::currentIndexChanged, this, &SeletorPortas::mostrarDicaAtual);
    atualizar();
}

SeletorPortas::SeletorPortas(QComboBox* combo, const QString& pastaArquivos, QObject* pai)
    : SeletorPortas(
          combo, std::make_unique<portas::NumeracaoPortas>(portas::pastasDosLinks(pastaArquivos)),
          pai) {}

void SeletorPortas::atualizar() {
    m_numeracao->atualizar();
    QFont negrito = m_combo->font();
    negrito.setBold(true);
    for (int indice = 0; indice < m_combo->count(); ++indice) {
        const int numero = indice + 1;
        m_combo->setItemData(indice, m_numeracao->dica(numero), Qt::ToolTipRole);
        // The empty QVariant removes the bold left by an earlier look.
        m_combo->setItemData(indice, m_numeracao->presente(numero) ? QVariant(negrito) : QVariant(),
                             Qt::FontRole);
    }
    mostrarDicaAtual();
    vigiarPastas();
    emit atualizado();
}

QString SeletorPortas::dispositivo(int numero) {
    atualizar();
    return m_numeracao->dispositivo(numero);
}

// The by-id folder comes and goes with the first and last USB device, and a
// watched folder that disappears is dropped: the list is made again each time.
void SeletorPortas::vigiarPastas() {
    const QDir raiz(m_numeracao->raizDispositivos());
    QStringList pastas = m_numeracao->pastasLinks();
    pastas << raiz.path() << raiz.filePath(QStringLiteral("serial"))
           << raiz.filePath(QStringLiteral("serial/by-id"));
    const QStringList vigiadas = m_vigia.directories();
    for (const QString& pasta : pastas)
        if (!vigiadas.contains(pasta) && QDir(pasta).exists())
            m_vigia.addPath(pasta);
}

void SeletorPortas::mostrarDicaAtual() {
    const int indice = m_combo->currentIndex();
    // With no selection the index is -1, which the index-plus-one rule turns into port 0.
    m_combo->setToolTip(indice < 0 ? m_numeracao->dica(0)
                                   : m_combo->itemData(indice, Qt::ToolTipRole).toString());
}
