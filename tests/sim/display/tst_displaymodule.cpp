/*
 * Checks the display side of a console protocol, where numbered frames change or query a character
 * display and the answers are compared byte for byte. FrameSplitter, tested by itself here, cuts
 * incoming chunks into frames; DisplayModule::handle() takes one frame and returns an Outcome with
 * the answer and whether anything changed. The module keeps its state between frames, so their
 * order within a row matters, while each row starts with a fresh module. The remaining tests cover
 * the conversions between readable text and raw bytes.
 */
#include "display/displaymodule.h"
#include "display/textformat.h"

#include <QTest>

namespace {
// Pads or cuts to exactly `columns` bytes, as one byte fills one cell; the `true` is what makes
// leftJustified() cut.
QByteArray cells(const QByteArray& text, int columns = 16) {
    return text.leftJustified(columns, ' ', true);
}

const QByteArray blank16 = cells({});

QByteArray answersTo(DisplayModule& module, const QByteArrayList& frames) {
    QByteArray answers;
    for (const QByteArray& frame : frames)
        answers += module.handle(frame).answer;
    return answers;
}
} // namespace

// The module as the console meets it: frames in, state and answers out.
class TestDisplayModule : public QObject {
    Q_OBJECT
private slots:
    void answers_data() {
        QTest::addColumn<QByteArrayList>("frames");
        QTest::addColumn<QByteArray>("answers");

        QTest::newRow("greeting line 1, padded to the width")
            << QByteArrayList{"6;1;"} << QByteArray("6;1;" + cells("Marnel Orvia") + ";\r");
        // The literal is split after \xf3 because a hex escape takes in every hex digit that
        // follows, and 'd' is one.
        QTest::newRow("greeting line 2 is Windows-1252") << QByteArrayList{"6;2;"}
                                                         << QByteArray("6;2;" +
                                                                       cells("M\xf3"
                                                                             "dulo virtual") +
                                                                       ";\r");
        QTest::newRow("geometry") << QByteArrayList{"7;"} << QByteArray("7;16;4;\r");
        QTest::newRow("version") << QByteArrayList{"5;"}
                                 << QByteArray("5;" + QByteArray(DisplayModule::versionText) +
                                               ";\r");
        QTest::newRow("a written line reads back padded")
            << QByteArrayList{"1;3;Ola" + QByteArray(13, ' ') + ";", "6;3;"}
            << QByteArray("6;3;" + cells("Ola") + ";\r");
        // Only the last ';' closes the frame, so the text is all that lies between the second ';'
        // and the last.
        QTest::newRow("a ';' in the text stays in it")
            << QByteArrayList{"1;1;a;b;", "6;1;"} << QByteArray("6;1;" + cells("a;b") + ";\r");
        QTest::newRow("new geometry is reported")
            << QByteArrayList{"0;20;2;", "7;"} << QByteArray("7;20;2;\r");
        QTest::newRow("a line the glass lacks reads empty")
            << QByteArrayList{"0;20;2;", "6;4;"} << QByteArray("6;4;;\r");
        QTest::newRow("answers keep their order")
            << QByteArrayList{"6;1;", "7;"}
            << QByteArray("6;1;" + cells("Marnel Orvia") + ";\r7;16;4;\r");
        QTest::newRow("missing final ';' is forgiven")
            << QByteArrayList{"7"} << QByteArray("7;16;4;\r");
        QTest::newRow("commands are not answered")
            << QByteArrayList{"0;16;2;", "1;1;x;", "2;0;", "3;0;", "4;2;"} << QByteArray();
        QTest::newRow("unknown code") << QByteArrayList{"9;"} << QByteArray();
        QTest::newRow("line out of range") << QByteArrayList{"6;9;", "6;0;"} << QByteArray();
        // The code has to start at the very first byte and be made of digits. A parser that skips
        // leading whitespace would wrongly answer "\n6;1;" and " 7;".
        QTest::newRow("not a number")
            << QByteArrayList{"6;x;", "x;", "", ";", "\n6;1;", " 7;", "-6;1;"} << QByteArray();
    }
    void answers() {
        QFETCH(QByteArrayList, frames);
        DisplayModule module;
        module.showGreeting();
        QFETCH(QByteArray, answers);
        QCOMPARE(answersTo(module, frames), answers);
    }

