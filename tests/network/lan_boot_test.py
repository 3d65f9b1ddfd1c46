#!/usr/bin/python3
"""The LAN services in monitor end to end: boots monitor on the simulated
device with its Ethernet ports (sim/device --boot --ports) and checks that
the monitor's own cycle supervises the DNS relay:

  - the firmware's dnsmasq (/bin/dnsmasq) is started at the first
    periodic check;
  - lan0 pulled down and up again (the NET lines of the non-volatile log
    show the registry saw both): dnsmasq is not restarted while the LAN is
    down; the LAN's events restart it at the periodic checks once the LAN
    is up, and it then stays.

Runs on the host on purpose: it starts sim/device itself.
usage: lan_boot_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, check, eventually, run_test  # noqa: E402

PERIODIC_CHECK_S = 10       # the monitor's periodic checks are at most this far apart
NET_SOURCE_ON = "31"        # the non-volatile log's sources as on the product, and NET
STARTED = "/bin/dnsmasq &"  # the spawner's record of a start of the relay


def main(work):
    d = Device(BUILD, work, ports=True, env={"LUM_SIM_NV_LOG_MASK": NET_SOURCE_ON})
    d.wait_for_boot()

    def dnsmasq():
        """The relay once in the background: its pid file's process."""
        return d.shell("p=$(cat /var/run/dnsmasq.pid 2>/dev/null) && [ -n \"$p\" ] &&"
                       " tr '\\0' ' ' < /proc/$p/cmdline | grep -q '^/bin/dnsmasq' && echo $p"
                       ).strip()

    def starts():
        return d.records("spawner.log").count(STARTED)

    eventually(dnsmasq, what="monitor did not start the DNS relay")
    first, started = dnsmasq(), starts()
    lan = "ip netns exec lan "

    def lan_events():
        return d.read("/home/logs/nvlog").count("NET: interface LAN: events S")

    # Each change is seen by the registry at a periodic check.
    for change in ("down", "up"):
        seen = lan_events()
        d.shell(lan + "ip link set lan0 " + change)
        eventually(lambda: lan_events() > seen, what="the registry did not see lan0 go " + change)
        if change == "down":
            check(dnsmasq() == first and starts() == started,
                  "dnsmasq was restarted while the LAN was down")
    # The down event's request is taken at the periodic check that finds the
    # LAN up again, the up event's at the next one.
    eventually(lambda: starts() >= started + 2,
               what=lambda: "the LAN's events did not restart dnsmasq twice:\n" +
               d.records("spawner.log")[-2000:])
    # Then nothing more: no restart in the next two checks (a window for a
    # restart that must not come; a slow machine only fits fewer checks in).
    time.sleep(2 * PERIODIC_CHECK_S + 2)
    check(starts() == started + 2 and dnsmasq(),
          "dnsmasq was restarted again without an event:\n" + d.shell("grep NET: /home/logs/nvlog"))
    d.stop()


if __name__ == "__main__":
    run_test(main, "lum-lan-boot-test-")
