#pragma once

#include "portaserialfalsa.h"
#include "windows/editrotulado.h"
#include "windows/tform1.h"
#include "windows/tform3.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The main window on a fake port, in a program folder of its own, with its
// message boxes recorded instead of shown. A recorded box stays up, as a
// real one does, until the test answers it.
struct Bancada {
    QTemporaryDir pasta;
    PortaSerialFalsa* porta = new PortaSerialFalsa;
    std::unique_ptr<TForm1> janela;
    QList<CaixaMensagem> caixas;
    // Runs as each box comes up, with the box still up.
    std::function<void(const CaixaMensagem&)> aoExibir;
    AoFecharCaixa m_responder;

    // `ini`: content of the settings file, or nothing for no file.
    explicit Bancada(std::optional<QByteArray> ini = std::nullopt) {
        if (ini) {
            QFile arquivo(caminhoIni());
            if (arquivo.open(QIODevice::WriteOnly))
                arquivo.write(*ini);
        }
        janela = std::make_unique<TForm1>(pasta.path(), porta);
        janela->definirExibirCaixa([this](const CaixaMensagem& caixa, AoFecharCaixa aoFechar) {
            caixas.append(caixa);
            m_responder = std::move(aoFechar);
            if (aoExibir)
                aoExibir(caixa);
        });
        janela->show();
    }

    // The operator answers the box that is up; then the event loop runs on.
    void fecharCaixa() {
        QVERIFY(janela->caixaAberta());
        std::exchange(m_responder, {})();
        QCoreApplication::processEvents();
    }

    QString caminhoIni() const { return pasta.filePath(QStringLiteral("MarnelOrvia.INI")); }

    template <typename T = QWidget> T* w(const char* nome) const {
        T* widget = janela->findChild<T*>(QString::fromLatin1(nome));
        if (!widget)
            qFatal("no widget %s", nome);
        return widget;
    }

    void clicar(const char* nome) { QTest::mouseClick(w<QPushButton>(nome), Qt::LeftButton); }

    void abrir() {
        clicar("btnAbrir");
        porta->escritos.clear();
    }

    // The monitor's lines.
    QStringList monitor() const { return janela->monitor()->Memo1->linhas(); }
};
