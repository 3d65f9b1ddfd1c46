#!/usr/bin/python3
"""A dead thread watch restarts the unit, end to end: monitor booted on the
simulated device with its monitor loop stopped after some cycles (the
test hook of the simulated device, as a hung monitor), its watchdog fed
often; the main thread's feed finds the watch "MON" dead, the unit
restarts, and the device boots again with its flash.

Runs on the host on purpose: it starts sim/device itself.
usage: watchdog_boot_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_driver import (ADMIN_PASSWORD, Device, booted, drive, fail, free_port,  # noqa: E402
                           login, run, store_version)

SOURCE, BUILD = sys.argv[1], sys.argv[2]


def main(flash):
    env = {"LUM_SIM_STOP_MONITOR_AFTER": "10", "LUM_SIM_WATCHDOG_FEED_MS": "200"}
    device = Device(SOURCE, BUILD, flash, free_port(), env=env)
    c = device.console
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    run(c, "save -f")
    if store_version(c) != 1:
        fail("the save wrote no generation")
    c.expect_exact("qv::brevo::monitor: finished.", timeout=60)
    c.expect_exact("WATCHDOG: MON died, rebooting.", timeout=30)
    c.expect_exact("sim/device: restart requested, booting again", timeout=30)
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    if store_version(c) != 1:
        fail("the device did not boot again with its flash")
    device.stop()


if __name__ == "__main__":
    drive(main, "lum-watchdog-test-")
