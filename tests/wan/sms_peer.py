#!/usr/bin/python3
"""An independent peer for the SMS tests.

  sms_peer.py random COUNT SEED
      builds COUNT random delivered and submitted messages (3GPP TS 23.040,
      7-bit texts from the whole alphabet, extension characters included,
      8-bit data, international, national and alphanumeric addresses) and
      prints one line per message, tab-separated:
      PDU-hex  originator  time-stamp  text-hex
      where the text is UTF-8 for 7-bit messages, the data bytes for 8-bit
      ones, and the time stamp is empty for a submitted message.
  sms_peer.py tshark FILE
      FILE holds lines "deliver|submit TPDU-hex"; writes them into a pcapng
      file on a user link type mapped to tshark's GSM SMS dissector (the
      direction in each packet's flags), runs tshark and prints one line per
      frame, tab-separated:
      message-type  address  coding-scheme  alphabet  text-as-UTF-8-hex
      body-hex  time-stamp
      alphabet is gsm7, 8bit, ucs2 or reserved, as tshark reads the coding
      scheme; the time stamp is "yy/mm/dd,hh:mm:ss +q" (or "-q", the zone
      in quarters of an hour), empty for a submitted message.
"""
import random
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# 3GPP TS 23.038, in code order; 0x1B (the escape) has no character here.
DEFAULT = ("@£$¥èéùìòç\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
           "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
EXTENSION = {'\f': 0x0A, '^': 0x14, '{': 0x28, '}': 0x29, '\\': 0x2F, '[': 0x3C,
             '~': 0x3D, ']': 0x3E, '|': 0x40, '€': 0x65}
assert len(DEFAULT) == 128


def septets(text):
    out = []
    for ch in text:
        if ch in EXTENSION:
            out += [0x1B, EXTENSION[ch]]
        else:
            code = DEFAULT.index(ch)
            assert code != 0x1B
            out.append(code)
    return out


def pack(codes):
    value, bits = 0, 0
    for i, c in enumerate(codes):
        value |= c << (7 * i)
        bits += 7
    return value.to_bytes((bits + 7) // 8, 'little') if codes else b''


def address(text, type_of_address):
    if (type_of_address >> 4) & 7 == 5:
        codes = septets(text)
        digits = (len(codes) * 7 + 3) // 4   # the semi-octets that hold bits
        return bytes([digits, type_of_address]) + pack(codes)
    digits = text.lstrip('+')
    nibbles = ['0123456789*#abc'.index(d) for d in digits]
    if len(nibbles) % 2:
        nibbles.append(0xF)
    body = bytes(nibbles[i] | nibbles[i + 1] << 4 for i in range(0, len(nibbles), 2))
    return bytes([len(digits), type_of_address]) + body


def swapped(n):
    return (n % 10) << 4 | n // 10


def time_stamp(y, mo, d, h, mi, s, quarters):
    zone = swapped(abs(quarters)) | (0x08 if quarters < 0 else 0)
    return bytes([swapped(y), swapped(mo), swapped(d), swapped(h), swapped(mi),
                  swapped(s), zone])


def shown_time(y, mo, d, h, mi, s, quarters):
    # the parser's form: digits as stored, the sign bit left in the first
    # digit of the zone
    zone = abs(quarters)
    first = zone // 10 + (8 if quarters < 0 else 0)
    return '%02d/%02d/%02d,%02d:%02d:%02d+%s%d' % (y, mo, d, h, mi, s,
                                                    chr(ord('0') + first), zone % 10)


def random_text(rng, n):
    alphabet = [c for c in DEFAULT if c != '\x1b'] + list(EXTENSION)
    return ''.join(rng.choice(alphabet) for _ in range(n))


def random_message(rng):
    kind = rng.choice(['international', 'national', 'alphanumeric'])
    if kind == 'international':
        digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 15)))
        shown, addr = '+' + digits, address(digits, 0x91)
    elif kind == 'national':
        digits = ''.join(rng.choice('0123456789*#abc') for _ in range(rng.randint(0, 12)))
        shown, addr = digits, address(digits, 0x81)
    else:
        name = ''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ')
                       for _ in range(rng.randint(1, 11)))
        shown, addr = name, address(name, 0xD0)
    eight_bit = rng.random() < 0.2
    if eight_bit:
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 140)))
        text, dcs = data, rng.choice([0x04, 0xF4])
        ud = bytes([len(data)]) + data
    else:
        chars = random_text(rng, rng.randint(0, 60))
        codes = septets(chars)
        text, dcs = chars.encode('utf-8'), rng.choice([0x00, 0x0C, 0xF0])
        ud = bytes([len(codes)]) + pack(codes)
    centre = rng.choice([b'\x00', b'\x07\x91\x13\x26\x04\x00\x00\xf0'])
    if rng.random() < 0.6:
        when = (rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                rng.randint(0, 59), rng.randint(0, 59), rng.randint(-48, 56))
        pdu = centre + bytes([0x04]) + addr + bytes([0, dcs]) + time_stamp(*when) + ud
        stamp = shown_time(*when)
    else:
        vpf = rng.randint(0, 3)
        # enhanced: single shot, relative, one octet, then the rest unused
        validity = {0: b'', 2: b'\xa7', 1: bytes([0x42, 0xa7, 0, 0, 0, 0, 0]),
                    3: time_stamp(24, 1, 2, 3, 4, 5, 8)}[vpf]
        pdu = centre + bytes([0x01 | vpf << 3, rng.randrange(256)]) + addr + \
            bytes([0, dcs]) + validity + ud
        stamp = ''
    return pdu.hex().upper(), shown, stamp, text.hex()


