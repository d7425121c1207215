/*
 * Checks the message monitor and the about window as an operator meets them: lines logged, rows
 * drawn, text selected and edited, files saved, windows placed and closed. The helpers come at
 * three scales: a log alone in a fixed-pitch view, a monitor with a clock the test sets, and the
 * whole console on a fake port. Input is prepared as event lists or callbacks and played later, so
 * table rows can carry it. The view catches up with the log a moment after entries arrive, so
 * checks of rows or the scroll bar wait or force an update first, while checks of the log's lines
 * read them at once.
 */
#include "arquivos.h"
#include "bancada.h"
#include "tinta.h"
#include "windows/tform2.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTestEventList>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>

namespace {

QStringList linhasDo(const TForm3& monitor) {
    return monitor.Memo1->linhas();
}

// Whether the window manager has put a frame around `janela`; the platforms
// without a window manager never do.
bool emolduradaOuSemMolduras(const QWidget& janela) {
    // With no frame ever to come on these two platforms, waiting for one would run into the
    // timeout, so the answer is yes at once.
    const QString plataforma = QGuiApplication::platformName();
    if (plataforma == QLatin1String("offscreen") || plataforma == QLatin1String("minimal"))
        return true;
    const QRect moldura = janela.frameGeometry();
    // Until the frame is known both rectangles are equal, so the first test fails. The second
    // rejects a moment when the two do not belong together, such as a frame reported for another
    // place than the client area.
    return moldura != janela.geometry() && moldura.contains(janela.geometry());
}

// Both rectangles as text, for the failure message of the waits on framing.
QByteArray geometrias(const QWidget& janela) {
    QString texto;
    // The QDebug is a temporary, gone at the end of this statement, so what it wrote is in `texto`
    // before the next line reads it.
    QDebug(&texto) << "frame" << janela.frameGeometry() << "client" << janela.geometry();
    return texto.toUtf8();
}

// The about window that is up, if any.
TForm2* sobreAberto(const TForm1& janela) {
    TForm2* sobre = janela.findChild<TForm2*>(QStringLiteral("Form2"));
    // A closed about window goes away a little later, so finding the child is not enough: it must
    // also be visible.
    return sobre && sobre->isVisible() ? sobre : nullptr;
}

// A click that goes the way the operator's does, through the window system,
// so a modal window can stop it.
void clicarPeloSistema(QWidget* alvo) {
    // The click is given to the top-level window's handle and not to the widget, since a click
    // sent straight to the widget would reach it past a modal window. The position must then be in
    // window coordinates, hence the mapping of the widget's centre.
    QWindow* janela = alvo->window()->windowHandle();
    QTest::mouseClick(janela, Qt::LeftButton, {},
                      alvo->mapTo(alvo->window(), alvo->rect().center()));
}

// A log shown alone in a fixed-pitch font, its text area `colunas`
// characters wide and five rows high, so the tests can aim at characters.
struct MemoDeTeste {
    MemoRegistro memo;

    // A fixed pitch makes the column a matter of multiplication, on which `ponto` and the width
    // given to the view both rest.
    static QFont fonte() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }
    // Kept fractional: a rounded width would drift by a pixel every few columns.
    static qreal larguraDoCaractere() { return QFontMetricsF(fonte()).horizontalAdvance('x'); }
    static int espaco() { return QFontMetrics(fonte()).lineSpacing(); }

    // The middle of the row `fileira` on screen, at the left edge of `coluna`.
    static QPoint ponto(int fileira, int coluna) {
        // The product is rounded once, at the end: with characters 8.4 wide, column 3 lies at
        // Margem + 25. Half a line spacing is added to the height so that the point falls inside
        // the row and not on the border between two.
        return QPoint(MemoRegistro::Margem + qRound(coluna * larguraDoCaractere()),
                      MemoRegistro::Margem + fileira * espaco() + espaco() / 2);
    }

    // Shows the memo before sizing it, because the space taken by its border and scroll bar is
    // measured from the laid-out widget. A QVERIFY that fails here leaves the constructor only;
    // the test's own body still goes on, marked as failed.
    MemoDeTeste(const QStringList& linhas, int colunas) {
        memo.setFont(fonte());
        for (const QString& linha : linhas)
            memo.acrescentarLinha(linha);
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        // What the memo takes beyond its text area, added back below so that the viewport gets the
        // exact size wanted.
        const QSize moldura = memo.size() - memo.viewport()->size();
        // The width is rounded up so the last column still fits: ten characters of 7.83 need 78.3
        // pixels and get 79. Rounded down, a line of exactly ten characters would wrap.
        memo.resize(moldura +
                    QSize(2 * MemoRegistro::Margem + int(std::ceil(colunas * larguraDoCaractere())),
                          2 * MemoRegistro::Margem + 5 * espaco()));
        // Back to the top, so that row 0 of `ponto` is the log's first row.
        memo.verticalScrollBar()->setValue(0);
        memo.setFocus();
    }
};

// Nothing is clicked here: the list is played by simulate(), on the viewport, whose coordinates
// `ponto` gives. A column past the end of the text is allowed and puts the caret at the line's
// end.
QTestEventList clique(int fileira, int coluna, Qt::KeyboardModifiers teclas = {}) {
    QTestEventList eventos;
    eventos.addMouseClick(Qt::LeftButton, teclas, MemoDeTeste::ponto(fileira, coluna));
    return eventos;
}

// Press, move and release; the release is where the move ended, so it does not change the
// selection. `de` may lie after `ate`, for a drag backwards.
QTestEventList arrasto(QPoint de, QPoint ate) {
    QTestEventList eventos;
    eventos.addMousePress(Qt::LeftButton, {}, de);
    eventos.addMouseMove(ate);
    eventos.addMouseRelease(Qt::LeftButton, {}, ate);
    return eventos;
}

// The list owns its events: the joined list gets copies of them.
QTestEventList operator+(QTestEventList a, const QTestEventList& b) {
    // Sharing the pointers instead would have both lists delete the same events. As `a` is a copy
    // too, neither operand changes, and one list such as `copiar` can end many table rows.
    for (const QTestEvent* evento : b)
        a.append(evento->clone());
    return a;
}

// Key clicks in the order given, each with its own modifiers, for keys that are not plain text.
QTestEventList teclas(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> lista) {
    QTestEventList eventos;
    for (const auto& [tecla, modificadores] : lista)
        eventos.addKeyClick(tecla, modificadores);
    return eventos;
}

QTestEventList digitando(const QString& texto) {
    QTestEventList eventos;
    eventos.addKeyClicks(texto);
    return eventos;
}

// Runs `acao` on the pop-up menu as soon as it shows.
void quandoMenuAbrir(std::function<void(QMenu*)> acao) {
    // Must be called before the event that opens the menu, because that event returns only after
    // the menu has closed. The timer fires inside the menu's own event loop; if it fires earlier,
    // no pop-up is active and it sets itself again, for as long as it takes.
    QTimer::singleShot(0, [acao] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            quandoMenuAbrir(acao);
            return;
        }
        // `acao` has to close the menu itself, or the call that opened it would not return. It may
        // hold references to the caller's locals, since it runs while the caller still waits.
        acao(menu);
    });
}

