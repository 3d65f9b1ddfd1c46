#!/usr/bin/python3
"""The LAN services pages on the booted device with its ports: Chromium
(tests/web/browser/services.js) as the admin and the guest, and the real
peers in "lan" judging what the pages set up:

  - DHCP: admin turns the server on with a pool and a static lease; Debian's
    udhcpc gets the static address for its MAC and a pool address for
    another MAC, and the lease list shows the pool's lease (ISC dhcpd keeps
    no lease of a host with a fixed address: the page lists that one among
    the static leases);
  - RIP from the page: the device's zebra and ripd exchange routes with an
    FRR zebra and ripd in "lan"; with Advanced RIP the file saved from the
    page is the one ripd reads, and its route reaches the peer;
  - VRRP from the page: /bin/vrrpd (keepalived) runs with the page's values
    and becomes master; a one-off test from the page reports a peer that
    answers as reachable and, once it is gone, as unreachable;
  - dynamic DNS: the page's account reaches the recording inadyn stand-in,
    whose check (Debian's inadyn) accepts it;
  - guest sees every page and changes nothing; after a reboot the settings
    are there.

usage: services_pages_test.py SOURCE_DIR BUILD_DIR
"""

import json
import os
import re
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (Device, browser, check, curl, eventually, login, post, run_test,  # noqa: E402
                    set_guest_password)

STATIC_MAC, STATIC_IP = "02:00:00:00:00:21", "10.10.10.77"
POOL_MAC, POOL_FIRST = "02:00:00:00:00:22", "10.10.10.100"
PEER_IP = "10.10.10.20"
VIRTUAL_IP = "10.10.10.254"
GUEST_PASSWORD = "guest pw;1"
RIPD_TEXT = "router rip\n version 2\n network eth0\n route 172.16.9.0/24\n"
PEER_ROUTE, DEVICE_ROUTE, ADVANCED_ROUTE = "172.16.5.0/24", "192.168.77.0/24", "172.16.9.0/24"
PEERS = "/run/sim/peers"


def settings(dev, work, **changes):
    """The browser script's settings file (passwords stay off command lines)."""
    values = {"guest": GUEST_PASSWORD, "dyndns_password": "dyn;pw 7",
              "ripd_text": RIPD_TEXT, "static_mac": STATIC_MAC, "static_ip": STATIC_IP,
              "virtual_ip": VIRTUAL_IP, "vrrp_id": "7", "target": PEER_IP,
              "outcome": "Success", "leases": []}
    values.update(changes)
    path = os.path.join(work, "settings.json")
    with open(path, "w") as f:
        json.dump(values, f)
    return path


def steps(dev, work, mode, **changes):
    shots = os.path.join(BUILD, "web-screenshots", "services")
    os.makedirs(shots, exist_ok=True)
    os.chmod(shots, 0o777)
    browser(dev, "services.js", shots, mode, settings(dev, work, **changes))


def running(dev, pid_file, program):
    """The pid file's process when it runs `program`, else None."""
    pid = dev.read(pid_file).strip()
    cmdline = dev.read("/proc/%s/cmdline" % pid) if pid.isdigit() else ""
    return pid if cmdline.startswith(program) else None


def lease_for(dev, mac):
    """udhcpc in "lan" (its own PID namespace) with this MAC: the address
    it was given, or None when no offer came within its tries."""
    d = PEERS + "/udhcpc"
    dev.put(d + "/script", '#!/bin/sh\n[ "$1" = bound ] && echo "$ip" > %s/bound\nexit 0\n' % d)
    dev.shell("chmod 755 %s/script; rm -f %s/bound; ip -n lan link set lan0 address %s" % (d, d, mac))
    dev.shell("ip netns exec lan unshare -fp --kill-child /sbin/udhcpc -i lan0 -f -q -n -t 5 -T 1"
              " -A 1 -s %s/script >/dev/null 2>&1" % d)
    return dev.read(d + "/bound").strip() or None


def rip_peer(dev):
    """An FRR zebra and ripd in "lan" (own PID namespace, own sockets)
    announcing PEER_ROUTE."""
    d = PEERS + "/rip"
    dev.put(d + "/zebra.conf", "")
    dev.put(d + "/ripd.conf", "router rip\n version 2\n network lan0\n route %s\n" % PEER_ROUTE)
    common = " -u root -g frrvty --vty_socket %s -z %s/zserv.api" % (d, d)
    script = ("/usr/lib/frr/zebra -d -f {d}/zebra.conf -i {d}/zebra.pid{c} && "
              "/usr/lib/frr/ripd -d -f {d}/ripd.conf -i {d}/ripd.pid{c} 2>{d}/errors; "
              "exec sleep 3600").format(d=d, c=common)
    return dev.spawn("ip", "netns", "exec", "lan", "unshare", "-fp", "--kill-child", "sh", "-c",
                     script)


