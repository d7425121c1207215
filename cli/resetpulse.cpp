/*
 * Drives a reset through the modem lines: start() reads their state, releases the chosen ones,
 * asserts them and arms a single-shot timer, whose timeout writes the remembered state back. Lines
 * not chosen keep their level throughout.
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
    m_timer.setInterval(milliseconds);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_write(m_before); });
}

bool ResetPulse::start() {
    const std::optional<ModemLines> before = m_read();
    if (!before)
        return false;
    m_before = *before;
    const bool dtr = m_lines != ResetLines::Rts;
    const bool rts = m_lines != ResetLines::Dtr;
    // Lines the opening already asserted are released first, so that the
    // target sees the assertion's edge.
    const ModemLines released{m_before.dtr && !dtr, m_before.rts && !rts};
    // With Dtr chosen and both lines up before, the two writes are {false, true} and {true, true}.
    const ModemLines asserted{m_before.dtr || dtr, m_before.rts || rts};
    if (!m_write(released) || !m_write(asserted)) {
        // The second write may fail after the first took effect, so the old state is put back.
        m_write(m_before);
        return false;
    }
    m_timer.start();
    return true;
}
