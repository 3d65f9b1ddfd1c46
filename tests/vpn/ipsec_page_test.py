#!/usr/bin/python3
"""The IPsec page end to end, in Chromium (tests/web/browser/ipsec.js), on
the booted default unit with a LAN device of its own (a veth pair):

  - a name beginning with a digit and a missing pre-shared key are refused
    with the page steps' messages, and nothing is written;
  - the tunnel made on the page reaches ipsec.conf and ipsec.secrets (the
    IPsec tools' files), the stand-in ipsec's scripted peer brings it up,
    and the page shows the group connected with its uptime; its restart
    button restarts it;
  - a guest sees the tunnel read-only, and a guest's post changes nothing.

usage: ipsec_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import ADMIN_PASSWORD, Device, browser, check, eventually, login, run_test  # noqa: E402
from device import set_guest_password  # noqa: E402

SHOTS = os.path.join(BUILD, "web-screenshots", "wan-vpn")
PEER = "203.0.113.5"
KEY = "psk;key 1"                  # as ipsec.js types it
GUEST_PASSWORD = "guest-ipsec-2"
CONF = "/etc/config/ipsec.conf"
SECRETS = "/etc/config/ipsec.secrets"


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    with Device(BUILD, work, web=True) as dev:
        dev.checked("sh", "-c", "ip link add eth0 type veth peer name lan-far && "
                    "ip link set lan-far up && ip link set eth0 up")
        dev.put("/etc/sim/ipsec-peers.conf", "HQ_main_TM0 sa=3 me=192.168.1.1 source=10.0.0.1\n")
        browser(dev, "ipsec.js", SHOTS, "tunnel", PEER)
        check("1main" not in dev.read(CONF), "the refused name reached ipsec.conf")
        conf = dev.wait_for("conn HQ_main_TM0", CONF)
        for line in ("right=%s\n" % PEER, "rightsubnet=10.1.0.0/255.255.0.0\n",
                     "leftsubnet=10.0.0.1/255.255.255.255\n", "authby=secret\n"):
            check(line in conf, "ipsec.conf lacks %r:\n%s" % (line, conf))
        secrets = dev.wait_for(KEY, SECRETS)
        check(PEER in secrets, "ipsec.secrets:\n" + secrets)
        dev.wait_for("ipsec auto --up HQ_main_TM0", "/var/log/sim/commands.log")
        ups = dev.records("commands.log").count("ipsec auto --up HQ_main_TM0")
        downs = dev.records("commands.log").count("ipsec auto --delete HQ_main_TM0")
        browser(dev, "ipsec.js", SHOTS, "connected")
        # the restart takes the tunnel down and brings it up again
        eventually(lambda: dev.records("commands.log").count("ipsec auto --delete HQ_main_TM0")
                   > downs, what="the restart did not take the tunnel down")
        eventually(lambda: dev.records("commands.log").count("ipsec auto --up HQ_main_TM0") > ups,
                   what="the restart did not bring the tunnel up again")

        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        browser(dev, "ipsec.js", SHOTS, "guest", GUEST_PASSWORD)
        check("conn HQ_main_TM0" in dev.read(CONF) and "guest" not in dev.read(CONF),
              "a guest's post changed the tunnel:\n" + dev.read(CONF))


run_test(main, "lum-ipsec-page-")
