#!/usr/bin/python3
"""The interfaces page on the booted device with its ports (--ports):
Debian's Chromium through playwright-core (tests/web/browser/network.js),
the kernel's own view (ip addr) and Debian's dnsmasq in "lan".

  boot 1: admin gives the LAN the static address 10.10.10.20/24 and saves;
          eth0 takes it; a guest sees the form disabled and the guest's own
          post changes nothing
  boot 2: after the reboot eth0 still holds 10.10.10.20/24 and the page
          shows it; admin sets the LAN to DHCP, and the device's DHCP
          client takes a lease from dnsmasq in "lan": eth0, the lease file
          and the page agree on its address
  boot 3: the DHCP mode and a lease again after the next reboot

usage: interfaces_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/web"))
from device import (ADMIN, Device, check, curl, eventually, login, run_test,  # noqa: E402
                    set_guest_password)
from network_peers import (LAN_HOST, UNIT_LAN, address_peer, browser_files,  # noqa: E402
                           start_peer, steps)

STATIC = "10.10.10.20"
PAGE = "/config/interfaces.asp"
GUEST_PASSWORD = "guest-network-1"
DHCP_DIR = "/run/sim/peers/lan-dhcp"
POOL = ("10.10.10.100", "10.10.10.120")
POOL_PREFIX = "10.10.10.1"


def eth0_addresses(dev):
    return re.findall(r"inet (\S+)", dev.inside("ip", "-4", "addr", "show", "dev", "eth0"))


def reboot(dev):
    """The reboot on the console, logged in again after it."""
    dev.reboot()
    login(dev.console, "admin", ADMIN[1])


def eth0_is(dev, wanted):
    eventually(lambda: eth0_addresses(dev) == wanted,
               what=lambda: "eth0 holds %r, not %r" % (eth0_addresses(dev), wanted))


def shown(dev, shots, settings, address):
    """Once the registry has seen the kernel's address, the page in the
    browser shows it."""
    live = re.compile(r'<tr id="iface-0">.*?<td class="address">%s</td>' % re.escape(address))
    eventually(lambda: live.search(curl(dev, PAGE)[2]),
               what="the interfaces page does not show the LAN at " + address)
    steps(dev, shots, settings, "shown", arg=address)


def lease(dev, work):
    """dnsmasq in lan hands the unit a lease, which eth0 and the page show."""
    address_peer(dev, "lan", "lan0", LAN_HOST)
    start_peer(dev, work, "lan-dhcp", "lan", "/usr/sbin/dnsmasq", "--keep-in-foreground",
               "--conf-file=/dev/null", "--port=0", "--interface=lan0",
               "--bind-interfaces", "--dhcp-authoritative",
               "--dhcp-range=%s,%s,255.255.255.0,1h" % POOL,
               "--dhcp-leasefile=%s/leases" % DHCP_DIR, "--pid-file=%s/pid" % DHCP_DIR)

    def leased():
        got = [a for a in eth0_addresses(dev) if a.startswith(POOL_PREFIX)]
        return got[0].split("/")[0] if got else None
    address = eventually(leased, what=lambda: "no lease on eth0: %r" % eth0_addresses(dev))
    mac = dev.read("/sys/class/net/eth0/address").strip()
    leases = eventually(lambda: dev.read(DHCP_DIR + "/leases"))
    check(re.search(r"\b%s %s\b" % (re.escape(mac), re.escape(address)), leases),
          "dnsmasq's leases do not hold %s at %s: %r" % (mac, address, leases))
    return address


def main(work):
    shots, settings = browser_files(BUILD, work, GUEST_PASSWORD)

    dev = Device(BUILD, work, ports=True, web=True)
    try:
        login(dev.console, "admin", ADMIN[1])
        set_guest_password(dev.console, GUEST_PASSWORD)
        check(eth0_addresses(dev) == [UNIT_LAN + "/24"], "eth0 at first: %r" % eth0_addresses(dev))

        print("STEP boot 1: the static address")
        steps(dev, shots, settings, "static")
        eth0_is(dev, [STATIC + "/24"])
        shown(dev, shots, settings, STATIC)
        reboot(dev)

        print("STEP boot 2: the address kept, then DHCP")
        eth0_is(dev, [STATIC + "/24"])
        shown(dev, shots, settings, STATIC)
        steps(dev, shots, settings, "dhcp")
        shown(dev, shots, settings, lease(dev, work))
        reboot(dev)

        print("STEP boot 3: DHCP kept")
        shown(dev, shots, settings, lease(dev, work))
    finally:
        dev.stop()


run_test(main, "interfaces-page-")