// The items as read, without shortcut and mnemonic: "&Copiar\tCtrl+C" gives "Copiar". Every action
// gives one string, a separator an empty one, so an index in this list is also an index in
// menu.actions().
QStringList textosDo(const QMenu& menu) {
    QStringList textos;
    for (const QAction* acao : menu.actions())
        textos.append(acao->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
    return textos;
}

// Whether each row of the log's view has ink in `imagem` (the view's size).
QList<bool> tintaPorFileira(const MemoRegistro& memo, const QImage& imagem) {
    const int espaco = memo.fontMetrics().lineSpacing();
    const int margem = MemoRegistro::Margem;
    // Whole rows only: a view 108 high with a margin of 4 and rows of 16 gives (108 - 8) / 16 = 6,
    // and the 4 pixels left over at the bottom are not looked at.
    const int fileiras = (memo.viewport()->height() - 2 * margem) / espaco;
    // The colour the view is painted on; ink is whatever differs from it clearly, so a caret or a
    // selection would count as well.
    const QRgb fundo = memo.palette().color(QPalette::Base).rgb();
    QList<bool> tinta;
    for (int r = 0; r < fileiras; ++r)
        tinta.append(temTinta(
            imagem, QRect(margem, margem + r * espaco, imagem.width() - 2 * margem, espaco),
            fundo));
    return tinta;
}

// Which rows should show ink: those the view holds text for.
QList<bool> fileirasComTexto(const MemoRegistro& memo, qsizetype quantas) {
    QList<bool> esperadas;
    // A row of nothing but spaces leaves no ink, so it is expected blank like an empty one.
    for (const QString& fileira : memo.fileirasEmVista())
        esperadas.append(!fileira.trimmed().isEmpty());
    // Brings the list to the number of rows measured: rows below the last text are expected blank,
    // and a row cut off by the bottom edge, which the measure leaves out, is dropped.
    esperadas.resize(quantas, false);
    return esperadas;
}

using Preparo = std::function<void(TForm3&)>;

// Sends frames that end in their own index, so that rows can be told apart: three calls give
// "3;1;0", "3;1;1" and "3;1;2".
void enviarVarios(TForm3& monitor, int quantas, const QByteArray& quadro = "3;1;") {
    for (int i = 0; i < quantas; ++i)
        monitor.RegistrarEnviado(quadro + QByteArray::number(i));
}

} // namespace

// The macro must stand at global scope, so the unnamed namespace is closed before it and opened
// again after it. It lets the test tables hold a preparation as a column.
Q_DECLARE_METATYPE(Preparo)

namespace {

// The time of day the test sets; entries arrive at it.
struct HorarioFixo : Horario {
    // Invalid until the test sets it, so the hour is set before any entry whose time is checked.
    QTime hora;
    QTime agora() const override { return hora; }
};

// A monitor with a clock the test sets.
struct MonitorDeTeste {
    TForm3 monitor;
    // A plain pointer to a clock that the monitor owns from the constructor on; it is here to set
    // the hour and must not be deleted.
    HorarioFixo* horario = new HorarioFixo;

    MonitorDeTeste() { monitor.definirHorario(std::unique_ptr<Horario>(horario)); }
    void enviarAs(QTime hora, const QByteArray& quadro) {
        // The hour goes first: an entry takes its time as it is registered.
        horario->hora = hora;
        monitor.RegistrarEnviado(quadro);
    }
    QAction* acao(const char* nome) { return monitor.findChild<QAction*>(nome); }
};

// The whole console with its clock set and its save dialog answered with `caminho`.
struct BancadaDoMonitor : Bancada {
    // Held by value and handed over by reference, unlike the clock of MonitorDeTeste, which the
    // monitor takes over.
    HorarioFixo horario;
    QString caminho;
    BancadaDoMonitor() {
        janela->sessao().definirHorario(horario);
        // Stands in for the save dialog and answers at once, within the call. `caminho` is read at
        // that moment, so a test may set it any time before salvar().
        janela->monitor()->definirPedirCaminho(
            [this](TForm3::AoEscolherCaminho aoEscolher) { aoEscolher(caminho); });
    }
    // Goes through the menu's action, so its connection is tested along with the saving.
    void salvar() { janela->monitor()->findChild<QAction*>("SalvarComo1")->trigger(); }
};

} // namespace

// Qt Test runs a slot once per row of the table that its `_data` slot fills, or once if there is
// none. Each test builds its own windows; the clipboard is shared by them all, so the tests that
// read it write a known text to it first.
class TestMonitorSobre : public QObject {
    Q_OBJECT
private slots:
    void entradas_data() {
        QTest::addColumn<QByteArrayList>("enviados");
        QTest::addColumn<QByteArrayList>("recebidos");
        QTest::addColumn<QStringList>("linhas");
        // A new monitor starts with one empty line and entries go below it, hence the empty string
        // that heads these lists.
        QTest::newRow("comecam abaixo da linha vazia")
            << QByteArrayList{"3;1;"} << QByteArrayList{"6;1;ABC;\r"}
            << QStringList{"", "[>] 3;1;", "[<] 6;1;ABC;"};
        // A reading without bytes is still an entry: its prefix alone, with the space.
        QTest::newRow("leitura vazia")
            << QByteArrayList{} << QByteArrayList{""} << QStringList{"", "[<] "};
        // Both end bytes are taken off, not the CR alone, or a mark for the LF would trail the
        // entry.
        QTest::newRow("CR LF fecha a entrada")
            << QByteArrayList{} << QByteArrayList{"5;V;\r\n"} << QStringList{"", "[<] 5;V;"};
        // An LF at the front ends nothing, so it is shown as its symbol, U+2400 plus the byte:
        // 0x0A gives U+240A. The escape takes exactly four digits, so the 6 after it belongs to
        // the frame.
        QTest::newRow("byte de controle fica visivel")
            << QByteArrayList{} << QByteArrayList{"\n6;1;A;\r"}
            << QStringList{"", "[<] \u240A6;1;A;"};
        // Byte 0x80 tells the encodings apart: it is the euro sign in Windows-1252 and a control
        // code in Latin-1, while 0xE3 is the same letter in both.
        QTest::newRow("Windows-1252") << QByteArrayList{"1;1;vers\xE3o \x80;"} << QByteArrayList{}
                                      << QStringList{"", "[>] 1;1;versão €;"};
    }
    void entradas() {
        QFETCH(QByteArrayList, enviados);
        QFETCH(QByteArrayList, recebidos);
        QFETCH(QStringList, linhas);
        TForm3 monitor;
        // All that is sent is registered before anything received, so a row cannot describe the
        // two interleaved.
        for (const QByteArray& q : enviados)
            monitor.RegistrarEnviado(q);
        for (const QByteArray& t : recebidos)
            monitor.RegistrarRecebido(t);
        QCOMPARE(linhasDo(monitor), linhas);
    }

