#!/usr/bin/python3
"""The serial service in monitor end to end: boots the three-port unit
(wendra-rev1) on the simulated device over a flash whose store gives
  S0 function 102 (PPP server): the device's /bin/pppd runs with
      /tmp/options.serial0 (which Debian's pppd took), and ppp30 shows in
      `ip link`;
  S1 function 1 (raw, listening on TCP 5002): a client inside the device
      reaches the line's far end /dev/sim/ttyS1;
  S2 function 2 (modem): "AT" is answered "OK" on /dev/sim/ttyS0, and
      AT&W after ATE0 and a changed register has the next monitor cycle
      write a new store generation to the flash;
and the firewall's "Serial Server" access opens TCP 5002 and 6003
(iptables-save).  After `reboot` on the console the device boots again
from the same flash: each port runs its function once more, and the
modem keeps the echo off that AT&W stored.

Runs on the host on purpose: it starts sim/device itself.
usage: serial_monitor_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import (ADMIN_PASSWORD, PATIENCE_S, Device, check, eventually,  # noqa: E402
                    flash_folder, login, run_test)

PPP_UP = "pppd ppp30 up /dev/ttyAM0"
RAW_PORT = 5002

# The far end of a line, raw: each step sends its text (on the line, or
# to a TCP port of the device) and reads the line until its answer came;
# prints all it read.
LINE_PEER = r"""
import os, select, socket, sys, time, tty
path, limit = sys.argv[1], float(sys.argv[2])
fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
got = b""
for step in sys.argv[3:]:
    where, text, until = step.split("|")
    text = text.encode().decode("unicode_escape").encode("latin-1")
    if where == "line":
        os.write(fd, text)
    else:
        with socket.create_connection(("127.0.0.1", int(where))) as s:
            s.sendall(text)
    seen, deadline = b"", time.monotonic() + limit
    while until.encode() not in seen and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.5)[0]:
            seen += os.read(fd, 4096)
    got += seen
sys.stdout.write(got.decode("latin-1"))
"""


def boot(work):
    configs_peer.encode(os.path.join(flash_folder(work), "zel.0"), "compressed", [
        "config-control=ver=1",
        "ss-port-config-S0=f=102",
        "ss-port-config-S1=f=1",
        "ss-port-config-S2=f=2",
        # the access on every interface class (the page sets these)
        "fw-srvacs-Serial Server=0=1;1=1;2=1;3=1;4=1;"])
    d = Device(BUILD, work, board="wendra-rev1")
    d.wait_for_boot()
    return d


def far_end(d, line, *steps):
    """What the far end of the line read in the steps "WHERE|TEXT|ANSWER"
    (WHERE "line" or a TCP port of the device)."""
    return d.inside("python3", "-c", LINE_PEER, line, str(PATIENCE_S), *steps)


def flash_state(flash):
    """The store files with their sizes and times."""
    out = []
    for name in sorted(os.listdir(flash)):
        st = os.stat(os.path.join(flash, name))
        out.append((name, st.st_size, st.st_mtime_ns))
    return out


def runs_its_functions(d, boot):
    """S0's pppd (the boot-th start of it), S1's raw line, S2's modem."""
    eventually(lambda: d.read("/var/log/sim/commands.log").count(PPP_UP) >= boot,
               what="boot %d started no pppd on /dev/ttyAM0" % boot)
    eventually(lambda: "ppp30" in d.inside("ip", "link", "show"), what="no ppp30")
    options = d.read("/tmp/options.serial0")
    check(options.startswith("/dev/ttyAM0\n") and "unit 30\n" in options,
          "options file:\n" + options)

    eventually(lambda: ":%d " % RAW_PORT in d.inside("ss", "-H", "-ltn"),
               what="the raw port does not listen on %d" % RAW_PORT)
    got = far_end(d, "/dev/sim/ttyS1", "%d|hello-line1|hello-line1" % RAW_PORT)
    check(got == "hello-line1", "the raw port's far end got %r" % got)

    got = far_end(d, "/dev/sim/ttyS0", "line|AT\\r|OK")
    check("OK" in got, "the modem answered %r" % got)


def main(work):
    d = boot(work)
    try:
        runs_its_functions(d, 1)

        before = flash_state(d.flash)
        got = far_end(d, "/dev/sim/ttyS0", "line|ATE0\\r|OK", "line|ATS0=2\\r|OK",
                      "line|AT&W\\r|OK")
        check(got.count("OK") == 3, "the modem answered %r" % got)
        eventually(lambda: flash_state(d.flash) != before,
                   what="AT&W wrote no new store generation: %s" % before)

        # the raw port's access and the modem's, each once its function runs
        eventually(lambda: all("--dport %d" % p in d.inside("iptables-save") for p in (5002, 6003)),
                   what=lambda: "no raw port or modem access in:\n" + d.inside("iptables-save"))

        login(d.console, "admin", ADMIN_PASSWORD)
        d.reboot()
        runs_its_functions(d, 2)
        # AT&W stored echo off
        got = far_end(d, "/dev/sim/ttyS0", "line|ATI\\r|OK")
        check("OK" in got and "ATI" not in got,
              "after the reboot the modem answered ATI with %r" % got)
    finally:
        d.stop()


if __name__ == "__main__":
    run_test(main, "lum-serial-monitor-")
