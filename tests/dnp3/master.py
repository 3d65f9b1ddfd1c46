#!/usr/bin/python3
"""A DNP3 master for tests, written from the protocol: its own CRC, link
frames, transport segments and application fragments, nothing shared with
the firmware's C++.

    master.py [--udp] [--bind ADDR] [--listen] [--outstation N] [--master N]
              HOST PORT STEP...

Steps (one JSON line is printed per step):
    reset                 RESET LINK STATES, waits for the ACK
    class0 / class1 / class123
                          READ of class 0 (g60v1) or class 1 (g60v2) or all
                          event classes; prints the objects of the response
    confirm               CONFIRM of the last response (solicited)
    unsol:SECONDS         the next unsolicited response (each is confirmed as it
                          comes, whatever the step)
    event:INDEX:VALUE:SECONDS
                          the first unsolicited response with a binary input
                          event (g2) of INDEX at VALUE; others are passed over
    drop                  forgets the unsolicited responses kept so far
    select:INDEX:CODE     SELECT of one g12v1 control (CODE 3 latch on, 4 off)
    operate:INDEX:CODE    OPERATE of the same
    time:MS               WRITE of g50v1 (milliseconds since 1970)
    link:SECONDS          answers the link layer (link status, ACKs) for a while
    silent:SECONDS        reads and answers nothing for a while
    send:HEX              sends raw bytes
    udp-class0            a class-0 READ as unconfirmed data in one datagram
                          from this master's address to HOST:PORT
    frames:SECONDS        counts the whole frames that arrive, answering none
    close                 closes the connection
With --listen the master listens on HOST:PORT and takes the first
connection the outstation makes to it.
"""
import json
import select
import socket
import sys
import time

ANSWER_S = 120          # a wait for the outstation's answer (or its connection): longer is a hang


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA6BC if crc & 1 else crc >> 1
    crc = ~crc & 0xFFFF
    return bytes([crc & 0xFF, crc >> 8])


def frame(control, dest, src, user=b""):
    header = bytes([0x05, 0x64, 5 + len(user), control, dest & 0xFF, dest >> 8,
                    src & 0xFF, src >> 8])
    out = header + crc16(header)
    for i in range(0, len(user), 16):
        block = user[i:i + 16]
        out += block + crc16(block)
    return out


# object sizes by (group, variation)
SIZES = {(1, 2): 1, (2, 1): 1, (2, 2): 7, (2, 3): 3, (10, 2): 1, (11, 1): 1, (11, 2): 7,
         (12, 1): 11, (30, 1): 5, (30, 2): 3, (30, 3): 4, (30, 4): 2, (30, 5): 5,
         (32, 1): 5, (32, 2): 3, (32, 3): 11, (32, 4): 9, (32, 5): 5, (50, 1): 6,
         (51, 1): 6, (51, 2): 6, (52, 2): 2}


def value_of(group, variation, raw):
    if group in (1, 2, 10, 11):
        return 1 if raw[0] & 0x80 else 0
    if (group, variation) in ((30, 1), (32, 1), (32, 3)):
        return int.from_bytes(raw[1:5], "little", signed=True)
    if (group, variation) in ((30, 2), (32, 2), (32, 4)):
        return int.from_bytes(raw[1:3], "little", signed=True)
    if (group, variation) == (30, 3):
        return int.from_bytes(raw[0:4], "little", signed=True)
    return raw.hex()


