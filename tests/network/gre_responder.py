#!/usr/bin/python3
# A GRE endpoint standing in for the far end of a tunnel, since no GRE
# device can exist here: a raw protocol-47 socket with IP_HDRINCL on its
# own address R, talking to the unit's address L.
#
#   gre_responder.py R L CONTROL LOG
#
# It decapsulates the unit's keepalives and sends their inner 24 bytes
# back (mode "reflect"), or stays silent (mode "silent").  Datagrams on
# the UNIX socket CONTROL change the mode or make it send: "reflect",
# "silent", "keepalive" (its own 48-byte keepalive), "data" (a GRE data
# packet of type 0x0800 carrying an ICMP echo).  Every packet it
# receives or sends is a line "rx HEX" or "tx HEX" in LOG.
import os
import select
import socket
import struct
import sys


def checksum(data):
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


def ip_header(length, source, destination, protocol=47):
    h = struct.pack('!BBHHHBBH4s4s', 0x45, 0, length, 0, 0, 255, protocol, 0,
                    socket.inet_aton(source), socket.inet_aton(destination))
    return h[:10] + struct.pack('!H', checksum(h)) + h[12:]


def keepalive(local, remote):
    inner = ip_header(24, remote, local) + struct.pack('!HH', 0, 0)
    return ip_header(48, local, remote) + struct.pack('!HH', 0, 0x0800) + inner


def data_packet(local, remote):
    echo = struct.pack('!BBHHH', 8, 0, 0, 0x4752, 1)
    echo = echo[:2] + struct.pack('!H', checksum(echo)) + echo[4:]
    inner = ip_header(20 + len(echo), '10.47.0.2', '10.47.0.1', protocol=1) + echo
    return (ip_header(24 + len(inner), local, remote) + struct.pack('!HH', 0, 0x0800) +
            inner)


def main():
    own, unit, control_path, log_path = sys.argv[1:5]
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
    raw.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    raw.bind((own, 0))
    if os.path.exists(control_path):
        os.unlink(control_path)
    control = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    control.bind(control_path)
    mode = 'reflect'
    log = open(log_path, 'a', buffering=1)

    def send(packet):
        raw.sendto(packet, (unit, 0))
        log.write('tx %s\n' % packet.hex())

    log.write('ready\n')
    while True:
        ready, _, _ = select.select([raw, control], [], [])
        if control in ready:
            command = control.recv(64).decode().strip()
            if command in ('reflect', 'silent'):
                mode = command
            elif command == 'keepalive':
                send(keepalive(own, unit))
            elif command == 'data':
                send(data_packet(own, unit))
            log.write('control %s\n' % command)
        if raw in ready:
            packet = raw.recv(2048)
            if socket.inet_ntoa(packet[12:16]) != unit:
                continue
            log.write('rx %s\n' % packet.hex())
            inner_type = struct.unpack('!H', packet[22:24])[0]
            if mode == 'reflect' and inner_type == 0x0800 and len(packet) == 48:
                send(packet[24:])


if __name__ == "__main__":
    main()
