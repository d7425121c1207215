// How a signal ends the console, case by case from the table that the loader,
// the command line and the virtual devices follow too: as the real program at
// start, and with an error box up in this process, by a real signal each time.

#include "bancada.h"
#include "fecharaosinal.h"
#include "link/arquivoconfiguracao.h"
#include "signalcases.h"

#include <QComboBox>
#include <QTest>

class TestFecharAoSinal : public QObject {
    Q_OBJECT

private slots:
    // The real program, as the session starts and ends it: once it catches its
    // signals, a signal closes the window and the settings file is written.
    void programaAoIniciar_data() { addSignalCases({QStringLiteral("at start")}); }
    void programaAoIniciar() {
        QFETCH(SignalCase, signalCase);
        const ProgramCopy programa(QStringLiteral(MARNELORVIA_PROGRAM));
        const QString ini = programa.file(QStringLiteral("MarnelOrvia.INI"));
        const SignalRun run = runCopyAtStart(programa, ini, signalCase);
        VERIFY_SIGNAL_RUN(run, signalCase);
        QVERIFY2(QFileInfo(ini).size() > 0, "the settings were not written");
    }

    // A box waits for its answer: the signal closes the window all the same,
    // writing the selection of that moment, or does nothing at all.
    void comACaixaAberta_data() { addSignalCases({QStringLiteral("box up")}); }
    void comACaixaAberta() {
        QFETCH(SignalCase, signalCase);
        const InheritedDisposition herdada(signalCase);
        Bancada b;
        b.abrir();
        b.porta->chegar("x;\r");
        QVERIFY(b.janela->caixaAberta());
        b.w<QComboBox>("ComboBox1")->setCurrentIndex(4);
        fecharAoReceberSinal(*b.janela, [&b] { b.janela->encerrar(); });
        QCOMPARE(::raise(signalCase.number), 0);
        if (signalCase.ends) {
            QTRY_VERIFY(!b.janela->isVisible());
            QFile arquivo(b.caminhoIni());
            QVERIFY(arquivo.open(QIODevice::ReadOnly));
            QCOMPARE(arquivo.readAll(), configuracao::conteudoPara(5));
        } else {
            QTest::qWait(50);
            QVERIFY(b.janela->isVisible());
            QVERIFY(b.janela->caixaAberta());
            QVERIFY(!QFileInfo::exists(b.caminhoIni()));
        }
        QCOMPARE(b.caixas.size(), 1);
    }
};

QTEST_MAIN(TestFecharAoSinal)
#include "tst_fecharaosinal.moc"
