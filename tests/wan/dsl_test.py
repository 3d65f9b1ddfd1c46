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

import os
import sys
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/wan"))
from device import PATIENCE_S, check, eventually, run_test  # noqa: E402
from dsl_unit import MODULE_LOG, NV_LOG, boot, module  # noqa: E402

BOARD_LOG = "/var/log/sim/board.log"      # the simulated board's record
DOWN_AFTER_S = 10           # a running module's silence before its line counts as down
RESTART_AFTER_S = 90        # and before it is restarted
TICK_S = 2                  # the manager counts silent seconds on its own ticks


def main(work):
    device = boot(BUILD, work)
    c = device.console
    c.expect_exact("DSL: link up\r\n")
    c.expect_exact("DSL: sync down: 8000, sync up: 1000\r\n")

    eventually(lambda: "STATUS: DSL: status " in device.read(NV_LOG),
               what=lambda: "no DSL status line in the status log:\n" + device.read(NV_LOG))

    # silenced: no hello and no replies from now on, its connection cut
    module(device, {"op": "set", "silent": True})
    silenced = time.monotonic()   # no later than the close: the times below are at least theirs
    module(device, {"op": "close"})
    c.expect_exact("DSL: link down\r\n")
    down_after = time.monotonic() - silenced
    check(down_after >= DOWN_AFTER_S - TICK_S, "reported down after only %.1f s" % down_after)

    def supply_changes():
        return [line.split()[-1] for line in device.read(BOARD_LOG).splitlines()
                if "module supply" in line]
    seen = supply_changes().count("off")
    eventually(lambda: supply_changes().count("off") > seen, RESTART_AFTER_S + PATIENCE_S,
               what=lambda: "the silent module was not power-cycled:\n" +
               device.read(MODULE_LOG)[-2000:])
    restarted_after = time.monotonic() - silenced
    check(restarted_after >= RESTART_AFTER_S - TICK_S,
          "power-cycled after only %.1f s" % restarted_after)
    eventually(lambda: supply_changes()[-1] == "on", what="the module was left off")
    print("\ndown after %.1f s, power-cycled after %.1f s" % (down_after, restarted_after))
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-dsl-test-")
