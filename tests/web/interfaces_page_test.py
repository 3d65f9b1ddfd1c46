#!/usr/bin/python3
"""The interfaces page on the booted device with its ports (--ports):
Debian's Chromium through playwright-core (tests/web/browser/network.js),
the kernel's own view (ip addr) and Debian's dnsmasq in "lan".

  boot 1: admin gives the LAN the static address 10.10.10.20/24 and saves;
          the page says it is taken at the next restart and the kernel
          still has the old one; a guest sees the form disabled and the
          guest's own post changes nothing; the page's restart button
  boot 2: eth0 holds 10.10.10.20/24 and the page shows it; admin sets the
          LAN to DHCP and restarts again
  boot 3: the device's DHCP client takes a lease from dnsmasq in "lan":
          eth0, the lease file and the page agree on its address

usage: interfaces_page_test.py SOURCE_DIR BUILD_DIR
"""

import json
import os
import re
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/web"))
from device import (ADMIN, Device, check, eventually, login, post, run_test,  # noqa: E402
                    set_guest_password)
from network_peers import LAN_HOST, UNIT_LAN, address_peer, start_peer, steps  # noqa: E402

PAGE = "/config/interfaces.asp"
STATIC = "10.10.10.20"
GUEST_PASSWORD = "guest-network-1"
DHCP_DIR = "/run/sim/peers/lan-dhcp"
POOL = ("10.10.10.100", "10.10.10.120")


def eth0_addresses(dev):
    return re.findall(r"inet (\S+)", dev.inside("ip", "-4", "addr", "show", "dev", "eth0"))


def restart_from_page(dev):
    """The page's restart button, and the boot that follows it."""
    post(dev, PAGE, {"action": "restart"})
    dev.console.expect_exact("sim/device: restart requested, booting again")
    dev.token_page = False       # the web root's test pages go with the boot
    dev.wait_for_boot()
    dev.wait_for_web()


def main(work):
    shots = os.path.join(BUILD, "web-screenshots/network")
    os.makedirs(shots, exist_ok=True)
    settings = os.path.join(work, "settings.json")
    with open(settings, "w") as f:
        json.dump({"guest": GUEST_PASSWORD}, f)
    os.chmod(settings, 0o600)

    dev = Device(BUILD, work, ports=True, web=True)
    try:
        login(dev.console, "admin", ADMIN[1])
        set_guest_password(dev.console, GUEST_PASSWORD)
        check(eth0_addresses(dev) == [UNIT_LAN + "/24"], "eth0 at first: %r" % eth0_addresses(dev))

        print("STEP boot 1: the static address")
        steps(dev, shots, settings, "static")
        check(eth0_addresses(dev) == [UNIT_LAN + "/24"],
              "eth0 changed before the restart: %r" % eth0_addresses(dev))
        restart_from_page(dev)

        print("STEP boot 2: the address taken")
        eventually(lambda: eth0_addresses(dev) == [STATIC + "/24"],
                   what=lambda: "eth0 after the restart: %r" % eth0_addresses(dev))
        steps(dev, shots, settings, "shown", arg=STATIC)
        steps(dev, shots, settings, "dhcp")
        restart_from_page(dev)

        print("STEP boot 3: the lease from dnsmasq in lan")
        address_peer(dev, "lan", "lan0", LAN_HOST)
        start_peer(dev, work, "lan-dhcp", "lan", "/usr/sbin/dnsmasq", "--keep-in-foreground",
                   "--conf-file=/dev/null", "--port=0", "--interface=lan0",
                   "--bind-interfaces", "--dhcp-authoritative",
                   "--dhcp-range=%s,%s,255.255.255.0,1h" % POOL,
                   "--dhcp-leasefile=%s/leases" % DHCP_DIR, "--pid-file=%s/pid" % DHCP_DIR)

        def leased():
            got = [a for a in eth0_addresses(dev) if a.startswith("10.10.10.1")]
            return got[0].split("/")[0] if got else None
        address = eventually(leased, what=lambda: "no lease on eth0: %r" % eth0_addresses(dev))
        mac = dev.read("/sys/class/net/eth0/address").strip()
        leases = dev.read(DHCP_DIR + "/leases")
        check(re.search(r"\b%s %s\b" % (re.escape(mac), re.escape(address)), leases),
              "dnsmasq's leases do not hold %s at %s: %r" % (mac, address, leases))
        steps(dev, shots, settings, "shown", arg=address)
    finally:
        dev.stop()


run_test(main, "interfaces-page-")
