#!/usr/bin/env python3
"""Writes blink.hex and blink.eep, the example files for Flashmere.

The data is made-up test content, not machine code for any real device:
a counting pattern with a text in the middle, so that a wrong, missing or
shifted byte shows up when an image is compared with the file.
"""
from pathlib import Path


def record(rtype, offset, data):
    raw = bytes([len(data), offset >> 8, offset & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(raw)) & 0xFF
    return ":" + (raw + bytes([checksum])).hex().upper() + "\r\n"


def intel_hex(data, base=0, width=16):
    lines = [record(0x04, 0, [base >> 24, (base >> 16) & 0xFF])] if base >> 16 else []
    for start in range(0, len(data), width):
        lines.append(record(0x00, (base + start) & 0xFFFF, data[start:start + width]))
    lines.append(record(0x01, 0, []))
    return "".join(lines)


def main():
    here = Path(__file__).resolve().parent
    text = b"Flashmere example: blink the LED every 500 ms. "
    flash = bytes((i * 7 + 3) & 0xFF for i in range(128)) + text
    flash += bytes((0xFF - i) & 0xFF for i in range(320 - len(flash)))
    eeprom = bytes([0x01, 0xF4]) + b"BLINK" + bytes(range(25))
    (here / "blink.hex").write_bytes(intel_hex(flash).encode("ascii"))
    (here / "blink.eep").write_bytes(intel_hex(eeprom).encode("ascii"))


if __name__ == "__main__":
    main()
