#!/usr/bin/python3
"""The DSL pages end to end, in Chromium (tests/web/browser/dsl.js):

  - a unit without the DSL module (the default Tavic) has no DSL entry in
    the menu, and its DSL pages are not found;
  - on a Sarn Rev2 (sim/device --boot, the simulated module in "dslmod"):
    a PPPoE connection added on the page reaches the module's document
    (its log shows the one write, the document holds the login), comes
    up, and the page shows it connected; snmpwalk reads its row of
    dslConnTable (encapsulation, connect time, address); new byte counts
    the test gives the module's network report reach the page;
  - a modulation change on the line page sends one new document; saving
    the page unchanged sends none (the module's next polls show no write);
  - the event outputs set on the line page reach the store's records;
  - a guest sees both pages read-only, and a guest's post changes nothing.

usage: dsl_pages_test.py SOURCE_DIR BUILD_DIR
"""

import base64
import json
import os
import re
import subprocess
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import ADMIN_PASSWORD, Device, browser, check, eventually, login, run_test  # noqa: E402
from device import set_guest_password  # noqa: E402

SHOTS = os.path.join(BUILD, "web-screenshots", "wan-vpn")
CONTROL = "/run/sim/dsl-module.ctl"
MODULE_LOG = "/var/log/sim/dsl-module.log"
GUEST_PASSWORD = "guest-dsl-1"
PPP_PASSWORD = "s3cret;x"          # as dsl.js types it
RECEIVED = 123456                  # bytes, in the module's report
RECEIVED_TEXT = "120.56 kB"        # as the page writes them
COMMUNITY = "harbow"


def module(dev, request):
    """One request to the simulated module's control socket: its answer."""
    script = ("import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(%r); "
              "s.sendall(sys.argv[1].encode() + b'\\n'); print(s.makefile().readline())"
              % CONTROL)
    answer = json.loads(dev.checked("python3", "-c", script, json.dumps(request)))
    check(answer.get("ok"), "the module refused %r: %r" % (request, answer))
    return answer


def seen(dev, what):
    """How often the module's log shows the request ("w", "r", "n")."""
    return dev.read(MODULE_LOG).count("rx %s " % what)


def polled_twice(dev):
    """Until the module has been polled twice more: what the manager had to
    send by then, it has sent."""
    polls = seen(dev, "n")
    eventually(lambda: seen(dev, "n") >= polls + 2, what="the module is no longer polled")


def stored(dev):
    """The records of the newest store file in the device's flash."""
    files = [os.path.join(dev.flash, f) for f in os.listdir(dev.flash) if f.startswith("zel.")]
    newest = max(files, key=os.path.getmtime)
    out = subprocess.run(["python3", os.path.join(SOURCE, "tests/runtime/configs_peer.py"),
                          "decode", newest], check=True, capture_output=True, text=True).stdout
    # a value may hold a line break: its further lines have no tab
    return dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)


def document(dev):
    return module(dev, {"op": "status"})["config"]


def connection_row(dev):
    """dslConnTable's row 1 as snmpwalk prints it: {column: value}."""
    out = dev.inside("snmpwalk", "-v2c", "-c", COMMUNITY, "-On", "127.0.0.1", ".1.3.6.1.4.1")
    return {int(c): v for c, v in re.findall(r"\.6\.15\.1\.(\d+)\.1 = (.*)", out)}


def ticks(value):
    """The hundredths of a "Timeticks: (N) ..." value; -1 for another."""
    m = re.match(r"Timeticks: \((\d+)\)", value)
    return int(m.group(1)) if m else -1


def timed(row):
    """The row once its current connect time is counting."""
    return row if ticks(row.get(7, "")) > 0 and ticks(row.get(8, "")) > 0 else None


def without_module(work):
    with Device(BUILD, work, web=True, name="tavic") as dev:
        browser(dev, "dsl.js", SHOTS, "absent")