    void limparEDuploClique() {
        TForm3 monitor;
        monitor.RegistrarEnviado("5;");
        monitor.findChild<QAction*>("Limpar1")->trigger();
        monitor.RegistrarEnviado("3;0;");
        // The clearing took the empty first line as well: the next entry is the first line, not
        // the second as in a new monitor.
        QCOMPARE(linhasDo(monitor), QStringList{"[>] 3;0;"});
        monitor.show();
        // A double click on the log clears it just as the menu does, again leaving no empty line.
        QTest::mouseDClick(monitor.Memo1->viewport(), Qt::LeftButton);
        QCOMPARE(monitor.Memo1->toPlainText(), QString());
        monitor.RegistrarRecebido("6;1;A;\r");
        QCOMPARE(linhasDo(monitor), QStringList{"[<] 6;1;A;"});
    }

    // The view catches up with a burst of entries a moment later: at the end
    // if the operator left it there, where it was otherwise.
    void segueOFimSoSeEstavaLa_data() {
        QTest::addColumn<bool>("estavaNoFim");
        QTest::newRow("no fim") << true;
        QTest::newRow("rolado para cima") << false;
    }
    void segueOFimSoSeEstavaLa() {
        QFETCH(bool, estavaNoFim);
        TForm3 monitor;
        monitor.show();
        QScrollBar* barra = monitor.Memo1->verticalScrollBar();
        for (int i = 0; i < 50; ++i)
            monitor.RegistrarEnviado("3;1;");
        // The maximum plus one page is the total number of rows: the empty first line and 50
        // entries make 51. Waiting for it makes sure the view has caught up before its position is
        // checked.
        QTRY_COMPARE(barra->maximum() + barra->pageStep(), 51);
        QCOMPARE(barra->value(), barra->maximum());
        // Any place above the end would do; 10 is far enough from the maximum for a jump to the
        // end to show.
        if (!estavaNoFim)
            barra->setValue(10);
        for (int i = 0; i < 50; ++i)
            monitor.RegistrarRecebido("5;V;\r");
        QTRY_COMPARE(barra->maximum() + barra->pageStep(), 101);
        // The maximum has grown by 50 rows in the meantime, so a view that merely kept its old
        // value would fail the first case.
        QCOMPARE(barra->value(), estavaNoFim ? barra->maximum() : 10);
        // Index 0 is the empty line, 1 to 50 the sent entries and 51 to 100 the received ones.
        QCOMPARE(monitor.Memo1->linha(100), QStringLiteral("[<] 5;V;"));
    }

    // Rows of a five-row view, 10 characters wide.
    void quebraNaLargura_data() {
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<bool>("noFim");
        QTest::addColumn<QStringList>("fileiras");
        QTest::newRow("cabe numa fileira")
            << QStringList{"[<] 5;V;"} << false << QStringList{"[<] 5;V;"};
        QTest::newRow("exatamente a largura")
            << QStringList{"0123456789"} << false << QStringList{"0123456789"};
        // The space at the break stays on the upper row: "aaaa bbbb " is exactly ten characters.
        QTest::newRow("quebra entre palavras")
            << QStringList{"aaaa bbbb cccc"} << false << QStringList{"aaaa bbbb ", "cccc"};
        // With no space to break at, the word is cut at the width.
        QTest::newRow("palavra mais longa que a largura")
            << QStringList{"0123456789abcdef"} << false << QStringList{"0123456789", "abcdef"};
        QTest::newRow("linha vazia ocupa uma fileira")
            << QStringList{"", "ab", ""} << false << QStringList{"", "ab", ""};
        QTest::newRow("so o que cabe na vista") << QStringList{"0", "1", "2", "3", "4", "5", "6"}
                                                << false << QStringList{"0", "1", "2", "3", "4"};
        // Each long line takes two rows, so the five rows of the view end in the middle of the
        // third line.
        QTest::newRow("quebra conta nas fileiras da vista")
            << QStringList{"0123456789abc", "0123456789def", "0123456789ghi", "x"} << false
            << QStringList{"0123456789", "abc", "0123456789", "def", "0123456789"};
        // The same seven rows seen from the end: the first two, "0123456789" and "abc", are out of
        // view, and "x" stands at the bottom.
        QTest::newRow("no fim a ultima linha aparece inteira")
            << QStringList{"0123456789abc", "0123456789def", "0123456789ghi", "x"} << true
            << QStringList{"0123456789", "def", "0123456789", "ghi", "x"};
        // An entry taller than the view shows its end too.
        QStringList oito;
        QString longa;
        // Eight full rows, 'a' to 'h', as a list and as one unbroken entry of 80 characters.
        for (char c = 'a'; c < 'i'; ++c) {
            oito << QString(10, QLatin1Char(c));
            longa += oito.last();
        }
        // With the "x" above there are nine rows and the last five show 'd' to 'h', which is the
        // list from index 3 on. A view that put the top of the last entry first would stop at 'e'.
        QTest::newRow("entrada mais alta que a vista, no fim")
            << QStringList{"x", longa} << true << oito.mid(3);
        QTest::newRow("entrada mais alta que a vista, no inicio")
            << QStringList{longa, "x"} << false << oito.mid(0, 5);
    }
    void quebraNaLargura() {
        QFETCH(QStringList, linhas);
        QFETCH(bool, noFim);
        QFETCH(QStringList, fileiras);
        MemoDeTeste t(linhas, 10);
        // Brings the view up to date now instead of a moment later; the argument says whether it
        // goes to the end.
        t.memo.atualizar(noFim);
        QCOMPARE(t.memo.fileirasEmVista(), fileiras);
    }

