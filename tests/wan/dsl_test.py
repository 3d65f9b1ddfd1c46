#!/usr/bin/python3
"""The DSL module link end to end: boots monitor on a simulated Sarn Rev2
unit (sim/device --boot --ports, factory data /etc/sim/boards/sarn-rev2:
DSL module, boot loader B234) whose WAN port leads to the simulated module
in "dslmod", and watches its console, its status log and the module:

  - the boot loader has powered the module, and the self test passes;
  - the module reaches showtime: "DSL: link up" and the sync rates;
  - the status log (non-volatile log, STATUS on) has the DSL status line;
  - the module falls silent (no hello, no replies, its connection
    closed): the line is reported down, and 90 s after it went quiet the
    module is power-cycled (the board's module supply goes off and on).

Runs on the host on purpose: it starts sim/device itself.
usage: dsl_test.py SOURCE_DIR BUILD_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
from device_driver import Device, fail, free_port  # noqa: E402

SOURCE, BUILD = sys.argv[1], sys.argv[2]
STATUS_ON = "31"            # the non-volatile log's sources, STATUS among them
CONTROL = "/run/sim/dsl-module.ctl"
MODULE_LOG = "/var/log/sim/dsl-module.log"
BOARD_LOG = "/var/log/sim/board.log"      # the simulated board's record
BOOT_S = 30                 # the boot and the module's start, on a loaded machine
DOWN_AFTER_S = 10           # a running module's silence before its line counts as down
RESTART_AFTER_S = 90        # and before it is restarted
SLACK_S = 20                # the monitor's cycles
TICK_S = 2                  # the manager counts silent seconds on its own ticks


def module(device, request):
    """One request to the simulated module's control socket."""
    script = ("import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(%r); "
              "s.sendall(sys.argv[1].encode() + b'\\n'); print(s.makefile().readline())"
              % CONTROL)
    out = device.inside("python3", "-c", script, json.dumps(request))
    if '"ok": true' not in out:
        fail("the module refused %r: %s" % (request, out))


def shown(device, path):
    return device.inside("cat", path)


def eventually(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.2)
    return check()


def main():
    work = tempfile.mkdtemp(prefix="lum-dsl-test-")
    flash = os.path.join(work, "flash")
    os.mkdir(flash)
    device = Device(SOURCE, BUILD, flash, free_port(), options=["--ports"],
                    env={"LUM_SIM_NV_LOG_MASK": STATUS_ON,
                         "LUM_FACTORY_DATA": "/etc/sim/boards/sarn-rev2"})
    c = device.console
    c.expect_exact("DSL: bootloader started the DSL module\r\n", timeout=BOOT_S)
    c.expect_exact("Press return to login.", timeout=BOOT_S)
    if "POST:" in c.before:
        fail("the self test failed with a powered module:\n" + c.before)
    c.expect_exact("DSL: link up\r\n", timeout=BOOT_S)
    c.expect_exact("DSL: sync down: 8000, sync up: 1000\r\n")

    nvlog = "/home/logs/nvlog"
    if not eventually(lambda: "STATUS: DSL: status " in shown(device, nvlog), SLACK_S):
        fail("no DSL status line in the status log:\n" + shown(device, nvlog))

    # silenced: no hello and no replies from now on, its connection cut
    module(device, {"op": "set", "silent": True})
    silenced = time.monotonic()   # no later than the close: the times below are at least theirs
    module(device, {"op": "close"})
    c.expect_exact("DSL: link down\r\n", timeout=DOWN_AFTER_S + SLACK_S)
    down_after = time.monotonic() - silenced
    if down_after < DOWN_AFTER_S - TICK_S:
        fail("reported down after only %.1f s" % down_after)

    def supply_changes():
        return [line.split()[-1] for line in shown(device, BOARD_LOG).splitlines()
                if "module supply" in line]
    seen = supply_changes().count("off")
    if not eventually(lambda: supply_changes().count("off") > seen, RESTART_AFTER_S + SLACK_S):
        fail("the silent module was not power-cycled:\n" + shown(device, MODULE_LOG)[-2000:])
    restarted_after = time.monotonic() - silenced
    if restarted_after < RESTART_AFTER_S - TICK_S:
        fail("power-cycled after only %.1f s" % restarted_after)
    if not eventually(lambda: supply_changes()[-1] == "on", 10):
        fail("the module was left off")
    print("\ndown after %.1f s, power-cycled after %.1f s" % (down_after, restarted_after))

    device.stop()
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


if __name__ == "__main__":
    try:
        main()
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
