"""Debian's freeradius for the host-side drivers: started inside the
booted device by tests/daemon/radius_peer.sh, in a PID namespace of its
own, with the secret and users file sent in through standard input so
the secret is on no command line."""

import os
import subprocess
import time

from device_driver import fail

PEER = "/run/sim/peers/radius"
FILES = "/tmp/radius-e2e"


def put(device, path, text):
    """A file only root may read inside the device, its text from stdin."""
    subprocess.run(["nsenter", "-t", device.inner_pid(), "-a", "sh", "-c",
                    'umask 077; mkdir -p "$(dirname "$1")"; cat > "$1"', "sh", path],
                   input=text, text=True, check=True)


def start(device, source, secret, users):
    """freeradius on the device's 127.0.0.1:1812, once it listens."""
    put(device, FILES + "/secret", secret)
    put(device, FILES + "/users", users)
    server = subprocess.Popen(["nsenter", "-t", device.inner_pid(), "-a", "/bin/bash",
                               os.path.join(source, "tests/daemon/radius_peer.sh"), PEER,
                               FILES + "/secret", FILES + "/users"])
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if ":0714 " in device.inside("cat", "/proc/net/udp"):
            return server
        time.sleep(0.1)
    server.kill()
    server.wait()
    fail("freeradius did not start:\n" + device.inside("cat", PEER + "/log/radius.log"))
