#!/usr/bin/python3
"""The maintenance commands end to end: monitor booted on the simulated
device with its Ethernet port, worked with on the console (a
pseudo-terminal) and with the real telnet client.

  - the device's eth0 carries the factory data's mac0 (iproute2 in the
    device's namespace), its far end lan0 sits in the namespace "lan", and
    the host name made from eth0's address is the device's own;
  - console: help and its topics, save with its question, an unknown
    option, configreset declined, log showing the system log receiver's
    file, system refused to admin, telnet to the device's own telnet
    server and back;
  - the host's telnet through the run command's forward: help, save -f,
    log, and after a confirmed configreset a save that is refused.

Runs on the host on purpose: it starts sim/device itself.
usage: maintenance_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN_PASSWORD, PATIENCE_S, PROMPT, TERMINAL, Device, answer,  # noqa: E402
                    booted, fail, login, logout, run, run_test, set_guest_password,
                    store_version)
GENERAL_HELP = ("Modem help:\r\n\r\n"
                " help    : Command help. Try 'help <command>' for detailed help.\r\n"
                " ls      : List commands is this directory.\r\n")


def check_ports_and_name(device):
    eth0 = device.inside("ip", "-o", "link", "show", "eth0")
    if "link/ether 02:00:5e:10:00:01" not in eth0:
        fail("eth0 does not carry the factory data's mac0: %r" % eth0)
    lan0 = device.inside("ip", "netns", "exec", "lan", "ip", "-o", "link", "show", "lan0")
    if "lan0" not in lan0:
        fail("no lan0 in the namespace lan: %r" % lan0)
    name = device.inside("hostname").strip()
    if name != "LOMAR-10-00-01":
        fail("the device's host name is %r" % name)
    hosts = device.inside("cat", "/etc/config/hosts")
    if hosts != "127.0.0.1 localhost LOMAR-10-00-01\n":
        fail("the hosts file holds %r" % hosts)


def console_commands(c):
    if GENERAL_HELP not in run(c, "help"):
        fail("help shows no general help")
    if "Telnet help:\r\n telnet [-8] [-E] [-L] [-e char] [-l user] [-r] host-name [port]" \
            not in run(c, "help telnet"):
        fail("help telnet shows no telnet help")
    before = store_version(c)
    c.send("save\r")
    answer(c, "Save change(s) to persistent storage (y/N) ? ", "y\r")
    c.expect(PROMPT)
    if store_version(c) != before + 1:
        fail("save wrote no generation")
    if "error: unknown option." not in run(c, "save -x"):
        fail("save took an unknown option")
    c.send("configreset\r")
    answer(c, "Are you sure you want to clear all configuration (y/N) ? ", "n\r")
    c.expect_exact("Configuration reset not performed.")
    c.expect(PROMPT)
    log = run(c, "log")
    if "monitor: AUTH: Login for user admin" not in log:
        fail("log does not show the system log receiver's file: %r" % log[-500:])
    if "Permission denied" not in run(c, "system"):
        fail("admin reached the root shell")


def telnet_to_itself(c):
    """The telnet command reaches the device's own telnet server."""
    c.send("telnet 127.0.0.1\r")
    c.expect_exact("Quorvane Lomar")
    login(c, "admin", ADMIN_PASSWORD, press_return=False)
    c.send("exit\r")
    c.expect_exact("Finished")
    c.expect_exact("Connection closed by foreign host.")
    c.expect(PROMPT)


def over_telnet(port):
    t = pexpect.spawn("telnet", ["127.0.0.1", str(port)], encoding="utf-8", timeout=PATIENCE_S,
                      dimensions=TERMINAL)
    t.logfile_read = sys.stdout
    t.expect_exact("Quorvane Lomar")
    login(t, "admin", ADMIN_PASSWORD, press_return=False)
    if "Save help:\r\n  save [-f]" not in run(t, "help save"):
        fail("help save over telnet")
    set_guest_password(t, "visitor-1")   # a change for the save to write
    before = store_version(t)
    run(t, "save -f")
    if store_version(t) != before + 1:
        fail("save -f over telnet wrote no generation")
    if "monitor: AUTH: Login for user admin" not in run(t, "log"):
        fail("log over telnet")
    t.send("configreset\r")
    answer(t, "Are you sure you want to clear all configuration (y/N) ? ", "y\r")
    t.expect_exact("Configuration reset complete. Please reboot the modem.")
    t.expect(PROMPT)
    if "error: the configuration was not saved." not in run(t, "save -f"):
        fail("a save after the reset was not refused")
    t.send("exit\r")
    t.expect(pexpect.EOF)


def main(work):
    device = Device(BUILD, work, ports=True, forward=[23])
    c = device.console
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    check_ports_and_name(device)
    console_commands(c)
    telnet_to_itself(c)
    logout(c)
    over_telnet(device.port(23))
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-maintenance-test-")
