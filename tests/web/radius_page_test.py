#!/usr/bin/python3
"""RADIUS logins set on the web and used on the web: monitor booted on the
simulated device, Debian's chromium driven by playwright-core inside it
(tests/web/browser/radius.js), Debian's freeradius in a PID namespace of
its own (tests/daemon/radius_peer.sh) and curl on the device's loopback.

  boot 1: admin turns RADIUS logins on on the settings page and saves;
          a guest's submit of the same form changes nothing
  boot 2: the same flash: the page shows the saved settings; a user only
          freeradius knows logs in on the web with curl (the first ask may
          be answered busy and the request is retried while the "radius"
          thread asks), the console shows the AUTH line; a wrong password
          and an unknown user are refused

usage: radius_page_test.py SOURCE_DIR BUILD_DIR
"""

import json
import os
import re
import subprocess
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/daemon"))
from device import (ADMIN, Device, browser, check, curl, eventually, fail, post,  # noqa: E402
                    run_test)
import radius_server  # noqa: E402
SECRET = "web;secret=x"
GUEST_PASSWORD = "guest-radius-1"
SETTINGS = "/tmp/radius-page/settings.json"
USERS = """radweb\tCleartext-Password := "web-pass-0123456789"
\tService-Type = Administrative-User

radguest\tCleartext-Password := "guest-pass"
\tService-Type = NAS-Prompt-User
"""
BUSY = 503     # the answer while the "radius" thread still asks


def browser_steps(dev, mode, shots):
    dev.put(SETTINGS, json.dumps({"secret": SECRET, "guest": GUEST_PASSWORD}), private=True)
    browser(dev, "radius.js", shots, mode, SETTINGS)


def guest_password(dev):
    status, _, body = post(dev, "/config/password.asp",
                           {"action": "change", "user": "guest", "old": ADMIN[1],
                             "new1": GUEST_PASSWORD,
                            "new2": GUEST_PASSWORD})
    check(status == 200 and 'id="outcome" class="ok">Password changed' in body,
          "guest's password was not changed: %r" % body[-600:])


def turn_off(dev):
    """The admin clears the box: RADIUS logins go off (a page variable of the
    field's name once kept them on)."""
    status, _, body = post(dev, "/config/radius.asp",
                           {"action": "set", "server": "127.0.0.1", "port": "1812",
                            "secret": "", "group": "201"})
    if status != 200 or "The RADIUS settings were saved." not in body:
        fail("clearing the box was not saved: %r" % body[-600:])
    if "name=enabled value=1 checked" in body:
        fail("RADIUS logins stay on after the box was cleared")
    if "e=0" not in stored(dev).split(";"):
        fail("the store's RADIUS entry is still on: %r" % stored(dev))


def as_user(dev, user, password):
    """(status, headers, body) of the page for curl on the device's
    loopback with these Basic credentials."""
    return curl(dev, "/config/radius.asp", user=(user, password), inside=True)


def web_login(dev, user, password):
    """The final status of the page's request; a busy answer is asked again
    while the server's answer may still come."""
    def answered():
        status = as_user(dev, user, password)[0]
        return status if status != BUSY else None
    return eventually(answered, what="%s was answered busy all the time" % user)


def stored(dev):
    """The store's RADIUS entry in the newest generation on the flash."""
    gens = [os.path.join(dev.flash, f) for f in os.listdir(dev.flash)
            if re.fullmatch(r"zel\.\d", f)]
    if not gens:
        fail("the save wrote no generation")
    newest = max(gens, key=os.path.getmtime)
    out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests/runtime/configs_peer.py"),
                          "decode", newest], capture_output=True, text=True)
    if out.returncode != 0:
        fail("the store checker refuses the generation: %s" % out.stderr)
    m = re.search(r"^raddb-config\t(.*)$", out.stdout, re.M)
    return m.group(1) if m else ""


def main(work):
    shots = os.path.join(work, "shots")
    os.mkdir(shots)
    os.chmod(shots, 0o777)
    dev = Device(BUILD, work, web=True)
    try:
        guest_password(dev)
        browser_steps(dev, "set", shots)
        entry = stored(dev)
        for part in ("e=1", "s=127.0.0.1", "p=1812", "g=201"):
            if part not in entry.split(";"):
                fail("the store's RADIUS entry lacks %s" % part)
    finally:
        dev.stop()

    dev = Device(BUILD, work, web=True)
    server = radius_server.start(dev, SECRET, USERS)
    try:
        browser_steps(dev, "kept", shots)
        status = web_login(dev, "radweb", "web-pass-0123456789")
        if status != 200:
            fail("the RADIUS user's web login answered %s" % status)
        dev.console.expect_exact("AUTH: Login for user radweb from web (127.0.0.1) successful.")
        # the server's Service-Type gives the groups: admin may save, guest not
        body = as_user(dev, "radweb", "web-pass-0123456789")[2]
        if 'id=save' not in body:
            fail("the RADIUS admin has no save button: %r" % body[-800:])
        if web_login(dev, "radguest", "guest-pass") != 200:
            fail("the RADIUS guest could not log in on the web")
        if 'id=save' in as_user(dev, "radguest", "guest-pass")[2]:
            fail("the RADIUS guest has the save button")
        for user, password in (("radweb", "not-it"), ("stranger", "x")):
            status = web_login(dev, user, password)
            if status != 401:
                fail("%s with a wrong password answered %s" % (user, status))
        turn_off(dev)
    finally:
        server.kill()
        server.wait()
        dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-web-radius-")
