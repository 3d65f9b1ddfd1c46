#!/usr/bin/python3
"""The field functions' peers that Debian lacks, written apart from the C++.

  field_peer.py dnp3 CONTROL DEST SRC [USERHEX]
      prints a DNP3 link frame in hex, its CRCs computed bit by bit
  field_peer.py pcap FILE PORT tcp|udp c:HEX|s:HEX ...
      writes a classic pcap of one made-up TCP stream (handshake included)
      or of UDP datagrams between a client and PORT, one packet per
      argument (c: from the client, s: from the server), for tshark
"""
import struct
import sys


def dnp_crc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA6BC if crc & 1 else crc >> 1
    crc = ~crc & 0xFFFF
    return bytes([crc & 0xFF, crc >> 8])


def dnp_frame(control, dest, src, user=b""):
    header = bytes([0x05, 0x64, 5 + len(user), control]) + struct.pack("<HH", dest, src)
    out = header + dnp_crc(header)
    for i in range(0, len(user), 16):
        block = user[i:i + 16]
        out += block + dnp_crc(block)
    return out


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ip_packet(src, dst, proto, payload, ident):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto, 0,
                       bytes(src), bytes(dst))
    head = head[:10] + struct.pack("!H", checksum(head)) + head[12:]
    return head + payload


def write_pcap(path, port, transport, parts):
    client, server = [10, 0, 0, 2], [10, 0, 0, 1]
    cport = 40000
    packets = []
    ident = 1
    if transport == "udp":
        for side, data in parts:
            a, b = (client, server) if side == "c" else (server, client)
            pa, pb = (cport, port) if side == "c" else (port, cport)
            udp = struct.pack("!HHHH", pa, pb, 8 + len(data), 0) + data
            packets.append(ip_packet(a, b, 17, udp, ident))
            ident += 1
    else:
        seq = {"c": 1000, "s": 5000}

        def segment(side, flags, data):
            nonlocal ident
            a, b = (client, server) if side == "c" else (server, client)
            pa, pb = (cport, port) if side == "c" else (port, cport)
            other = "s" if side == "c" else "c"
            tcp = struct.pack("!HHIIBBHHH", pa, pb, seq[side], seq[other] if flags & 0x10 else 0,
                              5 << 4, flags, 65535, 0, 0) + data
            packets.append(ip_packet(a, b, 6, tcp, ident))
            ident += 1

        segment("c", 0x02, b"")
        seq["c"] += 1
        segment("s", 0x12, b"")
        seq["s"] += 1
        segment("c", 0x10, b"")
        for side, data in parts:
            segment(side, 0x18, data)
            seq[side] += len(data)
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228))
        for n, p in enumerate(packets):
            f.write(struct.pack("<IIII", n, 0, len(p), len(p)) + p)


def main(argv):
    if argv[1] == "dnp3":
        user = bytes.fromhex(argv[5]) if len(argv) > 5 else b""
        print(dnp_frame(int(argv[2], 0), int(argv[3], 0), int(argv[4], 0), user).hex())
    elif argv[1] == "pcap":
        parts = [(a[0], bytes.fromhex(a[2:])) for a in argv[5:]]
        write_pcap(argv[2], int(argv[3]), argv[4], parts)


if __name__ == "__main__":
    main(sys.argv)
