#pragma once

#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done` holds or `timeout` ms have passed. Unlike
// QTest::qWaitFor, which sleeps 10 ms between passes, the loop wakes at once
// for every event, so a line's round trip is not stretched to tens of ms.
template <typename Condition> bool runUntil(Condition done, int timeout) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}
