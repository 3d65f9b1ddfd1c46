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
    ("NET: interface LAN: events S") at a later periodic check.

Runs on the host on purpose: it starts sim/device itself.
usage: ports_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import sys
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import ADMIN_PASSWORD, Device, check, eventually, login, run, run_test  # noqa: E402

NET_SOURCE_ON = "31"        # MSG, SYS, STATUS and bit 4 as on the product, and NET
NET_LAN_EVENT = "NET: interface LAN: events S"


def main(work):
    device = Device(BUILD, work, ports=True, env={"LUM_SIM_NV_LOG_MASK": NET_SOURCE_ON})
    device.wait_for_boot()

    eventually(lambda: "inet 10.10.10.10/24" in device.shell("ip -4 -o addr show dev eth0"),
               what="eth0 did not get the LAN's default address")
    def realiased():
        loopback = device.shell("ip -4 -o addr show dev lo").strip().splitlines()
        return len(loopback) == 1 and "inet 127.0.0.1/8 scope host lo:1" in loopback[0]
    eventually(realiased, what=lambda: "the loopback was not re-aliased: %r" %
               device.shell("ip -4 -o addr show dev lo"))

    lan = "ip netns exec lan "
    device.shell(lan + "ip addr add 10.10.10.2/24 dev lan0")
    ping = device.run("sh", "-c", lan + "ping -c 3 -W 5 10.10.10.10")
    check(ping.returncode == 0, "the host in \"lan\" cannot ping the unit: " + ping.stdout)

    c = device.console
    login(c, "admin", ADMIN_PASSWORD)
    shown = run(c, "ifaces")
    row = re.search(r"^LAN +static +up +10\.10\.10\.10 +255\.255\.255\.0 +(\d+) +(\d+)", shown,
                    re.M)
    check(row and int(row.group(1)) != 0 and int(row.group(2)) != 0,
          "ifaces does not show the LAN up with its traffic:\n" + shown)

    nvlog = "/home/logs/nvlog"
    seen = device.read(nvlog).count(NET_LAN_EVENT)
    pulled = time.monotonic()
    device.shell(lan + "ip link set lan0 down")
    eventually(lambda: device.read(nvlog).count(NET_LAN_EVENT) > seen,
               what=lambda: "no NET line for the LAN's lost carrier:\n" + device.read(nvlog))
    print("\nthe NET line came %.1f s after the carrier went" % (time.monotonic() - pulled))
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-ports-test-")
