#!/usr/bin/python3
# The booted device's serial lines: sim/device --boot runs /etc/rc.device,
# whose socat pairs the peer tests then find in place (they must not make
# their own).
import os
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, "tests/support"))
from device import PATIENCE_S, SOURCE  # noqa: E402

env = dict(os.environ, LUM_EXPECT_BOOTED_LINES="1")
run = subprocess.run(
    [os.path.join(SOURCE, "sim", "device"), "--boot", "--",
     os.path.join(build, "tests", "test_serial_peer_test")],
    stdin=subprocess.DEVNULL, env=env, timeout=PATIENCE_S)
sys.exit(run.returncode)
