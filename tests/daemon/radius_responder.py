#!/usr/bin/python3
"""A RADIUS server that answers every Access-Request in one chosen, mostly
malformed, way.  Usage: radius_responder.py PORT MODE SECRET_FILE LOG_FILE.
Each request received adds a line to LOG_FILE (its hex)."""
import hashlib
import hmac
import socket
import struct
import sys

port, mode, secret_file, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
secret = open(secret_file, 'rb').read()


def attr(t, v):
    return bytes([t, len(v) + 2]) + v


def answer(request, code, attrs, length=None, ma='good', auth='good'):
    ident, req_auth = request[1], request[4:20]
    body = attrs
    if ma != 'none':
        body = attr(80, bytes(16)) + attrs
    size = 20 + len(body)
    packet = bytearray(struct.pack('!BBH', code, ident, size) + req_auth + body)
    if ma != 'none':
        mac = hmac.new(secret, bytes(packet), hashlib.md5).digest()
        if ma == 'bad':
            mac = bytes(b ^ 0x55 for b in mac)
        packet[22:38] = mac
    digest = hashlib.md5(bytes(packet) + secret).digest()
    if auth == 'bad':
        digest = bytes(b ^ 0x01 for b in digest)
    packet[4:20] = digest
    if length is not None:
        packet[2:4] = struct.pack('!H', length)
    return bytes(packet)


def reply(request):
    st6 = attr(6, struct.pack('!I', 6))
    return {
        'accept6': lambda: answer(request, 2, st6),
        'no-ma': lambda: answer(request, 2, st6, ma='none'),
        'wrong-auth': lambda: answer(request, 2, st6, auth='bad'),
        'wrong-ma': lambda: answer(request, 2, st6, ma='bad'),
        'bad-length': lambda: answer(request, 2, st6, length=30),
        'challenge': lambda: answer(request, 11, attr(24, b'state')),
        'attr-len0': lambda: answer(request, 2, st6 + bytes([18, 0]) + b'xyz'),
        'attr-len1': lambda: answer(request, 2, st6 + bytes([18, 1]) + b'xyz'),
        'attr-past-end': lambda: answer(request, 2, st6 + bytes([18, 40]) + b'xyz'),
        'vendor-overrun': lambda: answer(
            request, 2, st6 + attr(26, struct.pack('!I', 9) + bytes([1, 30]) + b'abc')),
        'usr-short': lambda: answer(request, 2, st6 + attr(26, struct.pack('!I', 429) + b'ab')),
        'reject': lambda: answer(request, 3, b''),
    }[mode]()


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(('127.0.0.1', port))
with open(log_file + '.ready', 'w') as f:
    f.write('ready\n')
while True:
    data, peer = sock.recvfrom(4096)
    with open(log_file, 'a') as f:
        f.write(data.hex() + '\n')
    sock.sendto(reply(data), peer)
