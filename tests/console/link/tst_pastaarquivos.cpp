#include "link/pastaarquivos.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestPastaArquivos : public QObject {
    Q_OBJECT
private slots:
    void escolhePelaPermissao_data();
    void escolhePelaPermissao();
    void preparar_data();
    void preparar();
};

void TestPastaArquivos::escolhePelaPermissao_data() {
    QTest::addColumn<bool>("programaGravavel");
    QTest::addColumn<QString>("pastaUsuario");
    QTest::addColumn<QString>("esperada");
    QTest::newRow("build or portable copy") << true << "/home/u/.config/MarnelOrvia"
                                            << "/opt/mo";
    QTest::newRow("installed") << false << "/home/u/.config/MarnelOrvia"
                               << "/home/u/.config/MarnelOrvia";
    QTest::newRow("no user folder known") << false << ""
                                          << "/opt/mo";
}

void TestPastaArquivos::escolhePelaPermissao() {
    QFETCH(bool, programaGravavel);
    QFETCH(QString, pastaUsuario);
    QFETCH(QString, esperada);
    QString consultada;
    const QString escolhida =
        pastaarquivos::escolher(QStringLiteral("/opt/mo"), pastaUsuario, [&](const QString& pasta) {
            consultada = pasta;
            return programaGravavel;
        });
    QCOMPARE(escolhida, esperada);
    if (!pastaUsuario.isEmpty())
        QCOMPARE(consultada, QStringLiteral("/opt/mo"));
}

void TestPastaArquivos::preparar_data() {
    QTest::addColumn<bool>("naPastaPrograma");
    QTest::newRow("user folder created on first use") << false;
    QTest::newRow("program folder left alone") << true;
}

void TestPastaArquivos::preparar() {
    QFETCH(bool, naPastaPrograma);
    QTemporaryDir raiz;
    QVERIFY(raiz.isValid());
    const QString pastaPrograma = raiz.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(pastaPrograma));
    const QString pastaArquivos =
        naPastaPrograma ? pastaPrograma : raiz.filePath(QStringLiteral("config/MarnelOrvia"));

    pastaarquivos::preparar(pastaArquivos, pastaPrograma);

    QVERIFY(QFileInfo(pastaArquivos).isDir());
    QCOMPARE(QDir(pastaPrograma).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), {});
}

QTEST_GUILESS_MAIN(TestPastaArquivos)
#include "tst_pastaarquivos.moc"
