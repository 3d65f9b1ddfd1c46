"""Debian's freeradius for the end-to-end tests: started inside the booted
device by tests/daemon/radius_peer.sh, in a PID namespace of its own,
with the secret and users file sent in through standard input so the
secret is on no command line."""

import os

from device import SOURCE, eventually

PEER = "/run/sim/peers/radius"
FILES = "/tmp/radius-e2e"
LISTENING = ":0714 "     # UDP 1812 in /proc/net/udp


def start(device, secret, users):
    """freeradius on the device's 127.0.0.1:1812, once it listens."""
    device.put(FILES + "/secret", secret, private=True)
    device.put(FILES + "/users", users, private=True)
    server = device.spawn("/bin/bash", os.path.join(SOURCE, "tests/daemon/radius_peer.sh"), PEER,
                          FILES + "/secret", FILES + "/users")

    def failed():
        server.kill()
        server.wait()
        return "freeradius did not start:\n" + device.read(PEER + "/log/radius.log")
    eventually(lambda: LISTENING in device.read("/proc/net/udp"), what=failed)
    return server