    // Rows start from the module's defaults with no greeting shown: 16 by 4, blank, backlight on,
    // cursor 0. Each row needs at least one frame and exactly four texts, with {} for a line the
    // glass lacks.
    void state_data() {
        QTest::addColumn<QByteArrayList>("frames");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArrayList>("texts"); // lineText(1..4)
        QTest::addColumn<bool>("backlight");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("changed"); // by the last frame

        const QByteArrayList blank{blank16, blank16, blank16, blank16};
        QTest::newRow("write a line")
            << QByteArrayList{"1;2;Ola;"} << 16 << 4
            << QByteArrayList{blank16, cells("Ola"), blank16, blank16} << true << 0 << true;
        // The changed flag tells of an effect, not of a valid frame: the second write is well
        // formed but leaves the line as it was.
        QTest::newRow("rewriting the same text changes nothing")
            << QByteArrayList{"1;2;Ola;", "1;2;Ola;"} << 16 << 4
            << QByteArrayList{blank16, cells("Ola"), blank16, blank16} << true << 0 << false;
        QTest::newRow("a long text is cut to the glass")
            << QByteArrayList{"1;1;" + QByteArray(20, 'x') + ";"} << 16 << 4
            << QByteArrayList{QByteArray(16, 'x'), blank16, blank16, blank16} << true << 0 << true;
        QTest::newRow("leading spaces and high bytes are kept")
            << QByteArrayList{"1;4;  \xe7\xe3o;"} << 16 << 4
            << QByteArrayList{blank16, blank16, blank16, cells("  \xe7\xe3o")} << true << 0 << true;
        QTest::newRow("clear one line")
            << QByteArrayList{"1;1;A;", "1;2;B;", "2;1;"} << 16 << 4
            << QByteArrayList{blank16, cells("B"), blank16, blank16} << true << 0 << true;
        QTest::newRow("clear all")
            << QByteArrayList{"1;1;A;", "1;4;D;", "2;0;"} << 16 << 4 << blank << true << 0 << true;
        QTest::newRow("backlight off")
            << QByteArrayList{"3;0;"} << 16 << 4 << blank << false << 0 << true;
        QTest::newRow("backlight back on")
            << QByteArrayList{"3;0;", "3;1;"} << 16 << 4 << blank << true << 0 << true;
        QTest::newRow("backlight 2 is not a state")
            << QByteArrayList{"3;2;"} << 16 << 4 << blank << true << 0 << false;
        QTest::newRow("cursor on")
            << QByteArrayList{"4;2;"} << 16 << 4 << blank << true << 2 << true;
        QTest::newRow("cursor blinking")
            << QByteArrayList{"4;3;"} << 16 << 4 << blank << true << 3 << true;
        // An invalid mode keeps the one set before, here 2, and does not fall back to 0.
        QTest::newRow("cursor 4 is not a mode")
            << QByteArrayList{"4;2;", "4;4;"} << 16 << 4 << blank << true << 2 << false;
        QTest::newRow("smaller geometry keeps what fits")
            << QByteArrayList{"1;1;ABCDEFGHIJ;", "1;3;C;", "0;8;2;"} << 8 << 2
            << QByteArrayList{"ABCDEFGH", QByteArray(8, ' '), {}, {}} << true << 0 << true;
        QTest::newRow("larger geometry pads")
            << QByteArrayList{"0;8;1;", "1;1;Oi;", "0;40;2;"} << 40 << 2
            << QByteArrayList{cells("Oi", 40), QByteArray(40, ' '), {}, {}} << true << 0 << true;
        QTest::newRow("a line the glass lacks is not written")
            << QByteArrayList{"0;16;2;", "1;3;X;"} << 16 << 2
            << QByteArrayList{blank16, blank16, {}, {}} << true << 0 << false;
        // One frame for each limit: more than 40 columns, more than 4 lines, no columns. A refused
        // geometry is dropped whole, so 16 by 4 stays and neither value is clipped into range.
        QTest::newRow("impossible geometry is ignored")
            << QByteArrayList{"0;41;2;", "0;16;5;", "0;0;1;"} << 16 << 4 << blank << true << 0
            << false;
        QTest::newRow("garbage changes nothing") << QByteArrayList{"1;x;A;", "1;5;A;", "2;;", "x"}
                                                 << 16 << 4 << blank << true << 0 << false;
    }
    void state() {
        QFETCH(QByteArrayList, frames);
        QFETCH(QByteArrayList, texts);
        QFETCH(int, columns);
        QFETCH(int, lines);
        QFETCH(bool, backlight);
        QFETCH(int, cursor);
        QFETCH(bool, changed);
        DisplayModule module;
        DisplayModule::Outcome last;
        for (const QByteArray& frame : frames)
            last = module.handle(frame);
        QCOMPARE(module.columns(), columns);
        QCOMPARE(module.lines(), lines);
        // Runs to 4 rather than to lines(), so it also proves that lines beyond the glass read as
        // empty.
        for (int line = 1; line <= 4; ++line)
            QCOMPARE(module.lineText(line), texts[line - 1]);
        QCOMPARE(module.backlight(), backlight);
        QCOMPARE(module.cursorMode(), cursor);
        QCOMPARE(last.changed, changed);
    }

