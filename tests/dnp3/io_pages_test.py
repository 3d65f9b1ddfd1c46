#!/usr/bin/python3
"""The digital I/O and DNP3 pages end to end, in Chromium, on a unit with
digital I/O (tavic-dio):

  digital I/O: input 0 labelled with triggers, output 1 driven closed from
      the page, which the board's output file records; input 0 closed
      through the board's input file shows on the page with one closing;
  DNP3: the page sets mode TCP and UDP, outstation address 7, default
      master 3 and a master; a master that is not this project's answers
      from the host's forward: its RESET LINK STATES and class 0 READ are
      built here from the standard, and tshark's DNP3 dissector reads the
      outstation's answers (7 to 3, a RESPONSE with the binary inputs, input
      0 closed and output 1 closed among them) without a malformed frame;
  a guest sees both pages with every control disabled, and its own POSTs
      (drive output 0, switch the outstation off) change nothing: the
      board's outputs stay as they were and the outstation still answers.

usage: io_pages_test.py SOURCE_DIR BUILD_DIR
"""

import os
import socket
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/serial"))
from device import (ADMIN_PASSWORD, Device, browser, check, eventually,  # noqa: E402
                    login, run_test, set_guest_password)
import field_peer  # noqa: E402  link frames and classic pcap files for tshark

SHOTS = os.path.join(BUILD, "web-screenshots/io")
DNP3 = 20000
OUTSTATION, MASTER = 7, 3
GUEST_PASSWORD = "guest-reads-io"

# ------------------------------------------------------ DNP3 from the standard (IEEE 1815)


def link_frame(control, user=b""):
    return field_peer.dnp_frame(control, OUTSTATION, MASTER, user)


RESET_LINK = link_frame(0xC0)            # DIR, PRM, function 0 RESET LINK STATES
READ_CLASS_0 = link_frame(
    0xC4,                                # DIR, PRM, function 4 UNCONFIRMED USER DATA
    bytes([0xC0,                         # transport: FIN, FIR, sequence 0
           0xC0, 0x01,                   # application: FIR, FIN, sequence 0; READ
           0x3C, 0x01, 0x06]))           # group 60 variation 1 (class 0), all objects


def frames(data):
    """The whole link frames at the front of data, and the rest."""
    out = []
    while len(data) >= 10 and data[:2] == b"\x05\x64":
        user = data[2] - 5
        size = 10 + user + 2 * ((user + 15) // 16)
        if len(data) < size:
            break
        out.append(data[:size])
        data = data[size:]
    return out, data


def exchange(port):
    """The reset and the READ, and every frame the outstation sends until
    its response's final fragment: (client bytes, server bytes) pairs."""
    parts = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        for request, last in ((RESET_LINK, lambda f: True),
                              (READ_CLASS_0, lambda f: f[3] & 0x0F == 4 and f[10] & 0x80)):
            s.sendall(request)
            parts.append(("c", request))
            pending, done = b"", False
            while not done:
                piece = s.recv(4096)
                check(piece, "the outstation closed the connection")
                got, pending = frames(pending + piece)
                for f in got:
                    parts.append(("s", f))
                    done = done or last(f)
    return parts


def tshark(pcap, *fields):
    out = subprocess.run(["tshark", "-r", pcap, "-d", "tcp.port==%d,dnp3" % DNP3, "-T", "fields",
                          "-E", "separator=|", "-E", "occurrence=a"] + sum(
                              (["-e", f] for f in fields), []),
                         capture_output=True, text=True)
    check(out.returncode == 0, "tshark: " + out.stderr)
    return [line.split("|") for line in out.stdout.splitlines()]


def poll(dev, work):
    parts = exchange(dev.port(DNP3))
    pcap = os.path.join(work, "dnp3.pcap")
    field_peer.write_pcap(pcap, DNP3, "tcp", [(side, data) for side, data in parts])
    expert = subprocess.run(["tshark", "-r", pcap, "-d", "tcp.port==%d,dnp3" % DNP3, "-q", "-z",
                             "expert,warn"], capture_output=True, text=True).stdout
    check("Malformed" not in expert and "Error" not in expert, "tshark's verdict:\n" + expert)
    rows = tshark(pcap, "dnp3.src", "dnp3.dst", "dnp3.al.func", "dnp3.al.obj", "dnp3.al.biq.b7",
                  "dnp3.al.boq.b7")
    answers = [r for r in rows if r[0] == str(OUTSTATION) and r[1] == str(MASTER)]
    check(answers, "no frame from the outstation to the master: %r" % rows)
    responses = [r for r in answers if r[2] == "129"]
    check(len(responses) == 1, "responses %r" % answers)
    _, _, _, objects, inputs, outputs = responses[0]
    # binary inputs with flags (g1v2), analog inputs (g30v1), binary outputs (g10v2)
    check(objects.split(",") == ["0x0102", "0x1e01", "0x0a02"], "objects " + objects)
    # inputs: the self test, input 0, input 1; outputs 0 and 1
    check(inputs.split(",")[1:] == ["1", "0"], "binary inputs " + inputs)
    check(outputs.split(",") == ["0", "1"], "binary outputs " + outputs)


# ---------------------------------------------------------------- the test


def steps(dev, *args):
    browser(dev, "io.js", SHOTS, *args)


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    with Device(BUILD, work, board="tavic-dio", web=True, forward=[DNP3]) as dev:
        steps(dev, "gpio")
        dev.wait_for(" 00000002\n", "/run/sim/gpio-outputs")
        dev.put("/run/sim/gpio-inputs", "1\n")
        steps(dev, "gpio-closed")
        steps(dev, "dnp3", str(DNP3))
        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        outputs = dev.read("/run/sim/gpio-outputs")
        steps(dev, "guest", GUEST_PASSWORD)
        check(dev.read("/run/sim/gpio-outputs") == outputs, "the guest drove an output")
        eventually(lambda: (":%d " % DNP3) in dev.inside("ss", "-H", "-ltn"),
                   what="the outstation does not listen")
        poll(dev, work)


run_test(main, "lum-io-pages-")
