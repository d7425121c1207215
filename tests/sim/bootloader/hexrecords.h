#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

// Builds Intel HEX record text for the tests, with a correct checksum unless
// `checksumDelta` spoils it.
inline QByteArray hexRecord(std::uint8_t type, std::uint16_t offset, const QByteArray& data,
                            int checksumDelta = 0) {
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(offset >> 8));
    raw.append(char(offset & 0xFF));
    raw.append(char(type));
    raw.append(data);
    int sum = 0;
    for (char c : raw)
        sum += std::uint8_t(c);
    raw.append(char((-sum + checksumDelta) & 0xFF));
    return ':' + raw.toHex().toUpper();
}

inline QByteArray dataRecord(std::uint16_t offset, const QByteArray& data) {
    return hexRecord(0x00, offset, data);
}

inline QByteArray endOfFileRecord() {
    return hexRecord(0x01, 0, {});
}
