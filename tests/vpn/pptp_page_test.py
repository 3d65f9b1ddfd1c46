#!/usr/bin/python3
"""The PPTP and L2TP page end to end, in Chromium
(tests/web/browser/pptp.js), on the booted default unit:

  - a name beginning with a digit is refused with validate's message and
    no tunnel starts;
  - a PPTP tunnel made on the page starts the tunnel stand-in with the
    page's values (its recorded call, its options file, the secrets);
    an L2TP one starts the L2TP stand-in on its configuration;
  - the page shows the PPTP tunnel connected with its uptime; the L2TP
    tunnel deleted on the page stops;
  - a guest sees the tunnels read-only, and a guest's post changes nothing.

usage: pptp_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import ADMIN_PASSWORD, Device, browser, check, eventually, login, run_test  # noqa: E402
from device import set_guest_password  # noqa: E402

SHOTS = os.path.join(BUILD, "web-screenshots", "wan-vpn")
HOST = "203.0.113.7"
GUEST_PASSWORD = "guest-pptp-1"


def running(dev, command_line):
    return dev.shell("pgrep -f '^%s' || true" % command_line).strip() != ""


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    with Device(BUILD, work, web=True) as dev:
        browser(dev, "pptp.js", SHOTS, "add", HOST)
        # the PPTP stand-in started with the page's values
        dev.wait_for("pptp %s file /tmp/config/pptp.0" % HOST, "/var/log/sim/commands.log")
        options = dev.read("/tmp/config/pptp.0")
        for line in ("unit 20\n", "name CORP\\\\ann\n", "remotename HQ-vpn\n", "mtu 1300\n"):
            check(line in options, "the options lack %r:\n%s" % (line, options))
        secrets = dev.read("/etc/config/chap-secrets")
        check('"CORP\\\\ann" "HQ-vpn" "pw;1" *' in secrets, "the secrets:\n" + secrets)
        check("9vpn" not in dev.records("commands.log") and "9vpn" not in options,
              "the refused name reached a tunnel")
        # the L2TP stand-in on its configuration
        conf = dev.wait_for("lns=%s" % HOST, "/tmp/config/l2tpd.conf")
        check("pppoptfile=/tmp/config/l2tp.1\n" in conf, "the L2TP configuration:\n" + conf)
        dev.wait_for("l2tpd lac l2tp.1 lns=%s" % HOST, "/var/log/sim/commands.log")
        check(running(dev, "/bin/l2tpd"), "no L2TP daemon on the page's tunnel")
        l2tp_options = dev.read("/tmp/config/l2tp.1")
        check("remotename Branch\n" in l2tp_options, "the L2TP options:\n" + l2tp_options)

        browser(dev, "pptp.js", SHOTS, "connected")
        browser(dev, "pptp.js", SHOTS, "delete")
        eventually(lambda: not running(dev, "/bin/l2tpd"),
                   what="the deleted L2TP tunnel's daemon still runs")

        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        browser(dev, "pptp.js", SHOTS, "guest", GUEST_PASSWORD)
        check(running(dev, "/bin/pptp"), "a guest's post stopped the PPTP tunnel")


run_test(main, "lum-pptp-page-")
