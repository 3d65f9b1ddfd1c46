#!/usr/bin/python3
"""The serial service in monitor end to end: boots the three-port unit
(wendra-rev1) on the simulated device over a flash whose store gives
  S0 function 102 (PPP server): the device's /bin/pppd runs with
      /tmp/options.serial0 (which Debian's pppd took), and ppp30 shows in
      `ip link`;
  S1 function 1 (raw, listening on TCP 5002): socat inside the device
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
import signal
import subprocess
import sys
import tempfile
import time

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/daemon"))
import configs_peer  # noqa: E402
from device_driver import ADMIN_PASSWORD, booted, login  # noqa: E402

DEVICE = os.path.join(SOURCE, "sim/device")
MONITOR = os.path.join(BUILD, "monitor/monitor")


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Device:
    def __init__(self, work):
        flash = self.flash = os.path.join(work, "flash")
        os.mkdir(flash)
        configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", [
            "config-control=ver=1",
            "ss-port-config-S0=f=102",
            "ss-port-config-S1=f=1",
            "ss-port-config-S2=f=2",
            # the access on every interface class (the page sets these)
            "fw-srvacs-Serial Server=0=1;1=1;2=1;3=1;4=1;"])
        self.log = os.path.join(work, "log")
        os.mkdir(self.log)
        self.pid_file = os.path.join(work, "device.pid")
        env = dict(os.environ, LUM_SIM_REBOOT_PAUSE_MS="0",
                   LUM_FACTORY_DATA="/etc/sim/boards/wendra-rev1")
        self.console = pexpect.spawn(
            DEVICE, ["--boot", "--state", flash, "--pid-file", self.pid_file, "--log", self.log,
                     "--", MONITOR, "-w", "/web"],
            env=env, encoding="utf-8", timeout=60, dimensions=(40, 200))
        self.console.logfile_read = sys.stdout
        self.console.expect_exact("Press return to login.")

    def inside(self, *command, timeout=30):
        pid = open(self.pid_file).read().strip()
        return subprocess.run(["nsenter", "-t", pid, "-n", "-m", "-p"] + list(command),
                              capture_output=True, text=True, timeout=timeout).stdout

    def wait_for(self, what, *command, seconds=30):
        deadline = time.monotonic() + seconds
        out = ""
        while time.monotonic() < deadline:
            out = self.inside(*command)
            if what in out:
                return out
            time.sleep(0.2)
        fail("no %r in %s:\n%s" % (what, " ".join(command), out))

    def stop(self):
        os.kill(self.console.pid, signal.SIGTERM)
        self.console.expect(pexpect.EOF, timeout=20)


def flash_state(flash):
    """The store files with their sizes and times."""
    out = []
    for name in sorted(os.listdir(flash)):
        st = os.stat(os.path.join(flash, name))
        out.append((name, st.st_size, st.st_mtime_ns))
    return out


PPP_UP = "pppd ppp30 up /dev/ttyAM0"


def runs_its_functions(d, boot):
    """S0's pppd (the boot-th start of it), S1's raw line, S2's modem."""
    deadline = time.monotonic() + 30
    while d.inside("cat", "/var/log/sim/commands.log").count(PPP_UP) < boot:
        if time.monotonic() > deadline:
            fail("boot %d started no pppd on /dev/ttyAM0" % boot)
        time.sleep(0.2)
    d.wait_for("ppp30", "ip", "link", "show")
    options = d.inside("cat", "/tmp/options.serial0")
    if not options.startswith("/dev/ttyAM0\n") or "unit 30\n" not in options:
        fail("options file:\n" + options)

    got = d.inside("sh", "-c",
                   "stty -F /dev/sim/ttyS1 raw -echo; "
                   "(timeout 10 head -c 11 /dev/sim/ttyS1 > /tmp/far-end &); sleep 0.5; "
                   "printf 'hello-line1' | socat -t1 - TCP:127.0.0.1:5002; "
                   "sleep 1; cat /tmp/far-end")
    if got != "hello-line1":
        fail("the raw port's far end got %r" % got)

    got = d.inside("sh", "-c",
                   "stty -F /dev/sim/ttyS0 raw -echo; "
                   "(timeout 5 cat /dev/sim/ttyS0 > /tmp/modem &); sleep 0.5; "
                   "printf 'AT\\r' > /dev/sim/ttyS0; sleep 1; cat /tmp/modem")
    if "OK" not in got:
        fail("the modem answered %r" % got)


def reboot(d):
    c = d.console
    login(c, "admin", ADMIN_PASSWORD)
    c.send("reboot\r")
    c.expect_exact("Are you sure you want to REBOOT (y/N) ? ")
    c.send("y\r")
    c.expect_exact("sim/device: restart requested, booting again")
    booted(c)


def main():
    with tempfile.TemporaryDirectory() as work:
        d = Device(work)
        try:
            runs_its_functions(d, 1)

            before = flash_state(d.flash)
            got = d.inside("sh", "-c",
                           "(timeout 5 cat /dev/sim/ttyS0 > /tmp/modem &); sleep 0.5; "
                           "printf 'ATE0\\r' > /dev/sim/ttyS0; sleep 0.5; "
                           "printf 'ATS0=2\\r' > /dev/sim/ttyS0; sleep 0.5; "
                           "printf 'AT&W\\r' > /dev/sim/ttyS0; sleep 1; cat /tmp/modem")
            if got.count("OK") < 2:
                fail("the modem answered %r" % got)
            deadline = time.monotonic() + 30
            while flash_state(d.flash) == before:
                if time.monotonic() > deadline:
                    fail("AT&W wrote no new store generation: %s" % before)
                time.sleep(0.2)

            rules = d.wait_for("--dport 5002", "iptables-save")
            if "--dport 6003" not in rules:
                fail("no modem access in:\n" + rules)

            reboot(d)
            runs_its_functions(d, 2)
            # AT&W stored echo off
            got = d.inside("sh", "-c",
                           "(timeout 5 cat /dev/sim/ttyS0 > /tmp/modem &); sleep 0.5; "
                           "printf 'ATI\\r' > /dev/sim/ttyS0; sleep 1; cat /tmp/modem")
            if "OK" not in got or "ATI" in got:
                fail("after the reboot the modem answered ATI with %r" % got)
        finally:
            d.stop()
    print("PASS")


if __name__ == "__main__":
    main()
