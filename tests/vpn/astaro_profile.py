#!/usr/bin/env python3
"""Builds SSL VPN client profiles as an Astaro firewall exports them: a
Perl hash frozen by Storable in native order on a 32-bit machine, byte by
byte (no Debian tool writes this form; a 64-bit perl writes another
header).

    astaro_profile.py OUT key=value ...   value types: s: small scalar
    (default), L: large scalar, u: UTF-8, i: integer, b: small integer
    (key=b:1), @file reads the value from a file (key=L:@ca.pem).
"""
import struct
import sys

HEADER = bytes([0x04, 0x07, 0x04]) + b"1234" + bytes([0x04, 0x04, 0x04, 0x08, 0x03])


def value(kind, data):
    if kind == "L":
        return bytes([1]) + struct.pack("<I", len(data)) + data
    if kind == "i":
        return bytes([6]) + struct.pack("<I", int(data))
    if kind == "b":
        return bytes([8, 128 + int(data)])
    if kind == "u":
        return bytes([23, len(data)]) + data
    return bytes([10, len(data)]) + data


def entry(key, kind, data):
    if isinstance(key, str):
        key = key.encode()
    if isinstance(data, str):
        data = data.encode()
    return value(kind, data) + struct.pack("<I", len(key)) + key


def profile(entries):
    """entries: (key, kind, data) tuples, in file order."""
    body = b"".join(entry(*e) for e in entries)
    return HEADER + struct.pack("<I", len(entries)) + body


def main(argv):
    out, items = argv[1], []
    for arg in argv[2:]:
        key, text = arg.split("=", 1)
        kind = "s"
        if len(text) > 1 and text[1] == ":" and text[0] in "sLuib":
            kind, text = text[0], text[2:]
        data = open(text[1:], "rb").read() if text.startswith("@") else text.encode()
        items.append((key, kind, data))
    with open(out, "wb") as f:
        f.write(profile(items))


if __name__ == "__main__":
    main(sys.argv)
