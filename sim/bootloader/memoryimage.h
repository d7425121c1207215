#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>

// The contents of a target memory as the bootloader has written it: only the
// addresses that some record touched are present.
class MemoryImage {
public:
    void set(std::uint32_t address, std::uint8_t value) { m_bytes[address] = value; }
    void clear() { m_bytes.clear(); }
    bool isEmpty() const { return m_bytes.empty(); }
    std::size_t size() const { return m_bytes.size(); }
    const std::map<std::uint32_t, std::uint8_t>& bytes() const { return m_bytes; }

    // Intel HEX text of the image: 16-byte data records, an extended linear
    // address record wherever the upper 16 bits change, CR LF line ends and
    // the end-of-file record.
    QByteArray toIntelHex() const;
    bool writeIntelHex(const QString& path, QString* error = nullptr) const;

    // The image that an Intel HEX text describes, honouring extended segment
    // and extended linear address records. Lines that are not valid records
    // make it fail, with the line number in `error`.
    static bool fromIntelHex(const QByteArray& text, MemoryImage* image, QString* error = nullptr);

    friend bool operator==(const MemoryImage&, const MemoryImage&) = default;

private:
    std::map<std::uint32_t, std::uint8_t> m_bytes;
};

// One decoded Intel HEX record.
struct HexRecord {
    enum Type : std::uint8_t {
        Data = 0x00,
        EndOfFile = 0x01,
        ExtendedSegmentAddress = 0x02,
        StartSegmentAddress = 0x03,
        ExtendedLinearAddress = 0x04,
        StartLinearAddress = 0x05,
    };
    std::uint8_t type = Data;
    std::uint16_t offset = 0;
    QByteArray data;

    // Decodes ":LLAAAATT<data>CC". Fails, saying why, on a wrong length, a
    // character that is not a hex digit, a bad checksum, an unknown type or
    // an address record of the wrong size.
    static bool parse(const QByteArray& text, HexRecord* record, QString* why = nullptr);
};

// Where the data records of one file land: the base that the extended
// address records set, reset at the start of every file.
class HexAddressing {
public:
    // Applies an address record, or writes a data record into `image`.
    void apply(const HexRecord& record, MemoryImage* image);
    void reset() { m_base = 0; }

private:
    std::uint32_t m_base = 0;
};
