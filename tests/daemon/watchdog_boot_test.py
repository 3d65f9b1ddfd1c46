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

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN_PASSWORD, Device, booted, fail, login, run, run_test,  # noqa: E402
                    store_version)


def main(work):
    env = {"LUM_SIM_STOP_MONITOR_AFTER": "10", "LUM_SIM_WATCHDOG_FEED_MS": "200"}
    device = Device(BUILD, work, env=env)
    c = device.console
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    run(c, "save -f")
    if store_version(c) != 1:
        fail("the save wrote no generation")
    c.expect_exact("qv::brevo::monitor: finished.")
    c.expect_exact("WATCHDOG: MON died, rebooting.")
    c.expect_exact("sim/device: restart requested, booting again")
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    if store_version(c) != 1:
        fail("the device did not boot again with its flash")
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-watchdog-test-")
