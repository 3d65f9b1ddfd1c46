#!/usr/bin/python3
"""The TCP segments of one port on the loopback, written to a pcap file for
tshark to decode.  Unlike a live capture of tshark's, which hands packets
over in blocks and loses the last one when stopped early, it keeps every
segment that arrives after it printed "capturing"; SIGINT ends it once the
segments already queued are written.

usage: lo_capture.py PORT FILE
"""

import select
import signal
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
IPPROTO_TCP = 6
PACKET_OUTGOING = 4       # the loopback shows each packet once going out, once coming in
LINKTYPE_ETHERNET = 1
SNAPLEN = 65535
QUEUE_BYTES = 1 << 22     # room for what arrives while a write goes on
LOOK_S = 0.1              # between two looks at the stop request


def tcp_ports(frame):
    """(source, destination) of an IPv4 TCP frame, or None."""
    if len(frame) < 14 + 20 or struct.unpack_from("!H", frame, 12)[0] != ETH_P_IP:
        return None
    header = (frame[14] & 0x0F) * 4
    if frame[14 + 9] != IPPROTO_TCP or len(frame) < 14 + header + 4:
        return None
    return struct.unpack_from("!HH", frame, 14 + header)


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, QUEUE_BYTES)
    s.bind(("lo", 0))
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, SNAPLEN, LINKTYPE_ETHERNET))
        print("capturing", flush=True)
        while True:
            if not select.select([s], [], [], 0 if stopping else LOOK_S)[0]:
                if stopping:
                    break          # all that came before the stop is written
                continue
            frame, address = s.recvfrom(SNAPLEN)
            ports = tcp_ports(frame)
            if address[2] == PACKET_OUTGOING or not ports or port not in ports:
                continue
            now = time.time()
            out.write(struct.pack("<IIII", int(now), int(now % 1 * 1e6), len(frame), len(frame)))
            out.write(frame)


if __name__ == "__main__":
    main()