    // What the operator sees: every row that holds text has ink, on screen
    // (what was repainted and scrolled) as in a fresh paint.
    void desenhaCadaFileira_data() {
        // Each row prepares the monitor in a way that repaints a different part of it. An empty
        // `ultimaFileira` leaves the text of the last row unchecked, for the cases where it is not
        // the point.
        QTest::addColumn<Preparo>("preparo");
        QTest::addColumn<QString>("ultimaFileira");
        QTest::newRow("poucas entradas")
            << Preparo([](TForm3& m) { enviarVarios(m, 3); }) << "[>] 3;1;2";
        QTest::newRow("vista cheia, segue o fim")
            << Preparo([](TForm3& m) { enviarVarios(m, 40); }) << "[>] 3;1;39";
        // The wait lets the first burst be painted, so the second reaches a view already drawn and
        // only partly out of date. Without it both would be drawn in one go.
        QTest::newRow("entradas em duas rajadas") << Preparo([](TForm3& m) {
            enviarVarios(m, 4);
            QTest::qWait(300);
            enviarVarios(m, 3, "5;");
        }) << "[>] 5;2";
        // Single steps move the view by one row, so most of the picture can be moved pixels and
        // just the uncovered row new.
        QTest::newRow("rolada para cima fileira a fileira") << Preparo([](TForm3& m) {
            enviarVarios(m, 40);
            QTest::qWait(300);
            for (int i = 0; i < 3; ++i)
                m.Memo1->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        }) << "";
        // The events are processed after the jump to 10 so that this place is painted before the
        // two steps down start from it.
        QTest::newRow("rolada para baixo fileira a fileira") << Preparo([](TForm3& m) {
            enviarVarios(m, 40);
            QTest::qWait(300);
            m.Memo1->verticalScrollBar()->setValue(10);
            QCoreApplication::processEvents();
            for (int i = 0; i < 2; ++i)
                m.Memo1->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        }) << "";
        // Over 320 characters in one entry, so it takes several rows. Its last row is compared by
        // its ending, as the width decides where that row begins.
        QTest::newRow("entrada longa quebrada") << Preparo([](TForm3& m) {
            enviarVarios(m, 2);
            m.RegistrarRecebido(QByteArray("5;") + QByteArray("palavra ").repeated(40) + "fim;\r");
        }) << "palavra palavra fim;";
        // The empty view is painted before the new entry comes, which shows that the entry is
        // drawn onto a view that had just been blanked.
        QTest::newRow("primeira entrada depois de Limpar") << Preparo([](TForm3& m) {
            enviarVarios(m, 3);
            QTest::qWait(300);
            m.Limpar1Click();
            QCoreApplication::processEvents();
            m.RegistrarEnviado("5;");
        }) << "[>] 5;";
        QTest::newRow("nota digitada e entradas abaixo") << Preparo([](TForm3& m) {
            m.Memo1->setFocus();
            QTest::keyClicks(m.Memo1, QStringLiteral("nota"));
            QTest::keyClick(m.Memo1, Qt::Key_Return);
            QTest::keyClicks(m.Memo1, QStringLiteral("outra"));
            QCoreApplication::processEvents();
            enviarVarios(m, 6);
        }) << "[>] 3;1;5";
        // The `true` says that the same run of dropped bytes goes on, so the second report
        // rewrites the last entry from 4096 to 8192 in place. The row's text changes while the
        // number of rows need not.
        QTest::newRow("descarte substitui a ultima") << Preparo([](TForm3& m) {
            enviarVarios(m, 6);
            QTest::qWait(300);
            m.RegistrarDescartado("zz", 4096);
            QTest::qWait(300);
            m.RegistrarDescartado("zz", 8192, true);
        }) << "[<] zz…   (descartados 8192 bytes sem CR)";
        // Twelve entries already on screen get longer at once without any new one arriving, so the
        // whole view has to be repainted.
        QTest::newRow("horario mostrado") << Preparo([](TForm3& m) {
            enviarVarios(m, 12);
            QTest::qWait(300);
            m.findChild<QAction*>("MostrarHorario1")->setChecked(true);
        }) << "";
    }
    void desenhaCadaFileira() {
        QFETCH(Preparo, preparo);
        QFETCH(QString, ultimaFileira);
        TForm3 monitor;
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        preparo(monitor);
        QTest::qWait(300); // the view catches up with the last burst
        MemoRegistro& memo = *monitor.Memo1;
        // The caret is drawn in the text area and would count as ink on an otherwise blank row.
        memo.clearFocus(); // no caret in the picture
        QCoreApplication::processEvents();
        const QStringList fileiras = memo.fileirasEmVista();
        QVERIFY(!fileiras.isEmpty());
        if (!ultimaFileira.isEmpty())
            QVERIFY2(fileiras.last().endsWith(ultimaFileira), qPrintable(fileiras.last()));
        // A picture painted from nothing, against the one on screen below: if this one is right
        // and the other wrong, the drawing works and a repaint was left out.
        const QImage fresca = memo.viewport()->grab().toImage();
        // The number of rows comes from the picture, so both lists have the same length and a
        // difference is one of ink.
        const QList<bool> esperadas = fileirasComTexto(memo, tintaPorFileira(memo, fresca).size());
        QCOMPARE(tintaPorFileira(memo, fresca), esperadas);
        QCOMPARE(tintaPorFileira(memo, naTela(memo.viewport())), esperadas);
    }

    // A log at its bound: the oldest lines go, the operator's among them,
    // and its note stands first, drawn like any row.
    void limiteDoRegistroNaVista() {
        TForm3 monitor;
        // A log with a small bound, shown in place of the monitor's own, so that 100 entries are
        // enough to push the oldest out.
        RegistroMonitor pequeno(64, 1 << 20);
        monitor.mostrarRegistro(pequeno);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        MemoRegistro& memo = *monitor.Memo1;
        memo.setFocus();
        // Typed into the empty first line, so it is the oldest text of all and the first to go.
        QTest::keyClicks(&memo, QStringLiteral("nota"));
        for (int i = 0; i < 100; ++i)
            monitor.RegistrarEnviado("3;1;" + QByteArray::number(i));
        QTest::qWait(300);
        QVERIFY(pequeno.descartadas() > 0);
        // What the memo must show: the note about what was dropped, then the lines still kept. The
        // numbers run from primeira() up to but not including fim(), and primeira() is above zero
        // once lines are gone.
        QStringList esperadas{pequeno.nota()};
        for (qint64 n = pequeno.primeira(); n < pequeno.fim(); ++n)
            esperadas << pequeno.linha(n);
        QCOMPARE(memo.linhas(), esperadas);
        QVERIFY2(
            pequeno.nota().startsWith(
                QStringLiteral("(%1 entradas mais antigas descartadas").arg(pequeno.descartadas())),
            qPrintable(pequeno.nota()));
        QCOMPARE(memo.linhas().last(), QStringLiteral("[>] 3;1;99"));
        // The note is the first line, so it is in view only from the top.
        memo.verticalScrollBar()->setValue(0);
        memo.clearFocus();
        QCoreApplication::processEvents();
        QCOMPARE(memo.fileirasEmVista().first(), pequeno.nota());
        const QImage imagem = naTela(memo.viewport());
        QCOMPARE(tintaPorFileira(memo, imagem),
                 fileirasComTexto(memo, tintaPorFileira(memo, imagem).size()));
    }

    // A drop is logged by its head and its count, however much went.
    void descarteEFalhaNoMonitor() {
        TForm3 monitor;
        monitor.RegistrarDescartado(QByteArray(64, 'z'), 4096);
        // The same run goes on, so this report replaces the one above and both give a single
        // entry: 32 << 20 is 33554432 bytes.
        monitor.RegistrarDescartado(QByteArray(64, 'z'), qint64(32) << 20, true);
        // Without the `true` it is a new run and a new entry. All three bytes fit in the head, so
        // the expected text has no "…" after it; the control byte 0x01 shows as U+2401.
        monitor.RegistrarDescartado("ab\x01", 3);
        monitor.RegistrarFalha(QStringLiteral("COM 2: /dev/ttyUSB0: sem permissão"));
        // Something else came between: the run's next report is a new entry.
        monitor.RegistrarDescartado("ab\x01", 4099, true);
        // Skips the empty first line. Five calls leave four entries, as only the second one
        // updated an entry in place.
        QCOMPARE(monitor.Memo1->linhas().mid(1),
                 (QStringList{"[<] " + QString(64, 'z') + "…   (descartados 33554432 bytes sem CR)",
                              QStringLiteral("[<] ab\u2401   (descartados 3 bytes sem CR)"),
                              QStringLiteral("[x] COM 2: /dev/ttyUSB0: sem permissão"),
                              QStringLiteral("[<] ab\u2401…   (descartados 4099 bytes sem CR)")}));
    }

