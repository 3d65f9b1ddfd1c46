#!/usr/bin/python3
"""The system pages in Chromium: monitor booted on the simulated device
with the non-volatile log's pages shown, Debian's chromium driven by
playwright-core (tests/web/browser/system.js) inside the device, on its
loopback.  The screenshots go to build/web-screenshots/system.

usage: system_browser_test.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_driver import WebDevice, fail, node_modules, run_driver  # noqa: E402

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def main(work):
    modules = node_modules(SOURCE, BUILD)
    mtd0 = os.path.join(work, "mtd0")
    open(mtd0, "wb").write(b"\xff" * 0x20004 + b"nvshow=1\0\0")
    dev = WebDevice(SOURCE, BUILD, work, env={"LUM_SIM_MTD0": mtd0})
    try:
        shots = os.path.join(work, "shots")
        os.mkdir(shots)
        os.chmod(shots, 0o777)
        dev.inside("sh", "-c", "mkdir -p /home/logs && echo started >> /home/logs/nvlog")
        run = subprocess.run(["nsenter", "-t", dev.device.inner_pid(), "-a", "env",
                              "NODE_PATH=" + modules, "HOME=/tmp", "node",
                              os.path.join(SOURCE, "tests/web/browser/system.js"),
                              "http://127.0.0.1", shots],
                             capture_output=True, text=True, timeout=240)
        print(run.stdout + run.stderr)
        if run.returncode != 0 or "PASS" not in run.stdout:
            fail("the browser's steps failed")
        if "set_time_of_day" not in dev.records("platform.log"):
            fail("the time page set no clock")
        kept = os.path.join(BUILD, "web-screenshots", "system")
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(shots, kept)
    finally:
        dev.stop()


if __name__ == "__main__":
    run_driver(main, "lum-web-system-")
