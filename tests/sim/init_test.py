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
import time

SOURCE = sys.argv[1]
DEVICE = os.path.join(SOURCE, "sim/device")


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def device(work, script, *options):
    return subprocess.Popen([DEVICE, "--boot", "--keep", work, *options, "--", "sh", "-c", script, "_",
                             work], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def wait_for(path, seconds=30):
    """Until the file exists (a bound, not a judgement)."""
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            fail("%s never appeared" % path)
        time.sleep(0.02)


def main():
    work = tempfile.mkdtemp(prefix="lum-sim-init-test-")

    # stopped: the command's end does not end the device; SIGCONT does
    p = device(work, 'kill -TSTP 1; (sleep 0.3; echo resumed > "$1/cont"; kill -CONT 1) & exit 3')
    p.wait(timeout=60)
    if read(os.path.join(work, "cont")) != "resumed\n":
        fail("a stopped device ended with its command (status %d)" % p.returncode)

    # a restart from a process that is not the command, while stopped
    state = os.path.join(work, "flash")
    p = device(work, 'n=$(cat /etc/config/boots 2>/dev/null || echo 0); echo $((n+1)) > /etc/config/boots; '
               '[ $n -ge 1 ] && exit 0; kill -TSTP 1; (sleep 0.3; kill -USR1 1) & exit 5',
               "--state", state)
    _, errors = p.communicate(timeout=60)
    if p.returncode != 0 or read(os.path.join(state, "boots")) != "2\n":
        fail("a restart of another process did not boot again (status %d): %s" % (p.returncode, errors))
    if "restart requested, booting again" not in errors:
        fail("sim/device did not say it boots again: %s" % errors)

    # SIGTERM to sim/device stops a stopped device
    p = device(work, 'kill -TSTP 1; sleep 0.2; echo > "$1/stopped"; exit 0')
    wait_for(os.path.join(work, "stopped"))
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("a stopped device did not stop on SIGTERM")

    subprocess.run(["rm", "-rf", work])
    print("PASS")


if __name__ == "__main__":
    main()
