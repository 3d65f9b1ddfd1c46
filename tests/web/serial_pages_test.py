#!/usr/bin/python3
"""The serial pages' "serCtlGet" and "serCtlSet" in monitor, over HTTP with
curl, through ASP test pages of the device's web root:

  the default unit: one port; "func" 4 answers "0" and changes nothing on
                    the line until zelSet("commit"); then the telnet
                    server answers on 7001 (socat in the device); a set
                    without the login's token, and a guest's, are refused
  wendra-rev1:      three ports

usage: serial_pages_test.py SOURCE_DIR BUILD_DIR
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_driver import ADMIN, WebDevice, curl, fail, run_driver, token  # noqa: E402

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TELNET_PORT = 7001
GUEST = ("guest", "guest-serial-1")

TEST_PAGES = {
    "/t/token.asp": '<% write(zelGet("csrf-token")); %>',
    "/t/count.asp": '<% write(serCtlGet("count")); %>',
    "/t/func.asp": '<% write(serCtlGet("chan", "0", "func")); %>|'
                   '<% write(serCtlGet("chan", "0", "curr-func")); %>',
    "/t/names.asp": '<% write(serCtlGet("chan", "0", "name")); %>|'
                    '<% write(serCtlGet("chan", "2", "name")); %>|'
                    '<% write(serCtlGet("chan", "3", "name")); %>',
    "/t/telnet.asp": '<% write(serCtlSet("chan", "0", "func", "4")); %>',
    "/t/short.asp": '<% write(serCtlGet("chan", "0")); %>|<% write(serCtlSet("chan", "0")); %>',
    "/t/commit.asp": '<% write(zelSet("commit")); %>',
}


def check(condition, text):
    if not condition:
        fail(text)


def origin(dev):
    return "Origin: http://127.0.0.1:%d" % dev.http


def page(dev, path, tok=None, user=ADMIN):
    """The body of the page: a GET, or a POST with the token."""
    headers, data = [], None
    if tok is not None:
        headers, data = [origin(dev)], {"csrf": tok}
    status, _, body = curl(dev, path, user=user, data=data, headers=headers)
    check(status == 200, "%s: status %d" % (path, status))
    return body


def listening(dev, port):
    return (":%d " % port) in dev.inside("ss", "-H", "-ltn")


def eventually(condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


def boot(work, env=None):
    dev = WebDevice(SOURCE, BUILD, work, env=env)
    for path, text in TEST_PAGES.items():
        dev.write_page(path, text)
    return dev


def default_unit(work):
    dev = boot(os.path.join(work, "default"))
    check(page(dev, "/t/count.asp") == "1", "the default unit has not one port")
    before = page(dev, "/t/func.asp")
    check(before == "0|0", "a fresh flash runs a function on S0: %r" % before)
    tok = token(dev)
    check(page(dev, "/t/short.asp", tok) == "-122|-122", "short word lists are not refused")
    check(page(dev, "/t/telnet.asp") == "Access denied", "a set without the token was taken")
    status, _, body = curl(dev, "/config/password.asp", user=ADMIN, headers=[origin(dev)],
                           data={"action": "change", "csrf": tok, "user": "guest", "old": ADMIN[1],
                                 "new1": GUEST[1], "new2": GUEST[1]})
    check(status == 200 and "Password changed" in body, "guest's password was not changed")
    check(page(dev, "/t/telnet.asp", token(dev, GUEST), GUEST) == "Access denied",
          "a guest's set was taken")
    check(page(dev, "/t/func.asp", user=GUEST) == "0|0", "a guest cannot read the function")
    check(page(dev, "/t/telnet.asp", tok) == "0", "func 4 was refused")
    check(page(dev, "/t/func.asp") == "4|0", "func 4 is in force before the commit")
    check(not listening(dev, TELNET_PORT), "the telnet port listens before the commit")
    check(page(dev, "/t/commit.asp", tok) == "0", "the commit failed")
    check(page(dev, "/t/func.asp") == "4|4", "func 4 is not in force after the commit")
    check(eventually(lambda: listening(dev, TELNET_PORT)), "nothing listens on 7001")
    # the telnet server answers: its RFC 2217 offer (IAC WILL/DO COM-PORT-OPTION)
    answer = subprocess.run(["nsenter", "-t", dev.device.inner_pid(), "-a", "timeout", "5",
                             "socat", "-u", "TCP:127.0.0.1:%d" % TELNET_PORT, "STDOUT"],
                            capture_output=True).stdout
    check(b"\xff" in answer and b"\x2c" in answer, "no telnet negotiation on 7001: %r" % answer)
    dev.stop()


def wendra(work):
    dev = boot(os.path.join(work, "wendra"), env={"LUM_FACTORY_DATA": "/etc/sim/boards/wendra-rev1"})
    check(page(dev, "/t/count.asp") == "3", "wendra-rev1 has not three ports")
    names = page(dev, "/t/names.asp")
    check(names == "S0|S2|-10", "the ports' names: %r" % names)
    dev.stop()


def main(work):
    default_unit(work)
    wendra(work)


if __name__ == "__main__":
    run_driver(main, "lum-serial-pages-")
