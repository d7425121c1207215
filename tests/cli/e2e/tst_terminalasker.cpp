// The terminal's answers to a question, typed on a real pseudo-terminal.

#include "../../loader/e2e/rununtil.h"
#include "terminalasker.h"

#include <QBuffer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

class TestTerminalAsker : public QObject {
    Q_OBJECT

private slots:
    // Keys typed while the download ran are not the answer to a question
    // asked later: only what is typed once it is up counts.
    void earlierTypingIsNoAnswer() {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);

        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        Reporter reporter(Reporter::Mode::Plain, out, err, {"COM1"});
        TerminalAsker asker(reporter, terminal);

        QCOMPARE(::write(master, "s\n", 2), 2);
        pollfd typed{terminal, POLLIN, 0};
        QCOMPARE(::poll(&typed, 1, 5000), 1);
        std::optional<LineAnswer> answer;
        asker.ask([&answer](LineAnswer given) { answer = given; });
        QCOMPARE(::write(master, "a\n", 2), 2);
        QVERIFY(runUntil([&answer] { return answer.has_value(); }, 5000));
        QCOMPARE(*answer, LineAnswer::Abort);

        ::close(terminal);
        ::close(master);
    }
};

QTEST_GUILESS_MAIN(TestTerminalAsker)
#include "tst_terminalasker.moc"
