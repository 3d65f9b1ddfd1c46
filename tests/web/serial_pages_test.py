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
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN, PATIENCE_S, Device, check, curl, eventually, origin,  # noqa: E402
                    run_test, token)

TELNET_PORT = 7001
GUEST = ("guest", "guest-serial-1")

TEST_PAGES = {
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


# Reads what the telnet server on the port sends first until it holds the
# COM-PORT-OPTION offer (IAC WILL or DO 44): prints "offered", or what came.
NEGOTIATION = r"""
import socket, sys
offers = (b"\xff\xfb\x2c", b"\xff\xfd\x2c")
got = b""
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=float(sys.argv[2])) as s:
    while not any(o in got for o in offers):
        piece = s.recv(4096)
        if not piece:
            break
        got += piece
print("offered" if any(o in got for o in offers) else repr(got), end="")
"""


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


def boot(work, board=None):
    dev = Device(BUILD, work, web=True, board=board)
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
    eventually(lambda: listening(dev, TELNET_PORT), what="nothing listens on 7001")
    # the telnet server answers: its RFC 2217 offer (IAC WILL/DO COM-PORT-OPTION)
    answer = dev.inside("python3", "-c", NEGOTIATION, str(TELNET_PORT), str(PATIENCE_S))
    check(answer == "offered", "no telnet negotiation on 7001: %r" % answer)
    dev.stop()


def wendra(work):
    dev = boot(os.path.join(work, "wendra"), board="wendra-rev1")
    check(page(dev, "/t/count.asp") == "3", "wendra-rev1 has not three ports")
    names = page(dev, "/t/names.asp")
    check(names == "S0|S2|-10", "the ports' names: %r" % names)
    dev.stop()


def main(work):
    default_unit(work)
    wendra(work)


if __name__ == "__main__":
    run_test(main, "lum-serial-pages-")
