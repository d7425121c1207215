/*
 * Drives a TForm1 window through its real widgets and checks what the operator would see and what
 * would reach the serial port. Except where a test builds TForm1 itself, a Bancada supplies the
 * window, a temporary folder and a fake port: clicks go in through the widgets, and the results
 * are read back from the port's `escritos`, the captured message boxes in `caixas` and the monitor
 * lines. Tests with several cases take their rows from the `_data` function of the same name. Most
 * tests rely on an order of steps: open the port, choose the size, then fill the edits, because
 * opening and changing size both empty them.
 */
#include "bancada.h"
#include "link/portas.h"
#include "panel/tabelatamanhos.h"
#include "windows/editrotulado.h"
#include "windows/tform2.h"
#include "windows/traducao.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char* const Edits[] = {"LabeledEdit2", "LabeledEdit3", "LabeledEdit1", "LabeledEdit4"};
const char* const BotoesEnviar[] = {"btnEnviarLinha1", "btnEnviarLinha2", "btnEnviarLinha3",
                                    "btnEnviarLinha4"};
// The lower-case "linha" in the last two names is deliberate: object names are looked up
// case-sensitively, so these must match the window's spelling exactly.
const char* const BotoesLimpar[] = {"btnLimparLinha1", "btnLimparLinha2", "btnLimparlinha3",
                                    "btnLimparlinha4"};

// Picks a display size as the operator does, by a mouse click. The size group is disabled while
// the port is closed, so callers must open the port first or the click has no effect.
void escolherTamanho(Bancada& b, int indice) {
    auto* item =
        b.janela->findChild<QRadioButton*>(QStringLiteral("rdgrpConfiguracaoItem%1").arg(indice));
    // Aims at the round indicator near the left edge. A radio button does not react to clicks
    // outside its indicator and text, so the middle of a wide button could miss.
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(6, item->height() / 2));
}

// Sets the text the way the read-back does, which is not bound by the length limit, so a test can
// place 20 characters in an edit limited to 16.
void preencherEdits(Bancada& b, const QString& texto = QStringLiteral("abc")) {
    for (const char* nome : Edits)
        b.w<EditRotulado>(nome)->definirTextoRecebido(texto);
}

// Everything a failed action must leave alone: enabled state and text of every control.
QStringList retrato(const Bancada& b) {
    QStringList estado;
    // Two snapshots are compared as whole lists, so a child widget added, removed or reordered
    // between them also counts as a difference, not just a changed state.
    for (QWidget* w : b.janela->findChildren<QWidget*>()) {
        QString texto;
        if (auto* e = qobject_cast<QLineEdit*>(w))
            texto = e->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            texto = c->currentText();
        else if (auto* r = qobject_cast<QRadioButton*>(w))
            texto = r->isChecked() ? "x" : "";
        // isEnabled() also takes the parents into account, so disabling a group shows up in the
        // entry of each control inside it.
        estado << QStringLiteral("%1 %2 %3").arg(w->objectName()).arg(w->isEnabled()).arg(texto);
    }
    return estado;
}

// The labels and buttons of `janela` whose text is wider than the space it is
// drawn in, with the font it is drawn in.
// Where a control's text put ink: the pixels that differ from the same
// control drawn without its text.
template <typename Controle> QRect tintaDoTexto(Controle* controle) {
    // Works by drawing the control twice, with and without its text, so frame and background
    // cancel out and the differing pixels are the text. The original text is put back before
    // returning, because the caller goes on to examine the same window.
    const QString texto = controle->text();
    const QImage com = controle->grab().toImage();
    controle->setText(QString());
    const QImage sem = controle->grab().toImage();
    controle->setText(texto);
    // Starts as a null rectangle, and uniting with null yields the other operand, so the first
    // differing pixel sets the box and later ones stretch it. Differences at (3,2) and (10,8) give
    // a box from 3,2 to 10,8. If nothing differs it stays null, which the caller reads as text not
    // drawn at all.
    QRect tinta;
    for (int y = 0; y < com.height(); ++y)
        for (int x = 0; x < com.width(); ++x)
            if (com.pixel(x, y) != sem.pixel(x, y))
                tinta |= QRect(x, y, 1, 1);
    return tinta;
}

// The texts of a window that its pixels show cut (ink up to the control's
// edge) or not at all.
QStringList textosCortados(const QWidget& janela) {
    QStringList cortados;
    // A label's text starts at its left edge; a button's is centred.
    const auto julgar = [&](auto* controle, int margemEsquerda) {
        // A control without text leaves no ink and would otherwise be reported as not drawn.
        if (controle->text().isEmpty())
            return;
        const QRect tinta = tintaDoTexto(controle);
        // Text that is clipped runs into the last pixel column, so ink there counts as cut. A
        // label 55 wide has columns 0 to 54 and its ink must end by 53; a button 100 wide must
        // keep its ink within 1 to 98. Top and bottom are not narrowed, so ink may touch them.
        const QRect dentro = controle->rect().adjusted(margemEsquerda, 0, -1, 0);
        if (tinta.isEmpty() || !dentro.contains(tinta))
            cortados << QStringLiteral("%1: ink %2,%3 to %4,%5 in %6x%7")
                            .arg(controle->objectName())
                            .arg(tinta.left())
                            .arg(tinta.top())
                            .arg(tinta.right())
                            .arg(tinta.bottom())
                            .arg(controle->width())
                            .arg(controle->height());
    };
    // Labels get no left margin because their text may begin in column 0; buttons get one pixel,
    // since centred text that overflows reaches both sides.
    for (QLabel* l : janela.findChildren<QLabel*>())
        julgar(l, 0);
    for (QPushButton* b : janela.findChildren<QPushButton*>())
        julgar(b, 1);
    return cortados;
}

} // namespace

