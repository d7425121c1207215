/*
 * Queued writes become chunks laid end to end in time, and takeDue hands over the characters that
 * have passed by the caller's clock reading. The two next-moment methods tell the caller when to
 * ask again. A chunk leaves the queue once fully taken, so the front one always has bytes left.
 */
#include "bootloader/wireschedule.h"

#include <algorithm>

namespace {
constexpr qint64 bitsPerCharacter = 10; // start, 8 data, stop
constexpr qint64 nsPerSecond = 1'000'000'000;
} // namespace

qint64 WireSchedule::durationNs(qint64 count) const {
    if (m_baud <= 0)
        return 0;
    // Rounded up so that passedBy, which rounds down, counts the character at this very moment: at
    // 115200 baud one character lasts 86806 ns, and at 86805 ns passedBy still gives 0.
    return (count * bitsPerCharacter * nsPerSecond + m_baud - 1) / m_baud;
}

void WireSchedule::queue(const QByteArray& bytes, qint64 availableNs) {
    if (bytes.isEmpty())
        return;
    // A write handed over while the line is busy starts when the earlier ones end.
    const qint64 start = std::max(availableNs, m_lineFreeNs);
    m_chunks.push_back({bytes, start, 0});
    m_lineFreeNs = start + durationNs(bytes.size());
}

qsizetype WireSchedule::passedBy(const Chunk& chunk, qint64 nowNs) const {
    if (nowNs < chunk.startNs)
        return 0;
    if (m_baud <= 0)
        return chunk.bytes.size();
    const qint64 passed = (nowNs - chunk.startNs) * m_baud / (bitsPerCharacter * nsPerSecond);
    return qsizetype(std::min<qint64>(passed, chunk.bytes.size()));
}

QByteArray WireSchedule::takeDue(qint64 nowNs, qint64* lastEndNs) {
    QByteArray due;
    while (!m_chunks.empty()) {
        Chunk& chunk = m_chunks.front();
        const qsizetype passed = passedBy(chunk, nowNs);
        if (passed > chunk.taken) {
            due.append(chunk.bytes.mid(chunk.taken, passed - chunk.taken));
            chunk.taken = passed;
            if (lastEndNs)
                *lastEndNs = chunk.startNs + durationNs(passed);
        }
        if (chunk.taken < chunk.bytes.size())
            break;
        m_chunks.pop_front();
    }
    return due;
}

std::optional<qint64> WireSchedule::nextWriteDoneNs() const {
    if (m_chunks.empty())
        return std::nullopt;
    const Chunk& chunk = m_chunks.front();
    return chunk.startNs + durationNs(chunk.bytes.size());
}

std::optional<qint64> WireSchedule::nextCharacterDoneNs() const {
    if (m_chunks.empty())
        return std::nullopt;
    const Chunk& chunk = m_chunks.front();
    return chunk.startNs + durationNs(chunk.taken + 1);
}