def parse_objects(data):
    """[(group, variation, index, value)] of a response's object area."""
    objects = []
    i = 0
    while i + 3 <= len(data):
        group, variation, qualifier = data[i], data[i + 1], data[i + 2]
        i += 3
        size = SIZES.get((group, variation))
        prefix = {0x1: 1, 0x2: 2}.get(qualifier >> 4, 0)
        code = qualifier & 0x0F
        if code in (0, 1):
            width = 1 if code == 0 else 2
            start = int.from_bytes(data[i:i + width], "little")
            stop = int.from_bytes(data[i + width:i + 2 * width], "little")
            i += 2 * width
            indexes = list(range(start, stop + 1))
        elif code in (7, 8):
            width = 1 if code == 7 else 2
            count = int.from_bytes(data[i:i + width], "little")
            i += width
            indexes = [None] * count
        else:
            raise ValueError("qualifier %02x" % qualifier)
        if group == 1 and variation == 1:
            for n, index in enumerate(indexes):
                bit = (data[i + n // 8] >> (n % 8)) & 1
                objects.append((group, variation, index, bit))
            i += (len(indexes) + 7) // 8
            continue
        if size is None:
            raise ValueError("g%dv%d" % (group, variation))
        for index in indexes:
            if prefix:
                index = int.from_bytes(data[i:i + prefix], "little")
                i += prefix
            raw = data[i:i + size]
            i += size
            objects.append((group, variation, index, value_of(group, variation, raw)))
    return objects


class Master:
    def __init__(self, sock, udp, peer, outstation, master):
        self.sock = sock
        self.udp = udp
        self.peer = peer
        self.outstation = outstation
        self.master = master
        self.fcb = True
        self.app_seq = 0
        self.transport_seq = 0
        self.buffer = b""
        self.segments = b""
        self.last_response = None
        self.unsolicited = []   # confirmed as they came, kept for "unsol"
        self.arrived = []       # fragments that came while a link answer was awaited

    # ---- bytes
    def send(self, data):
        if self.udp:
            self.sock.sendto(data, self.peer)
        else:
            self.sock.sendall(data)

    def fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.sock], [], [], left)
        if not ready:
            return False
        data = self.sock.recv(4096)
        if not data:
            raise EOFError("connection closed")
        self.buffer += data
        return True

    def next_frame(self, deadline):
        """One whole frame, checked: (control, dest, src, user data)."""
        while True:
            while len(self.buffer) >= 2 and self.buffer[:2] != b"\x05\x64":
                self.buffer = self.buffer[1:]
            if len(self.buffer) >= 10:
                length = self.buffer[2]
                user = length - 5
                total = 10 + user + 2 * ((user + 15) // 16)
                if len(self.buffer) >= total:
                    raw, self.buffer = self.buffer[:total], self.buffer[total:]
                    if crc16(raw[:8]) != raw[8:10]:
                        raise ValueError("bad header CRC")
                    data = b""
                    pos = 10
                    while pos < total:
                        block = raw[pos:min(pos + 16, total - 2)]
                        if crc16(block) != raw[pos + len(block):pos + len(block) + 2]:
                            raise ValueError("bad block CRC")
                        data += block
                        pos += len(block) + 2
                    return raw[3], raw[4] | raw[5] << 8, raw[6] | raw[7] << 8, data
            if not self.fill(deadline):
                return None

    def answer_link(self, control):
        """Answers a primary frame of the outstation; True when it carried data."""
        function = control & 0x0F
        if function in (0, 2, 3):           # reset, test, confirmed data: ACK
            self.send(frame(0x00, self.outstation, self.master))
        elif function == 9:                 # request link status
            self.send(frame(0x0B, self.outstation, self.master))
        return function in (3, 4)

    def next_fragment(self, deadline, solicited=True):
        """The next response; unsolicited ones are confirmed at once and
        kept (or answered when `solicited` is False)."""
        while True:
            fragment = self.next_any_fragment(deadline)
            if fragment is None or len(fragment) < 2:
                return fragment
            if fragment[1] != 130:
                return fragment
            self.confirm(fragment, unsolicited=True)
            if not solicited:
                return fragment
            self.unsolicited.append(fragment)

    def next_unsolicited(self, deadline, wanted):
        """The first unsolicited response, kept or to come, that `wanted`
        takes; None when none came by the deadline."""
        while True:
            if self.unsolicited:
                fragment = self.unsolicited.pop(0)
            else:
                fragment = self.next_fragment(deadline, solicited=False)
            if fragment is None or (len(fragment) > 1 and fragment[1] == 130 and wanted(fragment)):
                return fragment

    def next_any_fragment(self, deadline):
        while True:
            got = self.next_frame(deadline)
            if got is None:
                return None
            control, _, _, data = got
            if not control & 0x40:
                continue                     # a secondary frame
            if not self.answer_link(control) or not data:
                continue
            transport = data[0]
            if transport & 0x40:
                self.segments = b""
            self.segments += data[1:]
            if transport & 0x80:
                fragment, self.segments = self.segments, b""
                return fragment

    def secondary(self, deadline):
        """Waits for the ACK of our primary frame, answering the rest."""
        while True:
            got = self.next_frame(deadline)
            if got is None:
                raise TimeoutError("no link answer")
            control, _, _, data = got
            if control & 0x40:
                if self.answer_link(control) and data:
                    transport = data[0]
                    if transport & 0x40:
                        self.segments = b""
                    self.segments += data[1:]
                    if transport & 0x80:
                        self.arrived.append(self.segments)
                        self.segments = b""
                continue
            return control & 0x0F

    # ---- layers
    def reset(self, timeout=ANSWER_S):
        self.send(frame(0xC0, self.outstation, self.master))
        self.fcb = True
        answer = self.secondary(time.monotonic() + timeout)
        self.settle()
        return answer

    def settle(self):
        """Confirms and keeps the unsolicited fragments that came meanwhile;
        answers the last other one."""
        other = None
        # A confirm waits for its ACK, and what arrives meanwhile (the
        # response itself, say) is settled in the next round.
        while self.arrived:
            arrived, self.arrived = self.arrived, []
            for early in arrived:
                if len(early) > 1 and early[1] == 130:
                    self.confirm(early, unsolicited=True)
                    self.unsolicited.append(early)
                else:
                    other = early
        return other

    def request(self, function, objects=b"", timeout=ANSWER_S, expect=True):
        self.settle()
        app = bytes([0xC0 | (self.app_seq & 0x0F), function]) + objects
        self.app_seq = (self.app_seq + 1) & 0x0F
        segment = bytes([0xC0 | self.transport_seq]) + app
        self.transport_seq = (self.transport_seq + 1) & 0x3F
        control = 0xD3 | (0x20 if self.fcb else 0)
        self.fcb = not self.fcb
        self.send(frame(control, self.outstation, self.master, segment))
        deadline = time.monotonic() + timeout
        self.secondary(deadline)
        if not expect:
            return None
        fragment = self.settle()
        if fragment is None:
            fragment = self.next_fragment(deadline)
        if fragment is None:
            raise TimeoutError("no response")
        self.last_response = fragment
        return fragment

    def confirm(self, fragment, unsolicited=False):
        saved = self.arrived
        seq = fragment[0] & 0x0F
        app = bytes([0xC0 | seq | (0x10 if unsolicited else 0), 0x00])
        segment = bytes([0xC0 | self.transport_seq]) + app
        self.transport_seq = (self.transport_seq + 1) & 0x3F
        control = 0xD3 | (0x20 if self.fcb else 0)
        self.fcb = not self.fcb
        self.arrived = []
        self.send(frame(control, self.outstation, self.master, segment))
        self.secondary(time.monotonic() + ANSWER_S)
        self.arrived = saved + self.arrived


def describe(fragment):
    return {"control": fragment[0], "function": fragment[1],
            "iin": fragment[2] | fragment[3] << 8,
            "objects": parse_objects(fragment[4:])}


def crob(index, code):
    block = bytes([code, 1]) + (100).to_bytes(4, "little") + (100).to_bytes(4, "little") + b"\x00"
    return bytes([12, 1, 0x17, 1, index]) + block


def run(m, steps):
    for step in steps:
        name, _, argument = step.partition(":")
        out = {"step": step}
        try:
            if name == "reset":
                out["ack"] = m.reset()
            elif name in ("class0", "class1", "class123"):
                objects = {"class0": b"\x3c\x01\x06", "class1": b"\x3c\x02\x06",
                           "class123": b"\x3c\x02\x06\x3c\x03\x06\x3c\x04\x06"}[name]
                out.update(describe(m.request(0x01, objects)))
            elif name == "confirm":
                m.confirm(m.last_response)
            elif name == "unsol":
                if m.unsolicited:
                    fragment = m.unsolicited.pop(0)
                else:
                    fragment = m.next_fragment(time.monotonic() + float(argument),
                                               solicited=False)
                if fragment is None:
                    out["timeout"] = True
                else:
                    out.update(describe(fragment))
            elif name == "event":
                index, value, seconds = (float(x) for x in argument.split(":"))
                fragment = m.next_unsolicited(time.monotonic() + seconds, lambda f: any(
                    o[0] == 2 and o[2] == index and o[3] == value for o in parse_objects(f[4:])))
                if fragment is None:
                    out["timeout"] = True
                else:
                    out.update(describe(fragment))
            elif name in ("select", "operate"):
                index, code = (int(x) for x in argument.split(":"))
                fragment = m.request(0x03 if name == "select" else 0x04, crob(index, code))
                out.update(describe(fragment))
            elif name == "time":
                ms = int(argument)
                out.update(describe(m.request(0x02, bytes([50, 1, 0x07, 1]) +
                                              ms.to_bytes(6, "little"))))
            elif name == "link":
                deadline = time.monotonic() + float(argument)
                while m.next_fragment(deadline) is not None:
                    pass
            elif name == "drop":       # forgets the unsolicited responses so far
                out["dropped"] = len(m.unsolicited)
                m.unsolicited = []
            elif name == "silent":
                deadline = time.monotonic() + float(argument)
                closed = False
                while time.monotonic() < deadline:
                    ready, _, _ = select.select([m.sock], [], [], deadline - time.monotonic())
                    if ready and not m.sock.recv(4096):
                        closed = True
                        break
                out["closed"] = closed
            elif name == "send":
                m.send(bytes.fromhex(argument))
            elif name == "udp-class0":
                u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                u.bind((m.sock.getsockname()[0], 0))
                segment = bytes([0xC0, 0xC0, 0x01, 0x3C, 0x01, 0x06])
                u.sendto(frame(0xC4, m.outstation, m.master, segment), m.peer)
                u.close()
            elif name == "frames":
                deadline = time.monotonic() + float(argument)
                count = 0
                try:
                    while m.next_frame(deadline) is not None:
                        count += 1
                except EOFError:
                    out["closed"] = True
                out["frames"] = count
            elif name == "close":
                m.sock.close()
            else:
                raise ValueError("unknown step " + step)
        except (EOFError, ConnectionError, TimeoutError, ValueError, OSError) as e:
            out["error"] = "%s: %s" % (type(e).__name__, e)
        print(json.dumps(out), flush=True)
        if "error" in out:
            return 1
    return 0


def main(argv):
    udp = False
    bind = None
    listen = False
    outstation, master = 10, 1
    args = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--udp":
            udp = True
        elif a == "--bind":
            i += 1
            bind = argv[i]
        elif a == "--listen":
            listen = True
        elif a == "--outstation":
            i += 1
            outstation = int(argv[i])
        elif a == "--master":
            i += 1
            master = int(argv[i])
        else:
            args.append(a)
        i += 1
    host, port, steps = args[0], int(args[1]), args[2:]
    peer = (host, port)
    if udp:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((bind or "0.0.0.0", 0))
    elif listen:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(peer)
        server.listen(1)
        server.settimeout(ANSWER_S)
        print(json.dumps({"listening": port}), flush=True)
        try:
            sock, _ = server.accept()
        except socket.timeout:
            print(json.dumps({"accepted": False}), flush=True)
            return 1
        sock.settimeout(None)
        print(json.dumps({"accepted": True}), flush=True)
    else:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if bind:
            sock.bind((bind, 0))
        sock.connect(peer)
        print(json.dumps({"connected": sock.getsockname()[1]}), flush=True)
    return run(Master(sock, udp, peer, outstation, master), steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
