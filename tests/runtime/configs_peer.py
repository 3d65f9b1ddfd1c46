#!/usr/bin/env python3
"""Store files built and read with python's own zlib and struct.

  configs_peer.py decode FILE
      checks every byte of FILE and prints one line per record: key TAB value
  configs_peer.py encode FILE plain|compressed KEY=VALUE...
      writes FILE with those records, in that order
"""
import struct
import sys
import zlib

MAGIC = b"\xdc\xba\x22\x88"
RECORD = 236


def crc16(data):
    """CRC-16/MCRF4XX: reflected 0x8408, initial 0xFFFF, no final xor."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def record(key, value):
    key, value = key.encode("latin-1"), value.encode("latin-1")
    assert len(key) <= 32 and len(value) <= 196
    r = key.ljust(33, b"\0") + b" " + b"%04x" % crc16(key + value) + b" " + value
    return r.ljust(RECORD, b"\0")


def decode(path):
    data = open(path, "rb").read()
    if data[:4] == MAGIC:
        (header,) = struct.unpack(">I", data[4:8])
        z = zlib.decompressobj()
        content = z.decompress(data[8:])
        if not z.eof:
            sys.exit("zlib stream does not end")
        if header != zlib.adler32(content):
            sys.exit("header Adler-32 %08x, records %08x" % (header, zlib.adler32(content)))
    else:
        content = data
    if len(content) % RECORD:
        sys.exit("%d bytes are not whole records" % len(content))
    for at in range(0, len(content), RECORD):
        r = content[at:at + RECORD]
        key = r[:33].split(b"\0")[0]
        value = r[39:].split(b"\0")[0]
        if r[33:34] != b" " or r[38:39] != b" " or r[-1] != 0:
            sys.exit("record %d: layout" % (at // RECORD + 1))
        if r[34:38] != b"%04x" % crc16(key + value):
            sys.exit("record %d: CRC %r" % (at // RECORD + 1, r[34:38]))
        if r != record(key.decode("latin-1"), value.decode("latin-1")):
            sys.exit("record %d: padding" % (at // RECORD + 1))
        sys.stdout.buffer.write(key + b"\t" + value + b"\n")


def encode(path, form, pairs):
    content = b"".join(record(*p.split("=", 1)) for p in pairs)
    if form == "compressed":
        content = MAGIC + struct.pack(">I", zlib.adler32(content)) + zlib.compress(content)
    open(path, "wb").write(content)


if __name__ == "__main__":
    assert crc16(b"123456789") == 0x6F91
    if sys.argv[1] == "decode":
        decode(sys.argv[2])
    elif sys.argv[1] == "encode":
        encode(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)
