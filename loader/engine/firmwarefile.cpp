/*
 * Reads a file in chunks and cuts it into lines; every read goes through fill(), which refills the
 * buffer once m_pos reaches its end. AtEnd() and ReadLine() share that buffer, and m_failed keeps
 * a failed read apart from the true end. At the end ReadLine() yields an empty line, so callers
 * must ask AtEnd() first.
 */
#include "firmwarefile.h"

namespace {
constexpr qint64 ChunkSize = 64 * 1024;
}

bool FirmwareFile::Open(const QString& path) {
    Close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = m_file.errorString();
        return false;
    }
    rewind();
    return true;
}

void FirmwareFile::Close() {
    if (m_file.isOpen())
        m_file.close();
    m_buffer.clear();
    m_pos = 0;
    m_failed = false;
}

void FirmwareFile::rewind() {
    m_buffer.clear();
    m_pos = 0;
    m_failed = false;
    m_error.clear();
    if (!m_file.seek(0)) {
        m_failed = true;
        m_error = m_file.errorString();
    }
}

bool FirmwareFile::fill() {
    if (m_failed)
        return false;
    if (m_pos < m_buffer.size())
        return true;
    m_buffer.resize(ChunkSize);
    m_pos = 0;
    const qint64 got = m_file.read(m_buffer.data(), ChunkSize);
    if (got < 0) {
        m_buffer.clear();
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    // Shrinking to what was read keeps stale bytes out of the lines; zero bytes read means the end
    // of the file.
    m_buffer.resize(got);
    return got > 0;
}

bool FirmwareFile::AtEnd() {
    if (!m_file.isOpen())
        return true;
    if (m_failed)
        return false;
    return !fill() && !m_failed;
}

std::optional<QByteArray> FirmwareFile::ReadLine() {
    QByteArray line;
    while (fill()) {
        const char* begin = m_buffer.constData() + m_pos;
        const qsizetype available = m_buffer.size() - m_pos;
        qsizetype length = 0;
        while (length < available && begin[length] != '\r' && begin[length] != '\n')
            ++length;
        line.append(begin, length);
        m_pos += length;
        if (length == available)
            continue; // the line goes on in the next chunk
        // Copied out first, because the fill() below may replace the buffer it came from.
        const char terminator = m_buffer[m_pos++];
        // CR LF is one terminator, even when the chunk ends between the two.
        if (terminator == '\r' && fill() && m_buffer[m_pos] == '\n')
            ++m_pos;
        break;
    }
    if (m_failed)
        return std::nullopt;
    return line;
}

std::optional<qint64> FirmwareFile::CountLines() {
    qint64 lines = 0;
    while (!AtEnd()) {
        if (!ReadLine())
            return std::nullopt;
        ++lines;
    }
    rewind();
    // rewind() has cleared m_failed, so this catches a failed seek.
    if (m_failed)
        return std::nullopt;
    return lines - 1;
}
