#!/usr/bin/python3
"""The SNMP agent end to end: boots monitor on the simulated device
(sim/device --boot) over a flash whose store holds SNMP table entries
(written with the store's python peer), with snmptrapd listening in the
device, and walks the agent from inside and through the host's UDP
forward, as the run command offers it.

  boot 1: snmpd.conf holds the stored entries; snmpwalk shows the system
          group, the device's interfaces and the standard subtrees; the
          trap destination got coldStart; the forward answers; reboot
  boot 2: the same entries, and coldStart again; the same forward answers
          from this boot

Runs on the host on purpose: it starts sim/device itself.
usage: agent_test.py SOURCE_DIR BUILD_DIR
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
import configs_peer  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trap_receiver import TRAPS, start_command  # noqa: E402

DEVICE = os.path.join(SOURCE, "sim/device")
MONITOR = os.path.join(BUILD, "monitor/monitor")
PROMPT = r"\] \$ "
ADMIN_PASSWORD = "sim-admin"   # the simulated device's documented password
PRODUCT = "Quorvane Lomar"
COLD_START = "OID: .1.3.6.1.6.3.1.1.5.1"
ENTRIES = ["syslocation Cabinet 4, north wall",
           "syscontact noc@example.net",
           "trap2sink 127.0.0.1 harbow"]
START = start_command(MONITOR)


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_flash(flash):
    pairs = ["config-control=ver=1", "snmpd-conf-entries=%d" % len(ENTRIES)]
    pairs += ["snmpd-conf-%d=%s\n" % (i, e) for i, e in enumerate(ENTRIES)]
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", pairs)


class Device:
    def __init__(self, flash, snmp_port):
        self.pid_file = os.path.join(flash, "..", "device.pid")
        env = dict(os.environ, LUM_SIM_REBOOT_PAUSE_MS="0")
        self.console = pexpect.spawn(
            DEVICE,
            ["--boot", "--state", flash, "--pid-file", self.pid_file,
             "--forward", "udp:%d:161" % snmp_port, "--", "/bin/sh", "-c", START],
            env=env, encoding="utf-8", timeout=20, dimensions=(40, 200))
        self.console.logfile_read = sys.stdout

    def inside(self, *command):
        pid = open(self.pid_file).read().strip()
        return subprocess.run(["nsenter", "-t", pid, "-n", "-m"] + list(command),
                              capture_output=True, text=True, timeout=60).stdout

    def wait_inside(self, what, *command, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.inside(*command)
            if what in text:
                return text
            time.sleep(0.1)
        fail("no %r from %s" % (what, " ".join(command)))

    def stop(self):
        os.kill(self.console.pid, signal.SIGTERM)
        self.console.expect(pexpect.EOF, timeout=20)


def snmp(tool, *args):
    return [tool, "-v2c", "-On", "-m", "", "-t", "2", "-r", "2", "-c", "harbow"] + list(args)


def booted(device):
    c = device.console
    c.expect_exact("INIT: %s\r\n" % PRODUCT)
    c.expect_exact("Press return to login.")
    device.wait_inside(COLD_START, "cat", TRAPS)


def check_agent(device):
    conf = device.inside("cat", "/snmp/etc/snmpd.conf")
    for entry in ENTRIES + ["rocommunity harbow", "rwcommunity mendolk",
                            "sysobjectid .1.3.6.1.4.1.53864.1.5"]:
        if entry + "\n" not in conf:
            fail("snmpd.conf lacks %r:\n%s" % (entry, conf))
    walked = device.inside(*snmp("snmpwalk", "127.0.0.1", ".1"))
    expected = [
        '.1.3.6.1.2.1.1.1.0 = STRING: "%s (Release 1.5.5.1 Jan 13 2014)"' % PRODUCT,
        ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.53864.1.5",
        '.1.3.6.1.2.1.1.4.0 = STRING: "noc@example.net"',
        '.1.3.6.1.2.1.1.5.0 = STRING: "%s"' % PRODUCT,
        '.1.3.6.1.2.1.1.6.0 = STRING: "Cabinet 4, north wall"',
        ".1.3.6.1.2.1.1.9.1.2.",        # sysORTable
        '.1.3.6.1.2.1.2.2.1.2.1 = STRING: "lo"',   # the device's interfaces
        ".1.3.6.1.2.1.4.",              # ip
        ".1.3.6.1.2.1.5.",              # icmp
        ".1.3.6.1.2.1.7.",              # udp
        ".1.3.6.1.2.1.11.",             # snmp
        ".1.3.6.1.6.3.16.1.",           # VACM
    ]
    for line in expected:
        if line not in walked:
            fail("the walk lacks %r:\n%s" % (line, walked))
    return walked


def check_forward(walked, port, client):
    """The same through the host's UDP forward (127.0.0.1 only)."""
    forwarded = subprocess.run(snmp("snmpwalk", "127.0.0.1:%d" % port, ".1.3.6.1.2.1.1"),
                               capture_output=True, text=True, timeout=60, env=client).stdout
    system_group = [l for l in walked.splitlines() if l.startswith(".1.3.6.1.2.1.1.")]
    if [l for l in forwarded.splitlines() if not l.startswith(".1.3.6.1.2.1.1.3.0")] != \
            [l for l in system_group if not l.startswith(".1.3.6.1.2.1.1.3.0")]:
        fail("the forward answered otherwise:\n%s" % forwarded)


def main():
    work = tempfile.mkdtemp(prefix="lum-snmp-test-")
    flash = os.path.join(work, "flash")
    os.mkdir(flash)
    write_flash(flash)
    port = free_udp_port()
    # the host's client keeps its files here, not in the host's folders
    client = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(work, "client"),
                  SNMPCONFPATH=os.path.join(work, "client"))

    # boot 1
    device = Device(flash, port)
    booted(device)
    check_forward(check_agent(device), port, client)

    c = device.console
    c.send("\r")
    c.expect_exact("login: ")
    c.send("admin\r")
    c.expect_exact("Password: ")
    c.send(ADMIN_PASSWORD + "\r")
    c.expect(PROMPT)
    c.send("reboot\r")
    c.expect_exact("Are you sure you want to REBOOT (y/N) ? ")
    c.send("y\r")
    c.expect_exact("sim/device: restart requested, booting again")

    # boot 2: the same flash, the same entries; the forward follows
    booted(device)
    check_forward(check_agent(device), port, client)
    device.stop()

    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


if __name__ == "__main__":
    try:
        main()
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
