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
import signal
import subprocess
import sys
import tempfile
import time

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
DEVICE = os.path.join(SOURCE, "sim/device")
MONITOR = os.path.join(BUILD, "monitor/monitor")
PERIODIC_CHECK_S = 10       # the monitor's periodic checks are at most this far apart
NET_SOURCE_ON = "31"        # the non-volatile log's sources as on the product, and NET


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def eventually(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return check()


def main():
    work = tempfile.mkdtemp(prefix="lum-lan-boot-test-")
    flash = os.path.join(work, "flash")
    os.mkdir(flash)
    pid_file = os.path.join(work, "device.pid")
    console = pexpect.spawn(
        DEVICE, ["--boot", "--ports", "--state", flash, "--pid-file", pid_file, "--",
                 MONITOR, "-w", "/web"],
        env=dict(os.environ, LUM_SIM_NV_LOG_MASK=NET_SOURCE_ON), encoding="utf-8", timeout=20,
        dimensions=(40, 200))
    console.logfile_read = sys.stdout
    console.expect_exact("Press return to login.")

    def inside(command):
        pid = open(pid_file).read().strip()
        return subprocess.run(["nsenter", "-t", pid, "-a", "sh", "-c", command],
                              capture_output=True, text=True, timeout=60).stdout.strip()

    def dnsmasq():
        """The relay once in the background: its pid file's process."""
        return inside("p=$(cat /var/run/dnsmasq.pid 2>/dev/null) && [ -n \"$p\" ] &&"
                      " tr '\\0' ' ' < /proc/$p/cmdline | grep -q '^/bin/dnsmasq' && echo $p")

    if not eventually(lambda: dnsmasq() != "", PERIODIC_CHECK_S + 5):
        fail("monitor did not start the DNS relay")
    first = dnsmasq()
    lan = "ip netns exec lan "

    def lan_events():
        return inside("cat /home/logs/nvlog 2>/dev/null").count("NET: interface LAN: events S")

    # Each change is seen by the registry within a periodic check or two.
    for change in ("down", "up"):
        seen = lan_events()
        inside(lan + "ip link set lan0 " + change)
        if not eventually(lambda: lan_events() > seen, 2 * PERIODIC_CHECK_S + 5):
            fail("the registry did not see lan0 go " + change)
        if change == "down" and dnsmasq() != first:
            fail("dnsmasq was restarted while the LAN was down")
    if not eventually(lambda: dnsmasq() not in ("", first), 2 * PERIODIC_CHECK_S + 5):
        fail("the LAN's events did not restart dnsmasq (still %s)" % first)
    # The down event's request is taken at the periodic check that finds the
    # LAN up again, the up event's at the next one; then nothing more.
    time.sleep(PERIODIC_CHECK_S + 2)
    second = dnsmasq()
    time.sleep(PERIODIC_CHECK_S + 2)
    if not second or dnsmasq() != second:
        fail("dnsmasq was restarted again without an event:\n" +
             inside("grep NET: /home/logs/nvlog"))

    os.kill(console.pid, signal.SIGTERM)
    console.expect(pexpect.EOF, timeout=10)
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


if __name__ == "__main__":
    try:
        main()
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