    void greetingFitsEveryConsoleSize_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("lines");
        // The greeting has twelve characters, so 8 columns cut it, 12 fit it exactly and the wider
        // sizes pad it.
        for (const auto& [c, l] : {std::pair{8, 1}, {12, 3}, {16, 4}, {40, 2}})
            QTest::addRow("%d x %d", c, l) << c << l;
    }
    void greetingFitsEveryConsoleSize() {
        QFETCH(int, columns);
        QFETCH(int, lines);
        DisplayModule module(columns, lines);
        module.showGreeting();
        QCOMPARE(module.lineText(1), cells("Marnel Orvia", columns));
        for (int line = 1; line <= lines; ++line)
            QCOMPARE(module.lineText(line).size(), columns);
        QVERIFY(module.lineText(lines + 1).isEmpty());
    }

    void splitting_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("frames");

        QTest::newRow("one frame") << QByteArrayList{"3;1;\r"} << QByteArrayList{"3;1;"};
        QTest::newRow("CR LF") << QByteArrayList{"3;1;\r\n7;\r\n"} << QByteArrayList{"3;1;", "7;"};
        // The LF belongs to the CR of the read before, so the splitter has to remember across
        // calls that it may skip one.
        QTest::newRow("LF in the next read")
            << QByteArrayList{"3;1;\r", "\n7;\r"} << QByteArrayList{"3;1;", "7;"};
        QTest::newRow("frame split across reads")
            << QByteArrayList{"1;1;O", "la;", "\r"} << QByteArrayList{"1;1;Ola;"};
        QTest::newRow("no CR yet") << QByteArrayList{"6;1;"} << QByteArrayList{};
        // The skip holds only for the byte right after a CR. Here that is 'x', so the later LF is
        // ordinary content.
        QTest::newRow("a stray LF stays in the frame")
            << QByteArrayList{"\r", "x\n7;\r"} << QByteArrayList{"", "x\n7;"};
        QTest::newRow("empty frames") << QByteArrayList{"\r\r"} << QByteArrayList{"", ""};
        // The pending bytes are thrown away once there is one more than maxPending. Of the
        // maxPending + 10 bytes, the first maxPending + 1 go and 9 remain, which then run into the
        // next frame.
        QTest::newRow("endless noise is dropped")
            << QByteArrayList{QByteArray(FrameSplitter::maxPending + 10, 'x'), "7;\r"}
            << QByteArrayList{QByteArray(9, 'x') + "7;"};
    }
    void splitting() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, frames);
        FrameSplitter splitter;
        QByteArrayList got;
        for (const QByteArray& chunk : chunks)
            got += splitter.feed(chunk);
        QCOMPARE(got, frames);
    }

    void sendOptionEscapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");

        QTest::newRow("plain") << "6;9;X;" << QByteArray("6;9;X;") << true;
        QTest::newRow("CR LF") << "7;16;2;\\r\\n" << QByteArray("7;16;2;\r\n") << true;
        // The size 4 is needed: without it the QByteArray would end at the embedded NUL and lose
        // the backslash.
        QTest::newRow("hex, NUL, backslash")
            << "\\x0D\\xff\\0\\\\" << QByteArray("\r\xff\0\\", 4) << true;
        QTest::newRow("Latin-1 character")
            << QString::fromUtf8("\xc3\xa9") << QByteArray("\xe9") << true;
        QTest::newRow("short hex") << "\\x4" << QByteArray() << false;
        QTest::newRow("unknown escape") << "\\q" << QByteArray() << false;
        QTest::newRow("trailing backslash") << "ab\\" << QByteArray() << false;
    }
    void sendOptionEscapes() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QString error;
        const auto got = unescapeBytes(text, &error);
        QCOMPARE(got.has_value(), valid);
        // The bytes column of an invalid row is only a filler; what counts there is that error
        // holds a message.
        if (valid)
            QCOMPARE(*got, bytes);
        else
            QVERIFY(!error.isEmpty());
    }

    void windows1252() {
        // The bytes 0x80, 0x93 and 0x94 are where Windows-1252 differs from Latin-1: they give the
        // euro sign and curly quotes, not control characters.
        QCOMPARE(decodeWindows1252("M\xf3"
                                   "dulo \x80 \x93x\x94"),
                 QString::fromUtf8("M\xc3\xb3"
                                   "dulo \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d"));
    }
};

QTEST_APPLESS_MAIN(TestDisplayModule)
#include "tst_displaymodule.moc"
