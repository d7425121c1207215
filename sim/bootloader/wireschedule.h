#pragma once

#include <QByteArray>

#include <deque>
#include <optional>

// One direction of a serial line, 8N1 at `baud`: ten bit times per
// character, one character after another. Bytes are queued with the moment
// they are handed to the line (plus any delay) and become due when their
// last bit has passed. Times are nanoseconds on any monotonic clock; the
// schedule keeps no clock of its own so that it can be checked exactly.
// A baud rate of 0 means an unlimited line: bytes are due once available.
class WireSchedule {
public:
    explicit WireSchedule(int baud = 0) : m_baud(baud) {}

    int baud() const { return m_baud; }
    bool isEmpty() const { return m_chunks.empty(); }

    // Bytes that may not start before `availableNs`; they go out after
    // everything queued earlier.
    void queue(const QByteArray& bytes, qint64 availableNs);
    // The bytes whose transfer has ended by `nowNs`, in order, and the moment
    // the last of them ended (unset when none are due).
    QByteArray takeDue(qint64 nowNs, qint64* lastEndNs = nullptr);
    // When the whole of the oldest queued write will have passed; unset when
    // nothing is queued.
    std::optional<qint64> nextWriteDoneNs() const;
    // When the next character not yet taken will have passed; unset when
    // nothing is queued.
    std::optional<qint64> nextCharacterDoneNs() const;

    // Nanoseconds that `count` characters occupy the line.
    qint64 durationNs(qint64 count) const;

private:
    struct Chunk {
        QByteArray bytes;
        qint64 startNs = 0; // when its first bit goes out
        qsizetype taken = 0;
    };
    qsizetype passedBy(const Chunk& chunk, qint64 nowNs) const;

    int m_baud;
    qint64 m_lineFreeNs = 0; // when the last queued byte will have passed
    std::deque<Chunk> m_chunks;
};
