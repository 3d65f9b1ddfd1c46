#!/usr/bin/python3
"""The firewall, route and GRE pages on the wired-WAN unit (tavic-rev1-wan,
its WAN static at 192.0.2.1) with its ports: each change made in Debian's
Chromium (tests/web/browser/network.js) and seen by traffic between peers
in "lan" (10.10.10.2) and "wan" (192.0.2.2), by iptables-save and by
ip route inside the device, and by the GRE responder in "wan".

  - a port forward lets a client in wan reach the server in lan, which
    sees the client's own address; removing it closes the way again
  - web access on the WAN class: open, the web port answers in wan;
    closed, only the LAN reaches it; a guest's page and post change nothing
  - the LAN-WAN pair without masquerading: the WAN sees the LAN's address;
    a custom NAT rule makes it the unit's again
  - a MAC filter row on the LAN host: nothing of it goes through the unit,
    the unit itself still answers it; removed, it passes again
  - a static route reaches the kernel's table
  - a GRE tunnel: its keep-alives answered by the responder show on the
    page; removed, they stop

usage: firewall_pages_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import sys
import time

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/web"))
import configs_peer  # noqa: E402
from device import (ADMIN, Device, check, curl, eventually, flash_folder, login,  # noqa: E402
                    run_test, set_guest_password)
from network_peers import (LAN_HOST, UNIT_LAN, UNIT_WAN, WAN_HOST, WHO_PORT,  # noqa: E402
                           address_peer, answers, browser_files, check_rule, rules, start_peer,
                           start_who, steps, web_status)

WAN_RECORD = "iface-WAN=m=1;d=1;i=%s;n=255.255.255.0;g=0.0.0.0;t=1500" % UNIT_WAN
GUEST_PASSWORD = "guest-firewall-1"
FORWARDED = 8080                 # network.js forwards it to the LAN host's WHO_PORT
REACHABLE = "401"                # the status page without a login
UNREACHABLE = "000"
RESPONDER = os.path.join(SOURCE, "tests/network/gre_responder.py")
GRE_DIR = "/run/sim/peers/gre"
KEEPALIVE_S = 1                  # the tunnel's idle time as network.js sets it
QUIET_S = 5 * KEEPALIVE_S        # a look at the responder with no tunnel left


def gre_counter(dev, cell):
    m = re.search(r'<tr id="tunnel-0">.*?<td class="%s">(\d+)' % cell,
                  curl(dev, "/config/gre.asp")[2], re.S)
    return int(m.group(1)) if m else None


def received(dev):
    return dev.read(GRE_DIR + "/log").count("rx ")


def firewall(dev, work, shots, settings):
    def step(*modes, arg=None):
        steps(dev, shots, settings, *modes, arg=arg)

    print("STEP the way out: masqueraded")
    answers(dev, "lan", WAN_HOST, WHO_PORT, UNIT_WAN)

    print("STEP a port forward")
    step("forward-add")
    answers(dev, "wan", UNIT_WAN, FORWARDED, WAN_HOST)
    forward = ["DNAT", "--dport %d" % FORWARDED, "--to-destination %s:%d" % (LAN_HOST, WHO_PORT)]
    check_rule(dev, forward)
    step("forward-remove")
    answers(dev, "wan", UNIT_WAN, FORWARDED, "")
    check_rule(dev, forward, present=False)

    print("STEP web access on the WAN class")
    step("web-open")
    eventually(lambda: web_status(dev, "wan", UNIT_WAN) == REACHABLE,
               what="the web port does not answer in wan")
    step("web-close")
    eventually(lambda: web_status(dev, "wan", UNIT_WAN) == UNREACHABLE,
               what="the web port still answers in wan")
    check(web_status(dev, "lan", UNIT_LAN) == REACHABLE, "the LAN lost the web port")

    print("STEP a guest's firewall page")
    before = rules(dev)
    step("guest-firewall")
    check(rules(dev) == before, "a guest's post changed the rules")
    check(web_status(dev, "wan", UNIT_WAN) == UNREACHABLE, "a guest's post opened the web port")

    print("STEP masquerading off, then a custom NAT rule")
    step("nat-off")
    answers(dev, "lan", WAN_HOST, WHO_PORT, LAN_HOST)
    step("nat-add")
    answers(dev, "lan", WAN_HOST, WHO_PORT, UNIT_WAN)
    check_rule(dev, ["SNAT", "-s %s" % LAN_HOST, "--to-source %s" % UNIT_WAN])

    print("STEP a MAC filter on the LAN host")
    mac = dev.inside("ip", "netns", "exec", "lan", "cat", "/sys/class/net/lan0/address").strip()
    step("mac-add", arg=mac)
    answers(dev, "lan", WAN_HOST, WHO_PORT, "")
    check(web_status(dev, "lan", UNIT_LAN) == REACHABLE, "the filter keeps the host off the unit")
    step("mac-remove")
    answers(dev, "lan", WAN_HOST, WHO_PORT, UNIT_WAN)

    print("STEP a static route")
    step("route-add")
    eventually(lambda: re.search(r"^192\.168\.50\.0/24 via %s dev eth0 .*metric 5" %
                                 re.escape(LAN_HOST),
                                 dev.inside("ip", "route", "show"), re.M),
               what=lambda: "ip route: %s" % dev.inside("ip", "route", "show"))


def gre(dev, work, shots, settings):
    print("STEP a GRE tunnel against the responder in wan")
    dev.checked("mkdir", "-p", GRE_DIR)
    start_peer(dev, work, "gre", "wan", "/usr/bin/python3", RESPONDER, WAN_HOST, UNIT_WAN,
               GRE_DIR + "/control", GRE_DIR + "/log")
    eventually(lambda: dev.run("test", "-S", GRE_DIR + "/control").returncode == 0,
               what="the GRE responder did not start")
    steps(dev, shots, settings, "gre-access", "gre-add")
    eventually(lambda: (gre_counter(dev, "replies") or 0) > 0,
               what=lambda: "no answered keep-alive on the page; the responder saw %d" %
               received(dev))
    steps(dev, shots, settings, "gre-counting", "gre-remove")

    def stopped():
        seen = received(dev)
        time.sleep(QUIET_S)
        return received(dev) == seen
    eventually(stopped, what="keep-alives still reach the responder")


def main(work):
    shots, settings = browser_files(BUILD, work, GUEST_PASSWORD)
    configs_peer.encode(os.path.join(flash_folder(work), "zel.0"), "compressed",
                        ["config-control=ver=1", WAN_RECORD])

    dev = Device(BUILD, work, board="tavic-rev1-wan", ports=True, web=True)
    try:
        login(dev.console, "admin", ADMIN[1])
        set_guest_password(dev.console, GUEST_PASSWORD)
        address_peer(dev, "lan", "lan0", LAN_HOST, gateway=UNIT_LAN)
        address_peer(dev, "wan", "wan0", WAN_HOST, gateway=UNIT_WAN, network="10.10.10.0/24")
        for ns in ("lan", "wan"):
            start_who(dev, work, ns)
        firewall(dev, work, shots, settings)
        gre(dev, work, shots, settings)
    finally:
        dev.stop()


run_test(main, "firewall-pages-")