    // The monitor's own entries come after the memo's, found by name.
    void menuDeContextoDoMonitor() {
        TForm3 monitor;
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        QStringList nomes;
        QStringList itens;
        // Set up before the event is sent, since sendEvent() comes back after the menu has closed;
        // the lists filled here are read right after it.
        quandoMenuAbrir([&](QMenu* menu) {
            itens = textosDo(*menu);
            for (const QAction* acao : menu->actions())
                nomes.append(acao->objectName());
            menu->close();
        });
        QWidget* area = monitor.Memo1->viewport();
        QContextMenuEvent evento(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 area->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(area, &evento);
        // Only the last two are compared, so the memo's own items may change without touching this
        // test.
        QCOMPARE(itens.mid(itens.size() - 2), (QStringList{"Salvar como…", "Mostrar horário"}));
        QCOMPARE(nomes.mid(nomes.size() - 2), (QStringList{"SalvarComo1", "MostrarHorario1"}));
        const QAction* horario = monitor.findChild<QAction*>("MostrarHorario1");
        QVERIFY(horario->isCheckable());
        QVERIFY(!horario->isChecked());
    }

    // Every entry keeps its time of arrival, shown or not.
    void mostrarHorario() {
        MonitorDeTeste t;
        // Registered while times are hidden, and yet shown with its time later: the hour is kept
        // with the entry, not added when it is drawn.
        t.enviarAs(QTime(9, 5, 3, 7), "3;1;");
        t.acao("MostrarHorario1")->setChecked(true);
        t.enviarAs(QTime(23, 59, 59, 999), "3;0;");
        // Midnight is a real time and must appear as zeros, not as a missing one.
        t.horario->hora = QTime(0, 0);
        t.monitor.RegistrarDescartado("ab", 4096);
        // The second report comes a second later but updates the first one's entry, which keeps
        // the time of its arrival, 00:00:00.000.
        t.horario->hora = QTime(0, 0, 1);
        t.monitor.RegistrarDescartado("ab", 8192, true);
        QCOMPARE(t.monitor.Memo1->linhas(),
                 (QStringList{"", "09:05:03.007 [>] 3;1;", "23:59:59.999 [>] 3;0;",
                              "00:00:00.000 [<] ab…   (descartados 8192 bytes sem CR)"}));
        t.acao("MostrarHorario1")->setChecked(false);
        QCOMPARE(t.monitor.Memo1->linhas().mid(0, 3), (QStringList{"", "[>] 3;1;", "[>] 3;0;"}));
        t.acao("Limpar1")->trigger();
        // The time setting is off here, and turning it on afterwards shows that entries added
        // after a clearing keep their hour too.
        t.enviarAs(QTime(12, 0), "5;");
        t.acao("MostrarHorario1")->setChecked(true);
        QCOMPARE(t.monitor.Memo1->linhas(), QStringList{"12:00:00.000 [>] 5;"});
    }

    void salvarComo_data() {
        QTest::addColumn<bool>("comHorario");
        // The exact bytes of the file: UTF-8 whatever the port's encoding, one LF per entry, and
        // no trace of the empty first line of the view.
        QTest::addColumn<QByteArray>("arquivo");
        QTest::newRow("sem horario")
            << false
            << QByteArray("[>] 1;1;vers\xC3\xA3o;\n[<] 5;V;\n"
                          "[x] 3;1;   (n\xC3\xA3o enviado: porta fechada)\n");
        QTest::newRow("com horario")
            << true
            << QByteArray("10:00:00.001 [>] 1;1;vers\xC3\xA3o;\n10:00:00.002 [<] 5;V;\n"
                          "10:00:00.003 [x] 3;1;   (n\xC3\xA3o enviado: porta fechada)\n");
    }
    void salvarComo() {
        QFETCH(bool, comHorario);
        QFETCH(QByteArray, arquivo);
        BancadaDoMonitor b;
        b.caminho = b.pasta.filePath(QStringLiteral("monitor.txt"));
        b.abrir();
        b.horario.hora = QTime(10, 0, 0, 1);
        // Byte 0xE3 goes out in Windows-1252 and is expected in the file as the two bytes C3 A3.
        b.janela->sessao().enviarComando("1;1;vers\xE3o;");
        b.horario.hora = QTime(10, 0, 0, 2);
        b.porta->chegar("5;V;\r");
        // With the port closed, the command below is still logged, marked "[x]" and with the
        // reason it was not sent.
        b.clicar("btnFechar");
        b.horario.hora = QTime(10, 0, 0, 3);
        b.janela->sessao().enviarComando("3;1;");
        // The file follows the view: times are written if they are shown at the moment of saving.
        b.janela->monitor()->findChild<QAction*>("MostrarHorario1")->setChecked(comHorario);
        b.salvar();
        // A failed save would raise a box, so this fails with a clearer cause than the comparison
        // of the bytes.
        QVERIFY(b.caixas.isEmpty());
        QCOMPARE(lerArquivo(b.caminho), arquivo);
    }

    // A failed save says why in the console's one box, and the log stays.
    void salvarFalha_data() {
        QTest::addColumn<QString>("caminho");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("pasta inexistente") << "/nao/existe/monitor.txt"
                                           << "a pasta não existe";
        QTest::newRow("o nome e de uma pasta") << "/tmp"
                                               << "o nome é de uma pasta";
    }
    void salvarFalha() {
        QFETCH(QString, caminho);
        QFETCH(QString, motivo);
        BancadaDoMonitor b;
        b.caminho = caminho;
        b.abrir();
        // Gives the log one entry, so that the last check can tell whether a failed save left it
        // alone.
        b.clicar("btnAcenderBacklight");
        b.salvar();
        QCOMPARE(b.caixas.size(), 1);
        QCOMPARE(b.caixas.first().texto,
                 QStringLiteral("Não foi possível salvar o registro em \"%1\": %2.")
                     .arg(caminho, motivo));
        QVERIFY(b.janela->caixaAberta());
        QCOMPARE(b.monitor(), (QStringList{"", "[>] 3;1;"}));
    }

    // A dialog closed without a choice writes nothing and says nothing.
    void salvarCancelado() {
        BancadaDoMonitor b;
        b.salvar();
        QVERIFY(b.caixas.isEmpty());
    }

    // Which entry a drop report updates is the log's to say, not the view's:
    // lines the operator joined do not move it onto another entry.
    void descarteNaoSobrescreveOutraEntrada() {
        BancadaDoMonitor b;
        b.caminho = b.pasta.filePath(QStringLiteral("monitor.txt"));
        b.abrir();
        b.porta->chegar("5;V1;\r");
        b.porta->chegar("5;V2;\r");
        // With no CR in them, 5000 bytes are reported as 4096; the next 5000 bring the run to
        // 10000, reported as 8192. The count moves in whole steps of 4096.
        b.porta->chegar(QByteArray(5000, 'z'));
        MemoRegistro* memo = b.janela->monitor()->Memo1;
        b.janela->Monitor1Click();
        QVERIFY(QTest::qWaitForWindowExposed(b.janela->monitor()));
        // The empty line, two entries and the drop report, one row each. The click below is aimed
        // at the third row, so the view must have caught up first.
        QTRY_COMPARE(memo->fileirasEmVista().size(), 4);
        memo->setFocus();
        // Joins "[<] 5;V2;" to the line above it.
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {},
                          QPoint(MemoRegistro::Margem,
                                 MemoRegistro::Margem + 2 * memo->fontMetrics().lineSpacing() + 2));
        QTest::keyClick(memo, Qt::Key_Home);
        // From here on the view has one line fewer than the log: the drop report is at index 2 in
        // the view and still the fourth in the log. An update by the view's index would hit the
        // wrong line.
        QTest::keyClick(memo, Qt::Key_Backspace);
        const QString z = "[<] " + QString(Descarte::TamanhoCabeca, 'z') + "…   (descartados ";
        QCOMPARE(memo->linhas(), (QStringList{"", "[<] 5;V1;[<] 5;V2;", z + "4096 bytes sem CR)"}));
        // The run goes on after a command: its report is a new entry.
        b.clicar("btnAcenderBacklight");
        b.porta->chegar(QByteArray(5000, 'z'));
        QCOMPARE(memo->linhas(), (QStringList{"", "[<] 5;V1;[<] 5;V2;", z + "4096 bytes sem CR)",
                                              "[>] 3;1;", z + "8192 bytes sem CR)"}));
        // The file is written from the log's entries, so the two lines joined in the view come out
        // apart.
        b.salvar();
        QCOMPARE(QString::fromUtf8(lerArquivo(b.caminho)), "[<] 5;V1;\n[<] 5;V2;\n" + z +
                                                               "4096 bytes sem CR)\n[>] 3;1;\n" +
                                                               z + "8192 bytes sem CR)\n");
    }