def random_messages(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        print('\t'.join(random_message(rng)))


def pcapng(frames, path):
    def block(kind, body):
        body += b'\0' * (-len(body) % 4)
        return struct.pack('<II', kind, len(body) + 12) + body + struct.pack('<I', len(body) + 12)
    user_link_type_0 = 147
    inbound, outbound = 1, 2
    with open(path, 'wb') as f:
        f.write(block(0x0A0D0D0A, struct.pack('<IHHq', 0x1A2B3C4D, 1, 0, -1)))
        f.write(block(1, struct.pack('<HHI', user_link_type_0, 0, 65535)))
        for direction, data in frames:
            flags = struct.pack('<HHI', 2, 4, inbound if direction == 'submit' else outbound)
            body = struct.pack('<IIIII', 0, 0, 0, len(data), len(data)) + data
            body += b'\0' * (-len(data) % 4) + flags + struct.pack('<HH', 0, 0)
            f.write(block(6, body))


def tshark(listing):
    frames = []
    with open(listing) as f:
        for line in f:
            if line.strip():
                direction, tpdu = line.split()
                frames.append((direction, bytes.fromhex(tpdu)))
    with tempfile.NamedTemporaryFile(suffix='.pcapng') as capture:
        pcapng(frames, capture.name)
        pdml = subprocess.run(
            ['tshark', '-r', capture.name, '-T', 'pdml', '-o',
             'uat:user_dlts:"User 0 (DLT=147)","gsm_sms","0","","0",""'],
            check=True, capture_output=True).stdout
    for packet in ET.fromstring(pdml).iter('packet'):
        fields = {}
        for field in packet.iter('field'):
            fields.setdefault(field.get('name'), field)
        def value(name):
            f = fields.get(name)
            return f.get('show') if f is not None else ''
        address = value('gsm_sms.tp-oa') or value('gsm_sms.tp-da')
        text = value('gsm_sms.sms_text').encode('utf-8').hex()
        body = fields['gsm_sms.sms_body'].get('value') if 'gsm_sms.sms_body' in fields else ''
        if 'gsm_sms.gsm_7_bit_default_alphabet' in fields:
            alphabet = 'gsm7'
        elif 'gsm_sms.dcs.character_set' in fields:
            alphabet = {'0x00': 'gsm7', '0x01': '8bit', '0x02': 'ucs2'}.get(
                value('gsm_sms.dcs.character_set'), 'reserved')
        else:
            alphabet = '8bit' if value('gsm_sms.dcs.message_coding') == '1' else 'gsm7'
        stamp = ''
        if 'gsm_sms.scts.year' in fields:
            parts = [int(value('gsm_sms.scts.' + n))
                     for n in ('year', 'month', 'day', 'hour', 'minutes', 'seconds')]
            zone = fields['gsm_sms.scts.timezone']
            sign = '-' if 'GMT -' in zone.get('showname', '') else '+'
            stamp = '%02d/%02d/%02d,%02d:%02d:%02d' % tuple(parts) + ' ' + sign + zone.get('show')
        print('\t'.join([value('gsm_sms.tp-mti'), address, value('gsm_sms.tp-dcs'), alphabet,
                         text, body, stamp]))


if __name__ == '__main__':
    if sys.argv[1] == 'random':
        random_messages(int(sys.argv[2]), int(sys.argv[3]))
    elif sys.argv[1] == 'tshark':
        tshark(sys.argv[2])
    else:
        sys.exit('usage: sms_peer.py random COUNT SEED | tshark FILE')
