#!/usr/bin/python3
"""The system pages in Chromium: monitor booted on the simulated device
with the non-volatile log's pages shown, Debian's chromium driven by
playwright-core (tests/web/browser/system.js) inside the device, on its
loopback.  The screenshots go to build/web-screenshots/system.

usage: system_browser_test.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, browser, check, node_modules, run_test  # noqa: E402


def main(work):
    node_modules(BUILD)
    mtd0 = os.path.join(work, "mtd0")
    open(mtd0, "wb").write(b"\xff" * 0x20004 + b"nvshow=1\0\0")
    dev = Device(BUILD, work, web=True, env={"LUM_SIM_MTD0": mtd0})
    try:
        shots = os.path.join(work, "shots")
        os.mkdir(shots)
        os.chmod(shots, 0o777)
        dev.shell("mkdir -p /home/logs && echo started >> /home/logs/nvlog")
        browser(dev, "system.js", shots)
        check("set_time_of_day" in dev.records("platform.log"), "the time page set no clock")
        kept = os.path.join(BUILD, "web-screenshots", "system")
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(shots, kept)
    finally:
        dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-web-system-")
