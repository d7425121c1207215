// A row of tests/twins/lost-device.txt played on a real pseudo-terminal, for
// the console's and the loader's port tests alike: each side opens its own
// port on device() and judges what it reported.
#pragma once

#include "common/pseudoterminal.h"
#include "secondreader.h"
#include "twintable.h"

#include <QTest>

#include <functional>
#include <memory>

class LostDeviceScene {
public:
    explicit LostDeviceScene(const TwinRow& row) : m_row(row) {}

    // Opens the terminal and, where the row has one, a second reader of it;
    // false where either cannot be opened.
    bool open() {
        if (!m_terminal.open())
            return false;
        if (m_row["happens"] == QLatin1String("second reader")) {
            m_other = std::make_unique<SecondReader>(m_terminal.devicePath());
            return m_other->isOpen();
        }
        return true;
    }

    QString device() const { return m_terminal.devicePath(); }

    // Makes the row happen with the port open: the far end sends `bytes`
    // until the second reader has taken some of them, or the far end closes
    // and `lost` must come true. False where neither came.
    bool happen(const QByteArray& bytes, const std::function<bool()>& lost) {
        if (m_other) {
            for (int i = 0; i < 20; ++i) {
                m_terminal.write(bytes);
                QTest::qWait(10);
            }
            if (!QTest::qWaitFor([this] { return !m_other->taken.isEmpty(); }))
                return false;
            QTest::qWait(50); // time for a loss the port should not report
            return true;
        }
        m_terminal.close();
        return QTest::qWaitFor(lost);
    }

private:
    TwinRow m_row;
    PseudoTerminal m_terminal;
    std::unique_ptr<SecondReader> m_other;
};