def with_module(work):
    with Device(BUILD, work, board="sarn-rev2", web=True, name="sarn") as dev:
        dev.console.expect_exact("DSL: applying module configuration\r\n")
        writes = seen(dev, "w")

        # the connection reaches the module's document in one write
        browser(dev, "dsl.js", SHOTS, "add")
        eventually(lambda: seen(dev, "w") > writes,
                   what=lambda: "no document written:\n" + dev.read(MODULE_LOG)[-2000:])
        doc = document(dev)
        check('userName="user@isp"' in doc, "the login is not in the document:\n" + doc)
        check('password="%s"' % base64.b64encode(PPP_PASSWORD.encode()).decode() in doc,
              "the password is not in the document:\n" + doc)
        check('<wan_0_8_35>' in doc and 'protocol="PPPOE"' in doc,
              "the connection is not in the document:\n" + doc)
        polled_twice(dev)
        check(seen(dev, "w") == writes + 1, "the connection sent %d documents" %
              (seen(dev, "w") - writes))

        # up, on the page and in the MIB
        browser(dev, "dsl.js", SHOTS, "connected")
        row = eventually(lambda: connection_row(dev) or None,
                         what=lambda: "no dslConnTable row:\n" + dev.inside(
                             "snmpwalk", "-v2c", "-c", COMMUNITY, "-On", "127.0.0.1", ".1.3.6.1.4.1"))
        check(row.get(2) == "INTEGER: 8" and row.get(3) == "INTEGER: 35", "VPI/VCI: %r" % row)
        check(row.get(5) == "INTEGER: 1", "the encapsulation (VC multiplexing): %r" % row)
        check(row.get(6) == "INTEGER: 2", "the state: %r" % row)
        check(row.get(9) == "IpAddress: 10.64.0.2", "the address: %r" % row)
        row = eventually(lambda: timed(connection_row(dev)), what="no connect time in dslConnTable")
        check(ticks(row[8]) >= ticks(row[7]), "the total time: %r" % row)

        # the module's next report of the connection's counters
        module(dev, {"op": "set", "network":
                     "ppp_0_8_35_1 1 10.64.0.2 %d 789 2000 20 10.64.0.1\n" % RECEIVED})
        browser(dev, "dsl.js", SHOTS, "counts", RECEIVED_TEXT)

        # a modulation sends one document; the unchanged settings none
        writes = seen(dev, "w")
        reads = seen(dev, "r")
        browser(dev, "dsl.js", SHOTS, "modulation")
        eventually(lambda: seen(dev, "w") > writes, what="the modulation sent no document")
        check('ADSL2plus="disable"' in document(dev), "ADSL2+ is on in the document")
        # the module restarts with it; the manager reads it again and finds it equal
        eventually(lambda: seen(dev, "r") > reads + 1, what="the document was not read again")
        polled_twice(dev)
        check(seen(dev, "w") == writes + 1, "the modulation sent %d documents" %
              (seen(dev, "w") - writes))
        browser(dev, "dsl.js", SHOTS, "unchanged")
        polled_twice(dev)
        check(seen(dev, "w") == writes + 1, "the unchanged settings sent a document")

        # the event outputs: the line's downs as traps, the connections' ups by e-mail
        browser(dev, "dsl.js", SHOTS, "events")
        events = ("event-gen-dsl-event-0", "event-gen-dsl-event-1")
        want = ("a=2;b=0;c=0;d=0", "a=0;b=0;c=0;d=1")
        eventually(lambda: tuple(stored(dev).get(k) for k in events) == want,
                   what=lambda: "the store holds %r" % [stored(dev).get(k) for k in events])

        # a guest reads only
        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        browser(dev, "dsl.js", SHOTS, "guest", GUEST_PASSWORD)
        check(seen(dev, "w") == writes + 1, "the guest's post sent a document")


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    without_module(work)
    with_module(work)


run_test(main, "lum-dsl-pages-")
