#!/usr/bin/python3
# The booted device's serial lines: sim/device --boot runs /etc/rc.device,
# whose socat pairs the peer tests then find in place (they must not make
# their own).
import os
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
env = dict(os.environ, LUM_EXPECT_BOOTED_LINES="1")
run = subprocess.run(
    [os.path.join(source, "sim", "device"), "--boot", "--",
     os.path.join(build, "tests", "test_serial_peer_test")],
    stdin=subprocess.DEVNULL, env=env, timeout=100)
sys.exit(run.returncode)
