#pragma once

#include "qtserialportcontrol.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Which modem lines reset the target: many boards reset through the adapter's
// DTR or RTS.
enum class ResetLines { Dtr, Rts, DtrRts };

// "dtr", "rts" or "dtr-rts"; nothing for anything else.
std::optional<ResetLines> parseResetLines(const QString& text);

inline constexpr int DefaultResetMilliseconds = 100;

// One reset pulse: the chosen lines asserted for a while, then released, their
// idle state, whatever the port's opening left them in. A line the opening
// left asserted (Linux asserts DTR and RTS at open) is released for the same
// while first, so that the target sees a whole pulse and not a glitch. The
// lines are reached through two callbacks, the port's in use and a fake's in
// tests.
class ResetPulse {
public:
    using ModemLines = QtSerialPortControl::ModemLines;
    using Read = std::function<std::optional<ModemLines>()>;
    using Write = std::function<bool(const ModemLines&)>;

    ResetPulse(ResetLines lines, int milliseconds, Read read, Write write);

    // False, with nothing changed, when the port has no modem lines.
    bool start();
    bool isPulsing() const { return m_timer.isActive(); }

private:
    enum class Phase { Released, Asserted };
    void next();
    ModemLines withChosen(bool asserted) const;

    ResetLines m_lines;
    Read m_read;
    Write m_write;
    ModemLines m_before;
    Phase m_phase = Phase::Released;
    QTimer m_timer;
};
