/*
 * Drives a reset pulse through two callbacks and a single-shot timer. start() reads the lines,
 * writes the first phase and returns at once; each timeout then calls next(), which goes from
 * released to asserted, or from asserted to the final release.
 */
#include "resetpulse.h"

std::optional<ResetLines> parseResetLines(const QString& text) {
    if (text == QLatin1String("dtr"))
        return ResetLines::Dtr;
    if (text == QLatin1String("rts"))
        return ResetLines::Rts;
    if (text == QLatin1String("dtr-rts"))
        return ResetLines::DtrRts;
    return std::nullopt;
}

ResetPulse::ResetPulse(ResetLines lines, int milliseconds, Read read, Write write)
    : m_lines(lines), m_read(std::move(read)), m_write(std::move(write)) {
    m_timer.setSingleShot(true);
    // A coarse timer may end a pulse early.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(milliseconds);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { next(); });
}

// The chosen lines set, the others as the opening left them.
ResetPulse::ModemLines ResetPulse::withChosen(bool asserted) const {
    ModemLines state = m_before;
    // Not Rts means Dtr or DtrRts, so both cases set this line.
    if (m_lines != ResetLines::Rts)
        state.dtr = asserted;
    if (m_lines != ResetLines::Dtr)
        state.rts = asserted;
    return state;
}

bool ResetPulse::start() {
    const std::optional<ModemLines> before = m_read();
    if (!before)
        return false;
    m_before = *before;
    const ModemLines released = withChosen(false);
    // Releasing changes something only when a chosen line was asserted: with Dtr chosen and DTR
    // read as on, the two differ and the released phase comes first.
    const bool alreadyAsserted = (released.dtr != m_before.dtr) || (released.rts != m_before.rts);
    m_phase = alreadyAsserted ? Phase::Released : Phase::Asserted;
    if (!m_write(alreadyAsserted ? released : withChosen(true))) {
        m_write(m_before);
        return false;
    }
    m_timer.start();
    return true;
}

void ResetPulse::next() {
    if (m_phase == Phase::Released) {
        m_phase = Phase::Asserted;
        m_write(withChosen(true));
        m_timer.start();
        return;
    }
    // The timer is not started again, so isPulsing() is false from here on.
    m_write(withChosen(false));
}
