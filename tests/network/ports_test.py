#!/usr/bin/python3
"""The interface registry end to end: boots monitor on the simulated device
with its Ethernet ports (sim/device --boot --ports), the non-volatile log's
NET source on, and works with its interfaces from the peer namespace "lan":

  - at start the stored settings are applied: 10.10.10.10/24 on eth0, the
    loopback flushed and re-aliased (127.0.0.1 on lo:1 only);
  - a host in "lan" pings the unit;
  - admin's "ifaces" on the console shows the LAN static and up at its
    address, with the bytes it has moved;
  - lan0 pulled down: the LAN's state event reaches the non-volatile log
    ("NET: interface LAN: events S") within one periodic check.

Runs on the host on purpose: it starts sim/device itself.
usage: ports_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
DEVICE = os.path.join(SOURCE, "sim/device")
MONITOR = os.path.join(BUILD, "monitor/monitor")
NET_SOURCE_ON = "31"        # MSG, SYS, STATUS and bit 4 as on the product, and NET
PERIODIC_CHECK_S = 10       # the monitor's periodic checks are at most this far apart
PROMPT = r"\] \$ "
ADMIN_PASSWORD = "sim-admin"   # the simulated device's documented password


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Device:
    def __init__(self, work):
        flash = os.path.join(work, "flash")
        os.mkdir(flash)
        self.pid_file = os.path.join(work, "device.pid")
        env = dict(os.environ, LUM_SIM_NV_LOG_MASK=NET_SOURCE_ON)
        self.console = pexpect.spawn(
            DEVICE,
            ["--boot", "--ports", "--state", flash, "--pid-file", self.pid_file, "--",
             MONITOR, "-w", "/web"],
            env=env, encoding="utf-8", timeout=20, dimensions=(40, 200))
        self.console.logfile_read = sys.stdout

    def inside(self, command):
        """A shell command line run inside the device (all its namespaces)."""
        pid = open(self.pid_file).read().strip()
        return subprocess.run(["nsenter", "-t", pid, "-a", "sh", "-c", command],
                              capture_output=True, text=True, timeout=60)

    def stop(self):
        os.kill(self.console.pid, signal.SIGTERM)
        self.console.expect(pexpect.EOF, timeout=10)


def eventually(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return check()


def main():
    work = tempfile.mkdtemp(prefix="lum-ports-test-")
    device = Device(work)
    device.console.expect_exact("Press return to login.")

    if not eventually(lambda: "inet 10.10.10.10/24" in
                      device.inside("ip -4 -o addr show dev eth0").stdout, 10):
        fail("eth0 did not get the LAN's default address")
    loopback = device.inside("ip -4 -o addr show dev lo").stdout.strip().splitlines()
    if len(loopback) != 1 or "inet 127.0.0.1/8 scope host lo:1" not in loopback[0]:
        fail("the loopback was not re-aliased: %r" % loopback)

    lan = "ip netns exec lan "
    device.inside(lan + "ip addr add 10.10.10.2/24 dev lan0")
    ping = device.inside(lan + "ping -c 3 -W 5 10.10.10.10")
    if ping.returncode != 0:
        fail("the host in \"lan\" cannot ping the unit: " + ping.stdout)

    c = device.console
    c.send("\r")
    c.expect_exact("login: ")
    c.send("admin\r")
    c.expect_exact("Password: ")
    c.send(ADMIN_PASSWORD + "\r")
    c.expect(PROMPT)
    c.send("ifaces\r")
    c.expect(PROMPT)
    shown = c.before
    row = re.search(r"^LAN +static +up +10\.10\.10\.10 +255\.255\.255\.0 +(\d+) +(\d+)", shown,
                    re.M)
    if not row or int(row.group(1)) == 0 or int(row.group(2)) == 0:
        fail("ifaces does not show the LAN up with its traffic:\n" + shown)

    nvlog = "cat /home/logs/nvlog 2>/dev/null"
    seen = device.inside(nvlog).stdout.count("NET: interface LAN: events S")
    pulled = time.monotonic()
    device.inside(lan + "ip link set lan0 down")
    if not eventually(lambda: device.inside(nvlog).stdout.count(
            "NET: interface LAN: events S") > seen, 2 * PERIODIC_CHECK_S + 5):
        fail("no NET line for the LAN's lost carrier:\n" + device.inside(nvlog).stdout)
    print("\nthe NET line came %.1f s after the carrier went" % (time.monotonic() - pulled))

    device.stop()
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


if __name__ == "__main__":
    try:
        main()
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
