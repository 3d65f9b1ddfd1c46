#!/usr/bin/python3
"""Firmware images for the upgrader's tests, written independently of the
code under test: a 128-byte header (signature 55 ac dc ac dc 55, image
name, release, build date, upgrade product code big-endian), then the
payload; header bytes 112-127 are the MD5 digest of header bytes 0-111
followed by the payload.

usage: make_image.py PAYLOAD IMAGE
    PAYLOAD  the payload file, or "random:SIZE:SEED" for SIZE bytes of a
             seeded pattern
"""

import hashlib
import random
import struct
import sys

SIGNATURE = bytes([0x55, 0xAC, 0xDC, 0xAC, 0xDC, 0x55])
PRODUCT_CODE = 2000


def payload_bytes(spec):
    if spec.startswith("random:"):
        _, size, seed = spec.split(":")
        return random.Random(int(seed)).randbytes(int(size))
    with open(spec, "rb") as f:
        return f.read()


def image(payload):
    header = bytearray(128)
    header[0:6] = SIGNATURE
    header[8:8 + 32] = b"sim-firmware".ljust(32, b"\0")
    header[40:40 + 16] = b"1.5.5.2".ljust(16, b"\0")
    header[56:64] = b"01022014"
    header[64:68] = struct.pack(">I", PRODUCT_CODE)
    header[112:128] = hashlib.md5(bytes(header[:112]) + payload).digest()
    return bytes(header) + payload


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as f:
        f.write(image(payload_bytes(sys.argv[1])))


if __name__ == "__main__":
    main()