// Each private slot is run as a test by Qt Test, and each test that needs a window builds its own,
// so no window state passes from one to the next. A failed check returns from the slot at once,
// which matters wherever something global has to be restored.
class TestTForm1 : public QObject {
    Q_OBJECT
private slots:
    void estadoAoMostrar() {
        Bancada b;
        QCOMPARE(b.janela->windowTitle(), QStringLiteral("Marnel Orvia - 1.0.0.2"));
        auto* portas = b.w<QComboBox>("ComboBox1");
        QCOMPARE(portas->count(), 16);
        QCOMPARE(portas->itemText(15), QStringLiteral("COM 16"));
        QVERIFY(!b.w("ComboBox2")->isEnabled());
        QCOMPARE(b.w<QComboBox>("ComboBox2")->currentText(), QStringLiteral("9600"));
        QVERIFY(b.w("btnAbrir")->isEnabled());
        QVERIFY(!b.w("btnFechar")->isEnabled());
        QVERIFY(!b.w("rdgrpConfiguracao")->isEnabled());
        // Index 5 is the 16 x 4 entry, the size in force before the operator chooses anything.
        // Several later tests count on this starting point.
        QCOMPARE(b.janela->indiceTamanho(), 5);
        QCOMPARE(b.w<QGroupBox>("rdgrpConfiguracao")->title(),
                 QStringLiteral(" Tamanho do display "));
        QCOMPARE(b.w<QRadioButton>("rdgrpConfiguracaoItem0")->text(),
                 QStringLiteral("8 x 1   (8 colunas x 1 linha) "));
        // The rules of 16 x 4 apply although the port is closed.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(b.w(Edits[i])->isEnabled());
            QCOMPARE(b.w<EditRotulado>(Edits[i])->comprimentoMaximo(), 16);
            QVERIFY(b.w(BotoesEnviar[i])->isEnabled());
            QVERIFY(b.w(BotoesLimpar[i])->isEnabled());
        }
        for (const char* nome : {"btnApagarBacklight", "btnAcenderBacklight", "btnVersao",
                                 "BtnLimparLinhas", "btnEnviarTamDisplay"})
            QVERIFY2(b.w(nome)->isEnabled(), nome);
        QCOMPARE(b.w<QPushButton>("btnVersao")->text(), QStringLiteral("Mostrar versão"));
        QCOMPARE(b.w<QLabel>("LabeledEdit1Label")->text(), QStringLiteral("Display linha 3:"));
        QVERIFY(b.janela->monitor()->isHidden());
        // The timer already runs with the port closed; the reading step of 0 is what marks the
        // session as idle. Opening the port moves that step to 1.
        QVERIFY(b.janela->findChild<QTimer*>("Timer2")->isActive());
        QCOMPARE(b.janela->sessao().PassoLeitura(), 0);
    }

    void tamanhoFixoEOrdemDoFoco() {
        Bancada b;
        QCOMPARE(b.janela->centralWidget()->size(), QSize(624, 422));
        // Equal minimum and maximum sizes are what make the window impossible to resize. The
        // geometry below adds up to the central widget: Panel2 starts at y 65 and is 357 high,
        // ending at 422.
        QCOMPARE(b.janela->minimumSize(), b.janela->maximumSize());
        QVERIFY(!(b.janela->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(b.w("Panel2")->geometry(), QRect(0, 65, 624, 357));
        QCOMPARE(b.w("rdgrpConfiguracao")->geometry(), QRect(8, 207, 609, 108));
        QCOMPARE(b.w("btnVersao")->geometry(), QRect(400, 146, 100, 25));
        QCOMPARE(b.w("btnFechar")->geometry(), QRect(540, 30, 75, 25));
        QCOMPARE(b.janela->font().pointSize(), 8);

        b.abrir();
        // Keyboard focus exists only in an active window. Without this and the wait, focusWidget()
        // could be null and the key clicks below would have no target.
        QApplication::setActiveWindow(b.janela.get());
        QVERIFY(QTest::qWaitForWindowActive(b.janela.get()));
        b.w("ComboBox1")->setFocus();
        // ComboBox2 and the now disabled btnAbrir are skipped.
        const QStringList esperado{"btnFechar",           "LabeledEdit2",
                                   "LabeledEdit3",        "rdgrpConfiguracaoItem5",
                                   "LabeledEdit1",        "LabeledEdit4",
                                   "btnEnviarLinha1",     "btnEnviarLinha2",
                                   "btnEnviarLinha3",     "btnEnviarLinha4",
                                   "btnEnviarTamDisplay", "btnApagarBacklight",
                                   "btnAcenderBacklight", "BtnLimparLinhas",
                                   "btnLimparLinha1",     "btnLimparLinha2",
                                   "btnLimparlinha3",     "btnLimparlinha4",
                                   "btnVersao",           "ComboBox1"};
        QStringList percorrido;
        for (int i = 0; i < esperado.size(); ++i) {
            // The focused widget is asked for anew at each step because the key has to go to
            // whichever control the previous Tab reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            percorrido << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(percorrido, esperado);
    }

    // The 8-point sans-serif faces of a Linux desktop are wider than the
    // window was drawn for: no text may be cut, and nothing may move.
    void textosInteirosNosLugares() {
        Bancada b;
        // This dialog lives on the stack yet has the window as its parent, so it must be declared
        // after the bench. It is then destroyed first and leaves its parent's child list before
        // the parent deletes its children.
        TForm2 sobre(b.janela.get());
        const QStringList cortados = textosCortados(*b.janela) + textosCortados(sobre);
        QVERIFY2(cortados.isEmpty(), qPrintable(cortados.join(QStringLiteral("; "))));

        // Position and height are exact, while the width is a lower bound, because a label may
        // grow to the right to fit a wider font. Label1 starts at 10 and is at least 55 wide, so
        // it ends at 64 or beyond and may reach 119 before touching Label2 at 120.
        const struct {
            const char* nome;
            QRect minima;
        } rotulos[] = {{"Label1", {10, 16, 55, 13}},
                       {"Label2", {120, 16, 100, 13}},
                       {"LabeledEdit2Label", {10, 4, 71, 13}},
                       {"LabeledEdit4Label", {10, 124, 71, 13}}};
        for (const auto& r : rotulos) {
            const QRect g = b.w(r.nome)->geometry();
            QCOMPARE(g.topLeft(), r.minima.topLeft());
            QCOMPARE(g.height(), r.minima.height());
            QVERIFY2(g.width() >= r.minima.width(), r.nome);
        }
        // Grown labels stay clear of the controls to their right.
        QVERIFY(b.w("Label1")->geometry().right() < b.w("Label2")->x());
        QVERIFY(b.w("Label2")->geometry().right() < b.w("btnAbrir")->x());
        QVERIFY(b.w("LabeledEdit2Label")->geometry().right() < b.w("btnEnviarLinha1")->x());
        QCOMPARE(b.w("btnAcenderBacklight")->geometry(), QRect(400, 50, 100, 25));
    }

    void painelDeCadaTamanho_data() {
        QTest::addColumn<int>("indice");
        QTest::addColumn<int>("linhas");
        QTest::addColumn<int>("colunas");
        // One row for each entry of the table, so a size added there is tested without a change
        // here.
        for (const TamanhoDisplay& t : TabelaTamanhos)
            QTest::newRow(t.Legenda) << t.Indice << t.Linhas << t.Colunas;
    }
    void painelDeCadaTamanho() {
        QFETCH(int, indice);
        QFETCH(int, linhas);
        QFETCH(int, colunas);
        Bancada b;
        b.abrir();
        // Choosing the size already in force does nothing, so the row for the initial index 5
        // first moves to index 0. The later click is then a real change and empties the edits that
        // were filled in between.
        if (indice == b.janela->indiceTamanho())
            escolherTamanho(b, 0);
        preencherEdits(b);
        escolherTamanho(b, indice);
        QCOMPARE(b.janela->indiceTamanho(), indice);
        for (int k = 1; k <= 4; ++k) {
            const bool existe = k <= linhas;
            auto* edit = b.w<EditRotulado>(Edits[k - 1]);
            QCOMPARE(edit->isEnabled(), existe);
            if (existe)
                QCOMPARE(edit->comprimentoMaximo(), colunas);
            QCOMPARE(edit->text(), QString());
            QCOMPARE(b.w(BotoesEnviar[k - 1])->isEnabled(), existe);
            QCOMPARE(b.w(BotoesLimpar[k - 1])->isEnabled(), existe);
        }
        QCOMPARE(b.w("BtnLimparLinhas")->isEnabled(), linhas >= 2);
        QVERIFY(b.w("btnEnviarTamDisplay")->isEnabled());
        QVERIFY(b.w("rdgrpConfiguracao")->isEnabled());
        QVERIFY(b.porta->escritos.isEmpty()); // choosing a size sends nothing
    }

    // Lines beyond the new size keep the limit they had.
    void limitesAoTrocarDeTamanho_data() {
        QTest::addColumn<int>("de");
        QTest::addColumn<int>("para");
        QTest::addColumn<QList<int>>("limites");
        QTest::newRow("16x4 -> 12x3") << 5 << 2 << QList<int>{12, 12, 12, 16};
        QTest::newRow("40x2 -> 20x4") << 9 << 7 << QList<int>{20, 20, 20, 20};
        QTest::newRow("20x4 -> 8x1") << 7 << 0 << QList<int>{8, 20, 20, 20};
    }
    void limitesAoTrocarDeTamanho() {
        QFETCH(int, de);
        QFETCH(int, para);
        QFETCH(QList<int>, limites);
        Bancada b;
        b.abrir();
        escolherTamanho(b, de);
        escolherTamanho(b, para);
        for (int k = 0; k < 4; ++k)
            QCOMPARE(b.w<EditRotulado>(Edits[k])->comprimentoMaximo(), limites[k]);
    }

    // Tries both ways of choosing the current size again, by click and by call. Neither may count
    // as a change, or text the operator has typed would be lost.
    void itemJaEscolhidoNaoMexeNoPainel() {
        Bancada b;
        b.abrir();
        preencherEdits(b);
        escolherTamanho(b, 5);
        b.janela->selecionarTamanho(5);
        QCOMPARE(b.w<QLineEdit>("LabeledEdit1")->text(), QStringLiteral("abc"));
    }

    // The limit bounds what the operator types or pastes, also over a longer
    // text the read-back put there; deleting from that text is always allowed.
    void limiteValeSoParaODigitado_data() {
        QTest::addColumn<QString>("recebido"); // set as the read-back does
        QTest::addColumn<int>("inicioSelecao");
        QTest::addColumn<int>("tamanhoSelecao");
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<bool>("colado"); // all at once, as a paste
        QTest::addColumn<QString>("depois");
        // Twenty characters against a limit of 8. What gets in is 8 minus the characters left
        // after the selection is removed, and nothing if that is zero or less: "abc" leaves room
        // for 5, so pasting "123456789AB" gives "abc12345".
        const QString longo = QStringLiteral("um texto de vinte ch");
        QTest::newRow("digitado alem do limite")
            << "" << 0 << 0 << "123456789AB" << false << "12345678";
        QTest::newRow("colado alem do limite")
            << "abc" << 3 << 0 << "123456789AB" << true << "abc12345";
        QTest::newRow("nada se acrescenta ao texto longo")
            << longo << 20 << 0 << "X" << false << longo;
        QTest::newRow("apagar do texto longo")
            << longo << 19 << 1 << "\b" << false << longo.left(19);
        // Replacing 16 characters from position 4 leaves "um t", so four of the pasted ones fit.
        QTest::newRow("colar por cima do fim do texto longo")
            << longo << 4 << 16 << "ABCDEFGHIJKLMNOP" << true << "um tABCD";
        QTest::newRow("colar por cima de tudo")
            << longo << 0 << 20 << "ABCDEFGHIJKLMNOPQRST" << true << "ABCDEFGH";
        // Removing two characters leaves 18, still over the limit, so the selection goes and
        // nothing takes its place.
        QTest::newRow("trocar letras do texto longo")
            << longo << 0 << 2 << "UM" << true << longo.mid(2);
    }
    void limiteValeSoParaODigitado() {
        QFETCH(QString, recebido);
        QFETCH(int, inicioSelecao);
        QFETCH(int, tamanhoSelecao);
        QFETCH(QString, digitado);
        QFETCH(bool, colado);
        QFETCH(QString, depois);
        Bancada b;
        b.abrir();
        // Must come before the text is set, because a change of size empties the edits.
        escolherTamanho(b, 0); // 8 x 1
        auto* edit = b.w<EditRotulado>("LabeledEdit2");
        edit->definirTextoRecebido(recebido);
        edit->setSelection(inicioSelecao, tamanhoSelecao);
        // The three ways in differ: a key press deletes, insert() hands over the whole string in
        // one piece as a paste does, and keyClicks() delivers one character at a time, so the
        // limit is checked at each.
        if (digitado == "\b")
            QTest::keyClick(edit, Qt::Key_Backspace);
        else if (colado)
            edit->insert(digitado);
        else
            QTest::keyClicks(edit, digitado);
        QCOMPARE(edit->text(), depois);
    }

    void abrirEFechar() {
        Bancada b;
        b.w<QComboBox>("ComboBox1")->setCurrentIndex(2);
        // Gives the opening something to erase; the check that LabeledEdit2 is empty would
        // otherwise pass without proving anything.
        preencherEdits(b);
#ifdef Q_OS_UNIX
        // Made after the window: the open looks at the ports again.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), b.pasta.filePath("COM3")));
        // Where ports are links in a folder, the port is opened by the path of the link, not by
        // its target /dev/null. Elsewhere the plain port name is used.
        const QString dispositivo = b.pasta.filePath("COM3");
#else
        const QString dispositivo = QStringLiteral("COM3");
#endif
        b.clicar("btnAbrir");
        QCOMPARE(b.porta->dispositivosAbertos, QStringList{dispositivo});
        QCOMPARE(b.porta->taxaPedida, 9600);
        QVERIFY(!b.w("btnAbrir")->isEnabled());
        QVERIFY(b.w("btnFechar")->isEnabled());
        QVERIFY(b.w("rdgrpConfiguracao")->isEnabled());
        QCOMPARE(b.w<QLineEdit>("LabeledEdit2")->text(), QString());
        QCOMPARE(b.janela->sessao().PassoLeitura(), 1);
        QVERIFY(b.janela->findChild<QTimer*>("Timer2")->isActive());
        QVERIFY(b.porta->escritos.isEmpty()); // the first request waits for the tick

        // Closing, unlike opening, must keep the texts, so the edits are filled again with a value
        // that can be recognised afterwards.
        preencherEdits(b, QStringLiteral("fica"));
        b.clicar("btnFechar");
        QVERIFY(!b.porta->estaAberta());
        QVERIFY(b.w("btnAbrir")->isEnabled());
        QVERIFY(!b.w("btnFechar")->isEnabled());
        QVERIFY(b.w("ComboBox1")->isEnabled());
        // Checks each button and edit of the panel by type, so a control added later is covered
        // without being named here.
        for (QWidget* w : b.w("Panel2")->findChildren<QWidget*>()) {
            if (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w))
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        }
        QVERIFY(!b.w("rdgrpConfiguracao")->isEnabled());
        QCOMPARE(b.w<QLineEdit>("LabeledEdit4")->text(), QStringLiteral("fica"));
        QCOMPARE(b.w<EditRotulado>("LabeledEdit4")->comprimentoMaximo(), 16);
    }

    // The box is the one specified, with nothing more; the reason goes to standard error.
    void aberturaFalhaDeixaAJanelaComoEstava_data() {
        QTest::addColumn<int>("entrada"); // -1: no port selected
        QTest::addColumn<bool>("semPermissao");
        QTest::newRow("nenhuma porta") << -1 << false;
        QTest::newRow("sem dispositivo") << 4 << false;
        QTest::newRow("sem permissao") << 0 << true;
    }
    void aberturaFalhaDeixaAJanelaComoEstava() {
        QFETCH(int, entrada);
        QFETCH(bool, semPermissao);
        Bancada b;
        b.w<QComboBox>("ComboBox1")->setCurrentIndex(entrada);
        preencherEdits(b);
        // The same system text is used in the three rows; what varies is the selected entry and
        // whether permission was the cause.
        b.porta->falhaNaAbertura =
            PortaSerial::FalhaAbertura{QStringLiteral("No such file or directory"), semPermissao};
        // Taken after the edits are filled and just before the click, so the comparison also
        // catches an opening that erases the texts and then fails.
        const QStringList antes = retrato(b);
        b.clicar("btnAbrir");
        QCOMPARE(b.caixas.size(), 1);
        const CaixaMensagem& caixa = b.caixas.first();
        QCOMPARE(caixa.texto, QStringLiteral("Falha na abertura da porta serial..."));
        QCOMPARE(caixa.titulo, QStringLiteral("Marnel Orvia"));
        QCOMPARE(caixa.icone, QMessageBox::Critical);
        QCOMPARE(retrato(b), antes);
        QCOMPARE(b.janela->sessao().PassoLeitura(), 0);
        // The monitor starts with one empty line, so two entries mean that exactly one was added.
        QCOMPARE(b.monitor().size(), 2);
        // The reason is behind the box's details, and in the monitor.
        QVERIFY(!caixa.detalhe.isEmpty());
        QCOMPARE(b.monitor().last(), "[x] " + caixa.detalhe);
    }

    void aberturaRealDeUmLinkSemDispositivo() {
#ifdef Q_OS_UNIX
        // Uses the window's own serial port instead of the fake, with a link whose target does not
        // exist, so that the failure comes from the system. With no INI file in the folder, COM 1
        // is the selected entry.
        QTemporaryDir pasta;
        QVERIFY(QFile::link(QStringLiteral("/nao/existe"), pasta.filePath("COM1")));
        TForm1 janela(pasta.path());
        QList<CaixaMensagem> caixas;
        janela.definirExibirCaixa([&](const CaixaMensagem& c, AoFecharCaixa) { caixas << c; });
        janela.show();
        QTemporaryFile erros;
        QVERIFY(erros.open());
        // Flushed first so that output already buffered goes to the real standard error and not
        // into the captured file.
        std::fflush(stderr);
        // The redirection is made on the file descriptor, so it catches whatever the process
        // writes there, by whatever route. No check may stand between here and the restoring call,
        // since a failing one would return and leave standard error pointing at the file.
        const int stderrOriginal = ::dup(STDERR_FILENO);
        ::dup2(erros.handle(), STDERR_FILENO);
        janela.btnAbrirClick();
        std::fflush(stderr);
        ::dup2(stderrOriginal, STDERR_FILENO);
        ::close(stderrOriginal);
        QCOMPARE(caixas.size(), 1);
        // Opened a second time by name to read from the beginning, because the descriptor used for
        // writing is now positioned at the end.
        QFile escrito(erros.fileName());
        QVERIFY(escrito.open(QIODevice::ReadOnly));
        const QString linha = QString::fromUtf8(escrito.readAll());
        // Compares the whole captured output, so it has to be the box's details plus one newline.
        // A stray warning on standard error during the opening also makes this fail.
        QCOMPARE(caixas.first().detalhe + '\n', linha);
        QVERIFY2(
            linha.contains(
                QStringLiteral("COM 1: %1: o dispositivo não existe").arg(pasta.filePath("COM1"))),
            qPrintable(linha));
        QVERIFY(janela.findChild<QWidget*>("btnAbrir")->isEnabled());
        QVERIFY(janela.findChild<QComboBox*>("ComboBox1")->toolTip().contains("/nao/existe"));
#else
        QSKIP("uses a symbolic link");
#endif
    }

    // The list counts from 0, so COM=5 selects entry 4. A missing file gives COM 1, an empty or
    // non-numeric value gives entry 6 (COM 7), and a number outside 1 to 16 selects nothing, -1.
    void leituraDoIni_data() {
        QTest::addColumn<QByteArray>("conteudo"); // "-" for no file
        QTest::addColumn<int>("entrada");
        QTest::newRow("sem arquivo") << QByteArray("-") << 0;
        // The section name is stored in a single-byte encoding. The literal is split after \xD5
        // because a hex escape takes in each hex digit that follows, and the E of "ES" is one.
        QTest::newRow("5") << QByteArray("[CONFIGURA\xC7\xD5"
                                         "ES]\r\nPorta serial - COM=5\r\n")
                           << 4;
        QTest::newRow("16") << QByteArray("[CONFIGURA\xC7\xD5"
                                          "ES]\r\nPorta serial - COM=16\r\n")
                            << 15;
        QTest::newRow("vazio") << QByteArray("[CONFIGURA\xC7\xD5"
                                             "ES]\r\nPorta serial - COM=\r\n")
                               << 6;
        QTest::newRow("letras") << QByteArray("[CONFIGURA\xC7\xD5"
                                              "ES]\r\nPorta serial - COM=ab\r\n")
                                << 6;
        QTest::newRow("0") << QByteArray("[CONFIGURA\xC7\xD5"
                                         "ES]\r\nPorta serial - COM=0\r\n")
                           << -1;
        QTest::newRow("17") << QByteArray("[CONFIGURA\xC7\xD5"
                                          "ES]\r\nPorta serial - COM=17\r\n")
                            << -1;
        // Names are matched without regard to case, accented letters included, and so are the
        // spaces around the equals sign ignored.
        QTest::newRow("caixa diferente") << QByteArray("[Configura\xE7\xF5"
                                                       "es]\r\nporta SERIAL - com=3\r\n")
                                         << 2;
    }
    void leituraDoIni() {
        QFETCH(QByteArray, conteudo);
        QFETCH(int, entrada);
        // The mark "-" becomes no file at all, which is a different case from a file with an empty
        // value.
        Bancada b(conteudo == "-" ? std::nullopt : std::optional(conteudo));
        QCOMPARE(b.w<QComboBox>("ComboBox1")->currentIndex(), entrada);
        QVERIFY(b.caixas.isEmpty());
    }

    void fecharGravaAPortaSelecionada_data() {
        QTest::addColumn<int>("entrada");
        QTest::addColumn<QByteArray>("valor");
        QTest::newRow("COM 1") << 0 << QByteArray("1");
        QTest::newRow("COM 16") << 15 << QByteArray("16");
        // Having no selection is stored as 0, which the reading rows above turn back into no
        // selection, so the state survives a restart.
        QTest::newRow("nenhuma") << -1 << QByteArray("0");
    }
    void fecharGravaAPortaSelecionada() {
        QFETCH(int, entrada);
        QFETCH(QByteArray, valor);
        // Starts with a foreign section and another port number. The exact comparison at the end
        // shows that the file is written anew: section [X] is gone and the old 9 is replaced.
        Bancada b(QByteArray("[X]\r\na=1\r\n[CONFIGURA\xC7\xD5"
                             "ES]\r\nPorta serial - COM=9\r\n"));
        b.abrir();
        // A new choice while open is what gets stored, not the open port.
        b.w<QComboBox>("ComboBox1")->setCurrentIndex(entrada);
        b.janela->findChild<QAction*>("Sair1")->trigger();
        QVERIFY(!b.janela->isVisible());
        QFile arquivo(b.caminhoIni());
        QVERIFY(arquivo.open(QIODevice::ReadOnly));
        QCOMPARE(arquivo.readAll(), "[CONFIGURA\xC7\xD5"
                                    "ES]\r\nPorta serial - COM=" +
                                        valor + "\r\n");
        QVERIFY(b.caixas.isEmpty());
    }

    void falhaAoGravarEAvisada() {
        QTemporaryDir pasta;
        // A folder that was never created, so writing the INI file into it must fail.
        const QString semPasta = pasta.filePath("sumiu");
        TForm1 janela(semPasta, new PortaSerialFalsa);
        QList<CaixaMensagem> caixas;
        AoFecharCaixa responder;
        janela.definirExibirCaixa([&](const CaixaMensagem& c, AoFecharCaixa aoFechar) {
            caixas << c;
            // The box does not block. Keeping its closing callback lets the test hold the report
            // open, look at the window, and answer when it chooses.
            responder = std::move(aoFechar);
        });
        janela.show();
        janela.close();
        // The window waits for the report to be answered, then closes.
        QVERIFY(janela.isVisible());
        responder();
        QVERIFY(!janela.isVisible());
        QCOMPARE(caixas.size(), 1);
        QCOMPARE(caixas.first().texto, "Unable to write to " +
                                           QDir::toNativeSeparators(semPasta + "/MarnelOrvia.INI") +
                                           ".");
        QCOMPARE(caixas.first().titulo, QStringLiteral("Marnel Orvia"));
    }

    void dicaDaPortaMostraODispositivo() {
        Bancada b;
        auto* combo = b.w<QComboBox>("ComboBox1");
        combo->setCurrentIndex(2);
        // The combo box itself shows the tooltip of its selected entry, so the device can be seen
        // without opening the list.
        QCOMPARE(combo->toolTip(), combo->itemData(2, Qt::ToolTipRole).toString());
#ifdef Q_OS_UNIX
        // Made after the window was built, so the tooltip must reflect the folder as it is now and
        // not as it was at start-up.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), b.pasta.filePath("COM4")));
        combo->setCurrentIndex(3);
        QCOMPARE(combo->toolTip(), b.pasta.filePath("COM4") + QStringLiteral(" → /dev/null"));
#endif
    }

    void comandos_data() {
        QTest::addColumn<QString>("acao");
        QTest::addColumn<int>("tamanho");
        QTest::addColumn<QString>("texto"); // put into every line edit first
        QTest::addColumn<QByteArray>("quadro");
        // A frame is a command number and its fields, each ended by a semicolon. Line text is
        // padded with spaces to the column count: "Ola" has 3 characters, so 13 spaces make up 16.
        QTest::newRow("linha 1, 16x2, Ola") << "btnEnviarLinha1" << 4 << "Ola"
                                            << "1;1;Ola" + QByteArray(13, ' ') + ';';
        QTest::newRow("linha 3 vazia, 12x3") << "btnEnviarLinha3" << 2 << ""
                                             << "1;3;" + QByteArray(12, ' ') + ';';
        QTest::newRow("linha 2 vazia, 40x2") << "btnEnviarLinha2" << 9 << ""
                                             << "1;2;" + QByteArray(40, ' ') + ';';
        // Leading spaces are kept and the text goes out in Windows-1252, one byte per character: ã
        // is E3 and € is 80. The ten characters then need ten spaces to reach 20 columns.
        QTest::newRow("linha 4, 20x4, acentos")
            << "btnEnviarLinha4" << 7 << "  versão €"
            << "1;4;  vers\xE3o \x80" + QByteArray(10, ' ') + ';';
        // Padding never shortens: twenty characters go out whole although the display has 16
        // columns.
        QTest::newRow("texto longo da leitura vai inteiro")
            << "btnEnviarLinha1" << 4 << "ABCDEFGHIJKLMNOPQRST"
            << QByteArray("1;1;ABCDEFGHIJKLMNOPQRST;");
        // Columns come before lines in the size frame.
        QTest::newRow("tamanho 20x4") << "btnEnviarTamDisplay" << 7 << "" << QByteArray("0;20;4;");
        QTest::newRow("tamanho 8x1") << "btnEnviarTamDisplay" << 0 << "" << QByteArray("0;8;1;");
        QTest::newRow("limpar display") << "BtnLimparLinhas" << 5 << "" << QByteArray("2;0;");
        QTest::newRow("limpar linha 1") << "btnLimparLinha1" << 5 << "" << QByteArray("2;1;");
        QTest::newRow("limpar linha 2") << "btnLimparLinha2" << 5 << "" << QByteArray("2;2;");
        QTest::newRow("limpar linha 3") << "btnLimparlinha3" << 5 << "" << QByteArray("2;3;");
        QTest::newRow("limpar linha 4") << "btnLimparlinha4" << 5 << "" << QByteArray("2;4;");
        QTest::newRow("apagar backlight") << "btnApagarBacklight" << 5 << "" << QByteArray("3;0;");
        QTest::newRow("acender backlight")
            << "btnAcenderBacklight" << 5 << "" << QByteArray("3;1;");
        QTest::newRow("versao") << "btnVersao" << 5 << "" << QByteArray("5;");
        QTest::newRow("desligar cursor")
            << "btnDesligarCursorClick" << 5 << "" << QByteArray("4;0;");
        QTest::newRow("ligar cursor") << "btnLigarCursorClick" << 5 << "" << QByteArray("4;2;");
        QTest::newRow("piscar cursor") << "btnPiscarCursorClick" << 5 << "" << QByteArray("4;3;");
    }
    void comandos() {
        QFETCH(QString, acao);
        QFETCH(int, tamanho);
        QFETCH(QString, texto);
        QFETCH(QByteArray, quadro);
        Bancada b;
        b.abrir();
        b.janela->selecionarTamanho(tamanho);
        preencherEdits(b, texto);
        executar(b, acao);
        // The carriage return is added on the wire and belongs to no row above. Comparing the full
        // list also proves that the command was sent once and nothing else was.
        QCOMPARE(b.porta->escritos, QList<QByteArray>{quadro + '\r'});
        // The monitor shows the frame as readable text without the carriage return. Latin-1
        // decoding agrees with Windows-1252 for ã but turns byte 80 into a control character, so
        // that one is swapped for the euro sign, U+20AC.
        const QString entrada = QStringLiteral("[>] ") +
                                QString::fromLatin1(quadro).replace(QChar(0x80), QChar(0x20AC));
        QCOMPARE(b.monitor().last(), entrada);
        QVERIFY(b.caixas.isEmpty());
    }

    void tamanhoEnviadoSoReaplicaOsLimites() {
        Bancada b;
        b.abrir();
        b.janela->selecionarTamanho(7);
        escolherTamanho(b, 0); // 8x1: lines 2-4 disabled
        b.janela->selecionarTamanho(7);
        preencherEdits(b, QStringLiteral("fica"));
        // Disabled by hand to tell apart what sending the size restores: the edits are enabled
        // again with a limit of 20 and keep their text, while the send button stays as it was
        // left.
        b.w("LabeledEdit4")->setEnabled(false);
        b.w("btnEnviarLinha4")->setEnabled(false);
        b.clicar("btnEnviarTamDisplay");
        for (const char* nome : Edits) {
            QVERIFY(b.w(nome)->isEnabled());
            QCOMPARE(b.w<EditRotulado>(nome)->comprimentoMaximo(), 20);
            QCOMPARE(b.w<QLineEdit>(nome)->text(), QStringLiteral("fica"));
        }
        QVERIFY(!b.w("btnEnviarLinha4")->isEnabled());
    }

    // Nothing goes out, and the monitor does not say it did.
    void comandoComPortaFechadaNaoConstaComoEnviado() {
        Bancada b;
        b.clicar("btnAcenderBacklight");
        QVERIFY(b.porta->escritos.isEmpty());
        // The first entry is the empty line the monitor starts with. The refused command is logged
        // with the [x] mark in place of [>], and no box appears, since the buttons are usable
        // before a port is opened.
        QCOMPARE(b.monitor(), (QStringList{"", "[x] 3;1;   (não enviado: porta fechada)"}));
        QVERIFY(b.caixas.isEmpty());
    }

    void filaCheiaAvisaESemRegistro() {
        Bancada b;
        b.abrir();
        b.porta->filaCheia = true;
        b.clicar("btnVersao");
        QCOMPARE(b.caixas.size(), 1);
        QCOMPARE(b.caixas.first().texto,
                 QStringLiteral("Output buffer is full. Please check comm status."));
        QCOMPARE(b.caixas.first().titulo, QStringLiteral("Marnel Orvia"));
        // With a full queue the operator is told by the box, so the monitor must gain no line that
        // would suggest the command went out.
        QCOMPARE(b.monitor(), QStringList{""});
    }

    void perdaDoDispositivo() {
        Bancada b;
        b.w<QComboBox>("ComboBox1")->setCurrentIndex(2);
        b.abrir();
        // Stands for a cable pulled out while the port is open. The window must end up as after
        // closing, with one box that names the port, entry 2 being COM 3.
        b.porta->perderDispositivo(QStringLiteral("No such file or directory"));
        QCOMPARE(b.caixas.size(), 1);
        QVERIFY2(b.caixas.first().texto.contains(QStringLiteral("COM 3")),
                 qPrintable(b.caixas.first().texto));
        QCOMPARE(b.caixas.first().titulo, QStringLiteral("Marnel Orvia"));
        QVERIFY(b.w("btnAbrir")->isEnabled());
        QVERIFY(!b.w("btnFechar")->isEnabled());
        QVERIFY(!b.w("btnVersao")->isEnabled());
        // It can be opened again.
        b.clicar("btnAbrir");
        QVERIFY(b.porta->estaAberta());
    }

    // Qt's own texts in Portuguese where its translation is installed; quietly
    // English where it is not.
    void traducaoDoQt_data() {
        QTest::addColumn<bool>("doSistema");
        QTest::addColumn<QString>("desfazer");
        // Passes only where Qt's Portuguese translation can be loaded from the folder that
        // pastaTraducoesDoQt() returns.
        QTest::newRow("instalada") << true << "&Desfazer";
        QTest::newRow("ausente") << false << "&Undo";
    }
    void traducaoDoQt() {
        QFETCH(bool, doSistema);
        QFETCH(QString, desfazer);
        QTemporaryDir vazia;
        // Turns a warning into a failure, which is how "quietly" is checked when the folder is
        // empty.
        QTest::failOnWarning(QRegularExpression(".*"));
        QTranslator* traducao =
            carregarTraducaoDoQt(*qApp, doSistema ? pastaTraducoesDoQt() : vazia.path());
        QCOMPARE(traducao != nullptr, doSistema);
        const QString texto = QCoreApplication::translate("QLineEdit", "&Undo");
        // The translator is installed for the whole application, so it is taken out before the
        // last comparison, whose failure would end the test and leave it active. In the row
        // without a translation the pointer is null and deleting it does nothing.
        if (traducao)
            QCoreApplication::removeTranslator(traducao);
        delete traducao;
        QCOMPARE(texto, desfazer);
    }

private:
    // The three cursor actions are called directly as methods of the window; other names are taken
    // as the object name of a button to click. Kept out of the slots so that Qt Test does not run
    // it as a test.
    static void executar(Bancada& b, const QString& acao) {
        if (acao == "btnDesligarCursorClick")
            b.janela->btnDesligarCursorClick();
        else if (acao == "btnLigarCursorClick")
            b.janela->btnLigarCursorClick();
        else if (acao == "btnPiscarCursorClick")
            b.janela->btnPiscarCursorClick();
        else
            b.clicar(qPrintable(acao));
    }
};

// Creates the QApplication the widgets need and runs the slots. The include after it is required
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTForm1)
#include "tst_tform1.moc"
