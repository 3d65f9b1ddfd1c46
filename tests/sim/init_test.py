#!/usr/bin/python3
"""The booted device's first process as init (sim/device --boot): SIGTSTP
keeps the device up when its command ends, until SIGCONT; SIGUSR1 (the
platform layer's word for a restart recorded by any of the device's
processes) ends the boot with the restart status, stopped or not; a
SIGTERM to sim/device still stops a stopped device.  What happened is
judged by marks the device's processes leave in a kept folder, in order.

Runs on the host on purpose: it starts sim/device itself.
usage: init_test.py SOURCE_DIR BUILD_DIR
"""

import os
import signal
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import PATIENCE_S, check, eventually, fail  # noqa: E402

DEVICE = os.path.join(SOURCE, "sim/device")
# In a command's background part: waits until the command's shell has
# ended and the device's first process has reaped it.
AFTER_THE_COMMAND = "while kill -0 $$ 2>/dev/null; do sleep 0.01; done"


def device(work, script, *options):
    return subprocess.Popen([DEVICE, "--boot", "--keep", work, *options, "--", "sh", "-c", script, "_",
                             work], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def main():
    work = tempfile.mkdtemp(prefix="lum-sim-init-test-")

    # stopped: the command's end does not end the device; SIGCONT does
    p = device(work, 'kill -TSTP 1; (%s; echo resumed > "$1/cont"; kill -CONT 1) & exit 3'
               % AFTER_THE_COMMAND)
    p.wait(timeout=PATIENCE_S)
    check(read(os.path.join(work, "cont")) == "resumed\n",
          "a stopped device ended with its command (status %d)" % p.returncode)

    # a restart from a process that is not the command, while stopped
    state = os.path.join(work, "flash")
    p = device(work, 'n=$(cat /etc/config/boots 2>/dev/null || echo 0); echo $((n+1)) > /etc/config/boots; '
               '[ $n -ge 1 ] && exit 0; kill -TSTP 1; (%s; kill -USR1 1) & exit 5' % AFTER_THE_COMMAND,
               "--state", state)
    _, errors = p.communicate(timeout=PATIENCE_S)
    check(p.returncode == 0 and read(os.path.join(state, "boots")) == "2\n",
          "a restart of another process did not boot again (status %d): %s" % (p.returncode, errors))
    check("restart requested, booting again" in errors,
          "sim/device did not say it boots again: %s" % errors)

    # SIGTERM to sim/device stops a stopped device
    p = device(work, 'kill -TSTP 1; (%s; echo > "$1/stopped") & exit 0' % AFTER_THE_COMMAND)
    eventually(lambda: os.path.exists(os.path.join(work, "stopped")),
               what="the stopped device's mark never appeared")
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=PATIENCE_S)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("a stopped device did not stop on SIGTERM")

    subprocess.run(["rm", "-rf", work])
    print("PASS")


if __name__ == "__main__":
    main()
