#!/usr/bin/env python3
"""Builds the malformed archives the extractor tests unpack: untar_archives.py KIND OUT."""
import io
import sys
import tarfile


def add_file(tar, name, data=b""):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(data))


def add_link(tar, name, target, kind):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    tar.addfile(info)


def build(kind, out):
    buf = io.BytesIO()
    fmt = tarfile.PAX_FORMAT if kind == "types" else tarfile.USTAR_FORMAT
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        if kind == "checksum":
            for name in ("a", "b", "c"):
                add_file(tar, name, name.upper().encode())
        elif kind == "escape":
            for name in ("link/evil", "lf", "../up", "/abs", "d/../../x", "ok"):
                add_file(tar, name, b"bad" if name != "ok" else b"good")
        elif kind == "types":
            add_link(tar, "sl", "/tmp/outside/file", tarfile.SYMTYPE)
            add_file(tar, "ok", b"good")
            add_link(tar, "hl", "ok", tarfile.LNKTYPE)
            fifo = tarfile.TarInfo("ff")
            fifo.type = tarfile.FIFOTYPE
            tar.addfile(fifo)
            tar.pax_headers = {"comment": "x" * 1500}
            info = tarfile.TarInfo("after")
            info.pax_headers = {"comment": "y" * 700}
            data = b"z" * 1000
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        elif kind == "path":
            add_file(tar, "f", b"file")
            add_file(tar, "f/x", b"under a file")
            add_file(tar, "empty")
            add_file(tar, "d/big", bytes(range(256)) * 8)
    raw = bytearray(buf.getvalue())
    if kind == "checksum":
        header = 1024   # a's header and its one data block come first
        value = int(raw[header + 148:header + 154], 8) + 1
        raw[header + 148:header + 156] = b"%06o\0 " % value
    with open(out, "wb") as f:
        f.write(raw)


if __name__ == "__main__":
    build(sys.argv[1], sys.argv[2])