    // The scroll bar moves by rows, inside an entry as between entries.
    void rolaPorFileiras() {
        QString longa;
        for (char c = 'a'; c < 'h'; ++c)
            longa += QString(10, QLatin1Char(c));
        MemoDeTeste t({"x", longa, "y"}, 10);
        t.memo.atualizar(false);
        QScrollBar* barra = t.memo.verticalScrollBar();
        // Nine rows in all, one for "x", seven for the long entry and one for "y", less the five
        // in view.
        QCOMPARE(barra->maximum(), 9 - 5);
        barra->setValue(1);
        QCOMPARE(t.memo.fileirasEmVista(), (QStringList{"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc",
                                                        "dddddddddd", "eeeeeeeeee"}));
        // Row 0 is "x" and row 1 the 'a' row, so row 3 starts at 'c', inside the entry.
        barra->setValue(3);
        QCOMPARE(t.memo.fileirasEmVista(), (QStringList{"cccccccccc", "dddddddddd", "eeeeeeeeee",
                                                        "ffffffffff", "gggggggggg"}));
        QTest::keyClick(&t.memo, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(barra->value(), barra->maximum());
        QCOMPARE(t.memo.fileirasEmVista().last(), "y");
    }

    // A line is laid out once for its width: painting, clicking and
    // scrolling again lay out nothing; a new width lays out what it shows.
    void disposicaoGuardadaAteMudarALargura() {
        // The long line takes 20000 rows at ten columns, so laying it out again at each paint
        // would be costly as well as wrong here.
        MemoDeTeste t({"", QString(200000, QLatin1Char('z')), "fim"}, 10);
        t.memo.atualizar(false);
        t.memo.viewport()->repaint();
        // Counted after the first paint, so the layouts that this width needs are already in the
        // number.
        const qsizetype feitas = t.memo.disposicoesFeitas();
        for (int i = 0; i < 3; ++i) {
            t.memo.viewport()->repaint();
            QTest::mouseClick(t.memo.viewport(), Qt::LeftButton, {}, MemoDeTeste::ponto(1, 3));
            t.memo.verticalScrollBar()->setValue(i + 1);
            t.memo.viewport()->repaint();
        }
        QCOMPARE(t.memo.disposicoesFeitas(), feitas);
        // Three more columns change where the lines break, so the stored layouts no longer hold.
        // The count must grow, though by how much is left open.
        t.memo.resize(t.memo.size() + QSize(int(3 * MemoDeTeste::larguraDoCaractere()), 0));
        t.memo.viewport()->repaint();
        QVERIFY(t.memo.disposicoesFeitas() > feitas);
        QCOMPARE(t.memo.fileirasEmVista().size(), 5);
    }

    void selecionarECopiar_data() {
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<QTestEventList>("eventos");
        QTest::addColumn<QString>("copiado");
        const QStringList duas{"abcd", "efgh"};
        // Ctrl+C, appended to nearly every row so that the clipboard tells what was selected.
        const QTestEventList copiar = teclas({{Qt::Key_C, Qt::ControlModifier}});
        // At ten columns the entry wraps after its prefix.
        QTest::newRow("arrastar sobre a versao")
            << QStringList{"", "[<] 5;V1.30;"}
            << arrasto(MemoDeTeste::ponto(2, 0), MemoDeTeste::ponto(2, 8)) + copiar
            << QStringLiteral("5;V1.30;");
        // From after "ab" to after "efg"; the end of a line is copied as one LF.
        QTest::newRow("arrastar entre linhas")
            << duas << arrasto(MemoDeTeste::ponto(0, 2), MemoDeTeste::ponto(1, 3)) + copiar
            << QStringLiteral("cd\nefg");
        // The same points the other way round must give the same text, in the order of the log.
        QTest::newRow("arrastar para tras")
            << duas << arrasto(MemoDeTeste::ponto(1, 3), MemoDeTeste::ponto(0, 2)) + copiar
            << QStringLiteral("cd\nefg");
        // The drag crosses a break made by the width, not the end of a line, so no LF is copied:
        // "bbbb " from the first row and "cc" from the second.
        QTest::newRow("arrastar numa linha quebrada")
            << QStringList{"aaaa bbbb cccc"}
            << arrasto(MemoDeTeste::ponto(0, 5), MemoDeTeste::ponto(1, 2)) + copiar
            << QStringLiteral("bbbb cc");
        // Two steps right take the end from column 1 to 3, and Down keeps that column on the next
        // line, which gives "bcd" and "efg".
        QTest::newRow("Shift e setas") << duas
                                       << clique(0, 1) +
                                              teclas({{Qt::Key_Right, Qt::ShiftModifier},
                                                      {Qt::Key_Right, Qt::ShiftModifier},
                                                      {Qt::Key_Down, Qt::ShiftModifier}}) +
                                              copiar
                                       << QStringLiteral("bcd\nefg");
        // Down moves by a row of the view, not by a line: from character 2 to column 2 of the
        // second row, which is character 12 of the same line.
        QTest::newRow("Shift e seta para baixo desce uma fileira")
            << QStringList{"0123456789abcdef"}
            << clique(0, 2) + teclas({{Qt::Key_Down, Qt::ShiftModifier}}) + copiar
            << QStringLiteral("23456789ab");
        QTest::newRow("Shift e End")
            << duas << clique(0, 1) + teclas({{Qt::Key_End, Qt::ShiftModifier}}) + copiar
            << QStringLiteral("bcd");
        QTest::newRow("Shift e clique estendem")
            << duas << clique(0, 1) + clique(1, 2, Qt::ShiftModifier) + copiar
            << QStringLiteral("bcd\nef");
        QTest::newRow("Ctrl+A seleciona tudo")
            << duas << teclas({{Qt::Key_A, Qt::ControlModifier}}) + copiar
            << QStringLiteral("abcd\nefgh");
        // A copy without a selection must leave the clipboard as it was, not empty it.
        QTest::newRow("sem selecao nada e copiado")
            << duas << clique(0, 1) + copiar << QStringLiteral("antes");
    }
    void selecionarECopiar() {
        QFETCH(QStringList, linhas);
        QFETCH(QTestEventList, eventos);
        QFETCH(QString, copiado);
        // A known text to start from, so a copy that did nothing cannot pass on what an earlier
        // row left behind.
        QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
        MemoDeTeste t(linhas, 10);
        eventos.simulate(t.memo.viewport());
        QCOMPARE(QGuiApplication::clipboard()->text(), copiado);
    }

    void menuDeContexto() {
        MemoDeTeste t({"abcd", "efgh"}, 10);
        QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
        // Opens the menu, takes `item` if it is enabled, and tells which
        // items were shown and whether `item` was taken.
        const auto tomarDoMenu = [&](const QString& item) {
            QStringList itens;
            bool tomado = false;
            quandoMenuAbrir([&](QMenu* menu) {
                itens = textosDo(*menu);
                // An item that is not in the menu has index -1, for which value() gives a null
                // action; it is then reported as not taken instead of being triggered.
                QAction* acao = menu->actions().value(int(itens.indexOf(item)));
                tomado = acao && acao->isEnabled();
                if (tomado)
                    acao->trigger();
                menu->close();
            });
            const QPoint ponto = MemoDeTeste::ponto(0, 1);
            QContextMenuEvent evento(QContextMenuEvent::Mouse, ponto,
                                     t.memo.viewport()->mapToGlobal(ponto));
            QApplication::sendEvent(t.memo.viewport(), &evento);
            itens.append(tomado ? QStringLiteral("tomado") : QStringLiteral("desabilitado"));
            return itens;
        };
        const QStringList itens{"Copiar", "Selecionar tudo"};
        // The three calls depend on their order: nothing is selected at first, so "Copiar" is
        // disabled; the second call selects everything; the third finds "Copiar" enabled and takes
        // it.
        QCOMPARE(tomarDoMenu(QStringLiteral("Copiar")), itens + QStringList{"desabilitado"});
        QCOMPARE(tomarDoMenu(QStringLiteral("Selecionar tudo")), itens + QStringList{"tomado"});
        QCOMPARE(tomarDoMenu(QStringLiteral("Copiar")), itens + QStringList{"tomado"});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abcd\nefgh"));
    }

    void digitar_data() {
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<QTestEventList>("eventos");
        QTest::addColumn<QStringList>("depois");
        const QStringList duas{"ab", "cd"};
        // Column 9 lies past the end of "[<] a", so the caret goes after the last character.
        QTest::newRow("no fim de uma entrada")
            << QStringList{"", "[<] a"} << clique(1, 9) + digitando(QStringLiteral("xy"))
            << QStringList{"", "[<] axy"};
        QTest::newRow("onde o clique pos o cursor")
            << QStringList{"abcd"} << clique(0, 2) + digitando(QStringLiteral("X"))
            << QStringList{"abXcd"};
        QTest::newRow("Enter divide a linha")
            << QStringList{"abcd"} << clique(0, 2) + teclas({{Qt::Key_Return, {}}})
            << QStringList{"ab", "cd"};
        // With the caret between 'b' and 'c', Backspace takes the 'b' and Delete the 'c'.
        QTest::newRow("Backspace e Delete apagam um caractere")
            << QStringList{"abcd"}
            << clique(0, 2) + teclas({{Qt::Key_Backspace, {}}, {Qt::Key_Delete, {}}})
            << QStringList{"ad"};
        QTest::newRow("Backspace no inicio junta com a linha de cima")
            << duas << clique(1, 0) + teclas({{Qt::Key_Backspace, {}}}) << QStringList{"abcd"};
        QTest::newRow("Delete no fim junta com a linha de baixo")
            << duas << clique(0, 2) + teclas({{Qt::Key_Delete, {}}}) << QStringList{"abcd"};
        QTest::newRow("Backspace no inicio do registro nada faz")
            << duas << clique(0, 0) + teclas({{Qt::Key_Backspace, {}}}) << duas;
        QTest::newRow("seta passa para a linha seguinte")
            << duas << clique(0, 2) + teclas({{Qt::Key_Right, {}}}) + digitando(QStringLiteral("X"))
            << QStringList{"ab", "Xcd"};
        // The selection runs from column 2 of the first line to column 2 of the second; the typed
        // character replaces "cd", the line end and "ef", which joins what is left.
        QTest::newRow("texto substitui a selecao")
            << QStringList{"abcd", "efgh"}
            << clique(0, 2) + teclas({{Qt::Key_Down, Qt::ShiftModifier}}) +
                   digitando(QStringLiteral("-"))
            << QStringList{"ab-gh"};
        QTest::newRow("Delete apaga a selecao")
            << QStringList{"abcd", "efgh"}
            << clique(0, 1) + teclas({{Qt::Key_End, Qt::ShiftModifier}, {Qt::Key_Delete, {}}})
            << QStringList{"a", "efgh"};
        // No click and no line at all: typing must make the first line itself.
        QTest::newRow("registro vazio ganha a linha")
            << QStringList{} << digitando(QStringLiteral("a")) << QStringList{"a"};
        QTest::newRow("Ctrl com letra nao e texto")
            << QStringList{"ab"} << clique(0, 1) + teclas({{Qt::Key_B, Qt::ControlModifier}})
            << QStringList{"ab"};
    }
    void digitar() {
        QFETCH(QStringList, linhas);
        QFETCH(QTestEventList, eventos);
        QFETCH(QStringList, depois);
        MemoDeTeste t(linhas, 10);
        eventos.simulate(t.memo.viewport());
        QCOMPARE(t.memo.linhas(), depois);
    }

    // Entries go on arriving below what the operator typed.
    void entradaDepoisDoQueFoiDigitado() {
        TForm3 monitor;
        monitor.show();
        monitor.Memo1->setFocus();
        // The note goes into the empty first line, so the entry that arrives becomes the second
        // line and not the third.
        QTest::keyClicks(monitor.Memo1, QStringLiteral("nota"));
        monitor.RegistrarRecebido("5;V;\r");
        QCOMPARE(linhasDo(monitor), (QStringList{"nota", "[<] 5;V;"}));
    }

    // The monitor sits under the main window from the first "&Monitor" on,
    // once the window manager has framed it. ctest runs this under a real
    // window manager too (tst_console_monitor_wm).
    void monitorSobAJanelaDesdeOPrimeiroClique() {
        Bancada b;
        QVERIFY(QTest::qWaitForWindowExposed(b.janela.get()));
        // Where the window manager placed it: a move so soon after the show
        // would race with the framing, as the monitor's first one did.
        QTRY_VERIFY2_WITH_TIMEOUT(emolduradaOuSemMolduras(*b.janela), geometrias(*b.janela), 10000);
        const QRect janela = b.janela->frameGeometry();
        // QRect::bottom() is the last row inside the rectangle: a frame at 100 with a height of 50
        // ends at 149, and the monitor starts at 150.
        const QPoint sob(janela.left(), janela.bottom() + 1);
        TForm3* monitor = b.janela->monitor();
        // Twice, because showing a window again after hiding it can place it anew.
        for (int vez = 0; vez < 2; ++vez) {
            b.janela->Monitor1Click();
            QVERIFY(QTest::qWaitForWindowExposed(monitor));
            // Before the frame is known the frame's place is the client's, so
            // the right place would be seen there before the window manager
            // moves the window.
            QTRY_VERIFY2_WITH_TIMEOUT(emolduradaOuSemMolduras(*monitor),
                                      geometrias(*monitor) + " on show " + QByteArray::number(vez + 1), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(monitor->frameGeometry().topLeft(), sob, 10000);
            // The main window must not have moved, or the monitor would be under a place that the
            // window has left.
            QCOMPARE(b.janela->frameGeometry(), janela);
            monitor->hide();
        }
    }

    void fecharSoEsconde() {
        Bancada b;
        b.abrir();
        // Moved away from wherever it was first shown, so a monitor left at a default place would
        // not pass.
        b.janela->move(40, 30);
        b.janela->findChild<QAction*>("Monitor1")->trigger();
        TForm3* monitor = b.janela->monitor();
        QVERIFY(monitor->isVisible());
        QTRY_COMPARE(
            monitor->frameGeometry().topLeft(),
            QPoint(b.janela->frameGeometry().left(), b.janela->frameGeometry().bottom() + 1));
        QCOMPARE(monitor->windowTitle(), QStringLiteral("Monitor de mensagens"));
        QCOMPARE(monitor->Memo1->size(), QSize(624, 110));
        b.clicar("btnAcenderBacklight");
        monitor->findChild<QAction*>("Sair1")->trigger();
        QVERIFY(!monitor->isVisible());
        // Sent while the monitor is hidden: the last check finds it in the log, so hiding neither
        // destroys the window nor stops the logging.
        b.clicar("btnApagarBacklight");
        b.janela->Monitor1Click();
        QVERIFY(monitor->isVisible());
        QCOMPARE(b.monitor(), (QStringList{"", "[>] 3;1;", "[>] 3;0;"}));
    }

    void sobreFeitoDeNovoACadaVez() {
        Bancada b;
        QVERIFY(QTest::qWaitForWindowExposed(b.janela.get()));
        // A QPointer turns null when its window is destroyed, which tells a window that was
        // deleted from one that was merely hidden.
        QList<QPointer<TForm2>> vistos;
        for (int vez = 0; vez < 2; ++vez) {
            b.janela->findChild<QAction*>("Sobre1")->trigger();
            TForm2* sobre = sobreAberto(*b.janela);
            QVERIFY(sobre);
            vistos.append(sobre);
            QCOMPARE(sobre->windowTitle(), QStringLiteral("Sobre"));
            QCOMPARE(sobre->size(), QSize(341, 152));
            QCOMPARE(sobre->findChild<QLabel*>("lbl2")->text(),
                     QStringLiteral("Orvia - Versão 1.0.0.2"));
            QCOMPARE(sobre->findChild<QLabel*>("lbl1")->text(),
                     QStringLiteral("Arquivo programa destinado a comunicação com Display USB"));
            // The first round closes by the window's button, the second as the title bar does;
            // both must destroy it.
            if (vez == 0)
                QTest::mouseClick(sobre->findChild<QPushButton*>("btn1"), Qt::LeftButton);
            else
                sobre->close();                  // the title-bar close box
            QTRY_VERIFY(vistos.last().isNull()); // destroyed when closed
        }
    }

    // While the about window is up, clicks on the main window and the
    // monitor do nothing; once it is closed they work again.
    void sobreBloqueiaAsOutrasJanelas() {
        Bancada b;
        b.janela->Monitor1Click();
        QVERIFY(QTest::qWaitForWindowExposed(b.janela.get()));
        QVERIFY(QTest::qWaitForWindowExposed(b.janela->monitor()));
        auto* acender = b.w<QPushButton>("btnAcenderBacklight");
        // The port is not open here, but a command that cannot be sent is logged as well. So a
        // click that gets through adds one line to the empty first one.
        clicarPeloSistema(acender);
        QCOMPARE(b.monitor().size(), 2); // the click gets through while nothing is modal

        b.janela->Sobre1Click();
        TForm2* sobre = sobreAberto(*b.janela);
        QVERIFY(sobre);
        QVERIFY(QTest::qWaitForWindowExposed(sobre));
        clicarPeloSistema(acender);
        // Without the modal window this double click would clear the log, so an unchanged count of
        // two lines rules out both clicks.
        QTest::mouseDClick(b.janela->monitor()->windowHandle(), Qt::LeftButton, {},
                           b.janela->monitor()->Memo1->geometry().center());
        QCOMPARE(b.monitor().size(), 2);
        sobre->close();
        QTRY_VERIFY(!sobreAberto(*b.janela));
        clicarPeloSistema(acender);
        QCOMPARE(b.monitor().size(), 3);
    }

    void leituraContinuaComOSobreAberto() {
        Bancada b;
        b.abrir();
        // Returns with the window still open instead of waiting for it to close, so the test can
        // go on and drive the session.
        b.janela->Sobre1Click();
        QVERIFY(sobreAberto(*b.janela));
        // The tick is called directly, so the test need not wait for a real timer.
        b.janela->sessao().Timer2Timer();
        QCOMPARE(b.porta->escritos, QList<QByteArray>{"6;1;\r"});
        b.porta->chegar("6;1;SOBRE;\r");
        QCOMPARE(b.janela->editDaLinha(1)->text(), QStringLiteral("SOBRE"));
        QCOMPARE(b.monitor().last(), QStringLiteral("[<] 6;1;SOBRE;"));
    }
};

// Supplies main() with an application object for the widgets. The test class is declared in this
// source file, so the code moc makes for it is included right after.
QTEST_MAIN(TestMonitorSobre)
#include "tst_monitor_sobre.moc"