def routes(dev, netns=None):
    return dev.shell(("ip -n %s" % netns if netns else "ip") + " -4 route")


def dhcp(dev, work):
    steps(dev, work, "dhcp")
    eventually(lambda: running(dev, "/var/run/dhcpd.pid", "/bin/dhcpd"),
               what=lambda: "dhcpd did not start: " + dev.read("/etc/config/dhcpd.conf"))
    got = eventually(lambda: lease_for(dev, STATIC_MAC), what="no offer for the static MAC")
    check(got == STATIC_IP, "the static MAC got %s" % got)
    got = eventually(lambda: lease_for(dev, POOL_MAC), what="no offer for the pool")
    check(got == POOL_FIRST, "the other MAC got %s" % got)
    steps(dev, work, "leases", leases=[[POOL_FIRST, POOL_MAC]])
    _, _, page = curl(dev, "/config/dhcp.asp")
    check("PLC &lt;1&gt;" in page, "the lease's name is not escaped")


def routing(dev, work):
    dev.shell("ip -n lan link set lan0 address 02:00:00:00:00:20;"
              " ip -n lan addr add %s/24 dev lan0; ip route add %s via 10.10.10.30"
              % (PEER_IP, DEVICE_ROUTE))
    peer = rip_peer(dev)
    try:
        steps(dev, work, "routing")
        learnt = re.compile(r"^%s .*via %s dev eth0 proto rip" % (re.escape(PEER_ROUTE), PEER_IP),
                            re.M)
        eventually(lambda: learnt.search(routes(dev)),
                   what=lambda: "the device learnt no route:\n" + routes(dev))
        eventually(lambda: DEVICE_ROUTE in routes(dev, "lan") and "proto rip" in routes(dev, "lan"),
                   what=lambda: "the peer learnt no route:\n" + routes(dev, "lan"))
        before = running(dev, "/var/run/ripd.pid", "/bin/ripd")
        steps(dev, work, "rip-adv")
        eventually(lambda: dev.read("/tmp/config/ripd.conf").replace("\r", "") == RIPD_TEXT,
                   what=lambda: "ripd's file: %r" % dev.read("/tmp/config/ripd.conf"))
        eventually(lambda: running(dev, "/var/run/ripd.pid", "/bin/ripd") not in (None, before),
                   what="ripd did not restart with the page's file")
        eventually(lambda: ADVANCED_ROUTE in routes(dev, "lan"),
                   what=lambda: "the page's route did not reach the peer:\n" + routes(dev, "lan"))
    finally:
        # unshare holds SIGTERM while it waits; its namespace goes with it
        peer.kill()
        peer.wait()


def vrrp(dev, work):
    steps(dev, work, "vrrp")
    dev.wait_for("vrrpd -i eth0 -v 7 -p 150 -d 1 %s -S /tmp\n" % VIRTUAL_IP,
                 "/var/log/sim/commands.log")
    eventually(lambda: "inet %s/" % VIRTUAL_IP in dev.shell("ip -4 addr show dev eth0"),
               what="the virtual address is not on eth0")
    steps(dev, work, "reach", target=PEER_IP, outcome="Success")
    dev.shell("ip -n lan addr flush dev lan0")
    steps(dev, work, "reach", target=PEER_IP, outcome="Failed")


def dyndns(dev, work):
    steps(dev, work, "dyndns", dyndns_password="dyn;pw 7")
    dev.wait_for("inadyn config default@no-ip.com: ok", "/var/log/sim/commands.log")
    line = [l for l in dev.read("/var/log/sim/commands.log").splitlines()
            if l.startswith("inadyn [")][-1]
    args = json.loads(line[len("inadyn "):])
    check(args[-6:] == ["-u", "ann lee", "-p", "*" * len("dyn;pw 7"), "-a", "unit7.example.org"],
          "inadyn was called with %r" % args)


def guest(dev, work):
    login(dev.console, "admin", "sim-admin")
    set_guest_password(dev.console, GUEST_PASSWORD)
    steps(dev, work, "guest")
    # a guest's own post, with its token, changes nothing either
    status, _, body = post(dev, "/config/dhcp.asp", {"action": "server", "start": "10.10.10.5",
                                                     "end": "10.10.10.6", "def-lease": "1",
                                                     "max-lease": "1"},
                           user=("guest", GUEST_PASSWORD))
    check(status == 200 and "Not saved (read-only login)." in body, "guest's post: %r" % body[-400:])
    check('value="10.10.10.110"' in curl(dev, "/config/dhcp.asp")[2], "guest's post changed the pool")


def main(work):
    with Device(BUILD, work, ports=True, web=True) as dev:
        dhcp(dev, work)
        routing(dev, work)
        vrrp(dev, work)
        dyndns(dev, work)
        guest(dev, work)
        dev.reboot()
        steps(dev, work, "kept")


run_test(main, "lum-services-pages-")
