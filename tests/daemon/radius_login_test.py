#!/usr/bin/python3
"""RADIUS logins end to end: boots monitor on the simulated device over a
flash whose store enables RADIUS (127.0.0.1:1812, written with the store's
python peer), runs Debian's freeradius inside the device
(tests/daemon/radius_peer.sh, in a PID namespace of its own) with users
the device does not know, and logs in as they would:

  console: an Administrative-User logs in and may save the configuration;
      the log line "AUTH: Login for user ... from console successful."
  telnet (the real client on the device's loopback): a NAS-Prompt-User
      logs in as guest and may not save; a wrong password is refused
  a user with no Service-Type gets the default group (admin here)

Runs on the host on purpose: it starts sim/device itself.
usage: radius_login_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/daemon"))
import configs_peer  # noqa: E402
import radius_server  # noqa: E402
from device import (PROMPT, Device, booted, enter, fail, flash_folder, logout,  # noqa: E402
                    run, run_test)

SECRET = "e2e;secret=x"
USERS = """radadmin\tCleartext-Password := "admin-pass-0123456789"
\tService-Type = Administrative-User

radprompt\tCleartext-Password := "prompt-pass"
\tService-Type = NAS-Prompt-User

radplain\tCleartext-Password := "plain-pass"
"""


def write_flash(flash):
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed",
                        ["config-control=ver=1",
                         "raddb-config=e=1;s=127.0.0.1;p=1812;g=201;c=" + SECRET])
    os.chmod(os.path.join(flash, "zel.0"), 0o600)


def radius_login(session, user, password, press_return=True):
    """A login the device answers only after asking the server."""
    enter(session, user, password, press_return)
    return session.expect([PROMPT, "Login incorrect|Login failed"])


def saw(session, text):
    """The text was printed with the last answer, or comes soon."""
    if text not in session.before + str(session.after):
        session.expect_exact(text)


def main(work):
    write_flash(flash_folder(work))
    device = Device(BUILD, work)
    c = device.console
    booted(c)
    server = radius_server.start(device, SECRET, USERS)
    try:
        # console: Administrative-User -> admin
        if radius_login(c, "radadmin", "admin-pass-0123456789") != 0:
            fail("the RADIUS admin could not log in on the console")
        saw(c, "AUTH: Login for user radadmin from console successful.")
        groups = run(c, "groups")
        if "Admin" not in groups and "admin" not in groups:
            fail("the RADIUS admin is not in the admin group: %r" % groups)
        if "configuration successfully written." not in run(c, "/config/write"):
            fail("the RADIUS admin could not save")
        logout(c)

        # telnet: NAS-Prompt-User -> guest; then a wrong password
        t = device.telnet()
        if radius_login(t, "radprompt", "prompt-pass", press_return=False) != 0:
            fail("the RADIUS guest could not log in over telnet")
        groups = run(t, "groups")
        if "Guest" not in groups and "guest" not in groups:
            fail("the RADIUS guest is not a guest: %r" % groups)
        if "configuration successfully written." in run(t, "/config/write"):
            fail("a RADIUS guest saved the configuration")
        t.send("exit\r")
        t.expect(pexpect.EOF)

        t = device.telnet()
        if radius_login(t, "radprompt", "not-it", press_return=False) != 1:
            fail("a wrong RADIUS password logged in")
        t.close()

        # no Service-Type: the stored default group, admin
        if radius_login(c, "radplain", "plain-pass") != 0:
            fail("the RADIUS user without a service type could not log in")
        groups = run(c, "groups")
        if "Admin" not in groups and "admin" not in groups:
            fail("the default group was not given: %r" % groups)
        logout(c)
    finally:
        server.kill()
        server.wait()
        device.stop()


if __name__ == "__main__":
    run_test(main, "radius-login-")
