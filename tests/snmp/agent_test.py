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
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/snmp"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import (ADMIN_PASSWORD, PATIENCE_S, PRODUCT, Device, fail,  # noqa: E402
                    flash_folder, login, monitor, run_test)
from trap_receiver import TRAPS, client, start_command  # noqa: E402

COLD_START = "OID: .1.3.6.1.6.3.1.1.5.1"
ENTRIES = ["syslocation Cabinet 4, north wall",
           "syscontact noc@example.net",
           "trap2sink 127.0.0.1 harbow"]
START = start_command(monitor(BUILD))


def write_flash(flash):
    pairs = ["config-control=ver=1", "snmpd-conf-entries=%d" % len(ENTRIES)]
    pairs += ["snmpd-conf-%d=%s\n" % (i, e) for i, e in enumerate(ENTRIES)]
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", pairs)


def snmp(tool, *args):
    return client(tool, "harbow", *args)


def booted(device):
    c = device.console
    c.expect_exact("INIT: %s\r\n" % PRODUCT)
    c.expect_exact("Press return to login.")
    device.wait_for(COLD_START, TRAPS)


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


def check_forward(device, walked, environment):
    """The same through the host's UDP forward (127.0.0.1 only)."""
    forwarded = subprocess.run(snmp("snmpwalk", "127.0.0.1:%d" % device.port("udp:161"),
                                    ".1.3.6.1.2.1.1"),
                               capture_output=True, text=True, timeout=PATIENCE_S,
                               env=environment).stdout
    system_group = [l for l in walked.splitlines() if l.startswith(".1.3.6.1.2.1.1.")]
    if [l for l in forwarded.splitlines() if not l.startswith(".1.3.6.1.2.1.1.3.0")] != \
            [l for l in system_group if not l.startswith(".1.3.6.1.2.1.1.3.0")]:
        fail("the forward answered otherwise:\n%s" % forwarded)


def main(work):
    write_flash(flash_folder(work))
    # the host's client keeps its files here, not in the host's folders
    client = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(work, "client"),
                  SNMPCONFPATH=os.path.join(work, "client"))

    # boot 1
    device = Device(BUILD, work, forward=["udp:161"], command=["/bin/sh", "-c", START])
    booted(device)
    check_forward(device, check_agent(device), client)

    c = device.console
    login(c, "admin", ADMIN_PASSWORD)
    c.send("reboot\r")
    c.expect_exact("Are you sure you want to REBOOT (y/N) ? ")
    c.send("y\r")
    c.expect_exact("sim/device: restart requested, booting again")

    # boot 2: the same flash, the same entries; the forward follows
    booted(device)
    check_forward(device, check_agent(device), client)
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-snmp-test-")
