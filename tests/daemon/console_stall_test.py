#!/usr/bin/python3
"""A console that stops draining stops no service: boots monitor on the
simulated device (sim/device --boot) with DNP3 on, then stops reading the
console's pseudo-terminal, as a terminal under XOFF stops, while an SNMP
client floods the agent with requests whose answers are too big (each
makes the library log some thousand lines to the console) and a DNP3
master (tests/dnp3/master.py) polls the outstation.

  - with the console stalled, every later SNMP request and every DNP3 poll
    is answered;
  - once the console is read again it says how many lines it did not
    show, and the console's login still answers.

Runs on the host on purpose: it starts sim/device itself.
usage: console_stall_test.py SOURCE_DIR BUILD_DIR
"""

import array
import fcntl
import json
import os
import re
import sys
import termios

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import PATIENCE_S, PRODUCT, Device, fail, flash_folder, run_test  # noqa: E402

MASTER = os.path.join(SOURCE, "tests/dnp3/master.py")
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
FLOODS = 6      # oversized requests while the console is stalled
POLLS = 4       # DNP3 polls, each between two floods
OVERSIZED = 3500  # object identifiers in one request (49 KB)
TERMINAL_FULL = 4000  # bytes: the pseudo-terminal's reading side holds 4095


def write_flash(flash):
    pairs = ["config-control=ver=1",
             "dnp3-os-config=m=1;d=10;e=1;p=20000;t=30;c=30;r=3;n=1;u=1",
             "fw-srvacs-DNP3=0=1;1=1;2=1;3=1;4=1;"]
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", pairs)


def snmp_get(device, *oids):
    return device.run("snmpget", "-v2c", "-On", "-m", "", "-t", str(PATIENCE_S // 3), "-r", "2",
                      "-c", "harbow",
                      "127.0.0.1", *oids)


# A GetRequest (SNMPv2c, community "harbow") for `count` times sysName.0,
# sent from inside the device; prints the answer's length (0: none).
OVERSIZED_GET = r"""
import socket, struct, sys
def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    elif n < 0x100:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82]) + struct.pack(">H", n)
    return bytes([tag]) + head + body
def integer(v):
    return tlv(0x02, v.to_bytes(4, "big", signed=True))
count = int(sys.argv[1])
binding = tlv(0x30, tlv(0x06, bytes([0x2b, 6, 1, 2, 1, 1, 5, 0])) + b"\x05\x00")
pdu = tlv(0xa0, integer(4242) + integer(0) + integer(0) + tlv(0x30, binding * count))
message = tlv(0x30, integer(1) + tlv(0x04, b"harbow") + pdu)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
s.sendto(message, ("127.0.0.1", 161))
try:
    print(len(s.recv(65535)))
except socket.timeout:
    print(0)
"""


def flood(device):
    return device.run("/usr/bin/python3", "-c", OVERSIZED_GET, str(OVERSIZED)).stdout


def poll(device):
    r = device.run("/usr/bin/python3", MASTER, "127.0.0.1", "20000", "reset", "class0")
    lines = []
    for line in r.stdout.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            fail("not a master line: %r" % line)
    if not lines or any("error" in l for l in lines) or \
            not any(l.get("step") == "class0" and l.get("objects") for l in lines):
        fail("the DNP3 poll was not answered:\n%s%s" % (r.stdout, r.stderr))


def pty_backlog(device):
    """Bytes the console's terminal holds for a reader that does not read."""
    buf = array.array("i", [0])
    fcntl.ioctl(device.console.child_fd, termios.FIONREAD, buf, True)
    return buf[0]


def main(work):
    write_flash(flash_folder(work))
    device = Device(BUILD, work)
    c = device.console
    c.expect_exact("Press return to login.")
    if PRODUCT not in snmp_get(device, SYS_NAME).stdout:
        fail("the agent does not answer before the stall")
    poll(device)

    # From here on nobody reads the console.
    c.logfile_read = None
    for n in range(FLOODS):
        flood(device)
        answer = snmp_get(device, SYS_NAME).stdout
        if PRODUCT not in answer:
            fail("flood %d: the agent stopped answering with the console stalled "
                 "(%d bytes wait on the console): %r" % (n, pty_backlog(device), answer))
        if n < POLLS:
            poll(device)
    # The terminal holds all that its reading side can: the writer is the
    # one that waits, or drops.
    backlog = pty_backlog(device)
    if backlog < TERMINAL_FULL:
        fail("the console was not stalled: only %d bytes waited for it" % backlog)

    # The console is read again: it says what it did not show.
    c.logfile_read = sys.stdout
    c.expect(re.compile(r"\n(\d+) lines not shown\r?\n"))
    if int(c.match.group(1)) <= 0:
        fail("no line counted as not shown")
    c.send("\r")
    c.expect_exact("login: ")
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-console-stall-")
