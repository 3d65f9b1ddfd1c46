#!/usr/bin/env python3
"""Writes a binary as Intel HEX: write_hex.py BINARY ADDRESS HEXFILE [BYTES_PER_RECORD]"""
import sys


def record(address, rtype, data):
    fields = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, rtype]) + data
    checksum = -sum(fields) & 0xFF
    return ":" + fields.hex().upper() + "%02X" % checksum


def main():
    binary, address, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    width = int(sys.argv[4]) if len(sys.argv) > 4 else 16
    data = open(binary, "rb").read()
    lines = [record(address + i, 0, data[i:i + width]) for i in range(0, len(data), width)]
    lines.append(record(0, 1, b""))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


main()
