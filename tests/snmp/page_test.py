#!/usr/bin/python3
"""The SNMP settings page end to end: monitor booted on the simulated
device with its web port forwarded, curl as the browser with a logged-in
session, Debian's snmpget in the device and the console's /snmp commands
as the cross-checks.

  the location set on the page: snmpget shows it at once, /snmp/print
      has the entry
  communities, trap destinations added, edited and deleted, use-loopback
      through the page, each save giving the agent its configuration;
      print shows each change
  a change without the login's token, or by a GET, is refused
  every save stores: a new store generation and "/bin/flatfsd -s" run,
      and the page says nothing is left unsaved
  a guest: no communities (nor the traps') nor editing forms, the fields
      disabled, and every post answers "read-only login" and changes
      nothing

Runs on the host on purpose: it starts sim/device itself.
usage: page_test.py SOURCE_DIR BUILD_DIR
"""

import html
import os
import re
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/snmp"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN, Device, check, curl, eventually, login, origin, run,  # noqa: E402
                    run_test, set_guest_password, store_version)
from trap_receiver import client  # noqa: E402

PAGE = "/config/snmp.asp"
GUEST = ("guest", "guest-snmp-1")
LOCATION_OID = ".1.3.6.1.2.1.1.6.0"
SAVE_RECORD = "flatfsd -s"   # the simulated /bin/flatfsd's record of a save


def page(dev, user=ADMIN, fields=None):
    """The page's body, shown or after posting a form with the login's
    own token as the page hands it out."""
    headers = []
    if fields is not None:
        fields = dict(fields, csrf=token(dev, user))
        headers = [origin(dev)]
    status, _, body = curl(dev, PAGE, user=user, data=fields, headers=headers)
    check(status == 200, "the page answered %d" % status)
    return body


def token(dev, user):
    m = re.search(r'name="csrf" value="([0-9a-f]{32})"', page(dev, user))
    check(m, "the page carries no anti-forgery token")
    return m.group(1)


def outcome(body):
    m = re.search(r'<p id="outcome" class="(\w+)">([^<]*)</p>', body)
    return (m.group(1), m.group(2)) if m else None


def field(body, name):
    m = re.search(r'id=%s name=%s [^>]*value="([^"]*)"' % (name, name), body, re.S)
    return html.unescape(m.group(1)).strip() if m else None


def traps(body):
    """The destinations the page lists, as (address, community, port)."""
    rows = re.findall(r'<td class="address">([^<]*)</td><td class="community">([^<]*)</td>'
                      r'<td class="port">([^<]*)</td>', body.replace("\n", ""))
    return [tuple(c.strip() for c in row) for row in rows]


def post_ok(dev, fields, what):
    body = page(dev, fields=fields)
    check(outcome(body) and outcome(body)[0] == "ok", "%s: %r" % (what, outcome(body)))
    return body


def location(dev):
    return dev.inside(*client("snmpget", "harbow", "127.0.0.1", LOCATION_OID))


def agent_answers(dev):
    # an empty text is shown without its type
    eventually(lambda: location(dev).startswith(LOCATION_OID + " = "),
               what=lambda: "the agent does not answer: %r" % location(dev))


def printed(dev):
    return run(dev.console, "/snmp/print")


def system_texts(dev):
    body = page(dev)
    check(field(body, "ro-community") == "harbow", "the page lacks the read-only community")
    post_ok(dev, {"action": "system", "sys-name": "pump-7", "sys-location": "Roof cabinet",
                  "sys-contact": "ops night shift"}, "the system texts")
    # the live text: no reconfig in between
    check('%s = STRING: "Roof cabinet"' % LOCATION_OID in location(dev),
          "snmpget does not show the new location: %r" % location(dev))
    body = page(dev)
    check(field(body, "sys-location") == "Roof cabinet", "the page shows another location")
    check(field(body, "sys-contact") == "ops night shift", "the page shows another contact")
    entries = printed(dev)
    for entry in ["syslocation Roof cabinet", "sysname pump-7", "syscontact ops night shift"]:
        check(entry in entries, "print lacks %r:\n%s" % (entry, entries))
    # a text with what a page shows escaped reaches the agent as typed
    typed = "Hall <B> & 'C'"
    post_ok(dev, {"action": "system", "sys-name": "pump-7", "sys-location": typed,
                  "sys-contact": "ops night shift"}, "a location with markup characters")
    check('%s = STRING: "%s"' % (LOCATION_OID, typed) in location(dev),
          "snmpget shows another location: %r" % location(dev))
    check(field(page(dev), "sys-location") == typed, "the page shows another location")
    check("syslocation " + typed in printed(dev), "print lacks the typed location")
    post_ok(dev, {"action": "system", "sys-name": "pump-7", "sys-location": "Roof cabinet",
                  "sys-contact": "ops night shift"}, "the location back")


def communities(dev):
    post_ok(dev, {"action": "communities", "ro-community": "harbow",
                  "rw-community": "keldor"}, "the communities")
    check(field(page(dev), "rw-community") == "keldor", "the page shows another community")
    check("rwcommunity keldor" in printed(dev), "print lacks the new community")


def trap_destinations(dev):
    before = traps(page(dev))
    post_ok(dev, {"action": "trap-add", "trap-address": "10.0.0.5", "trap-community": "public",
                  "trap-port": "1162"}, "adding a destination")
    post_ok(dev, {"action": "trap-add", "trap-address": "10.0.0.9", "trap-community": "",
                  "trap-port": ""}, "adding an address alone")
    body = page(dev, fields={"action": "trap-add", "trap-address": "", "trap-community": "x",
                             "trap-port": ""})
    check(outcome(body) == ("fail", "Not saved (Address: a trap destination needs an address)."),
          "adding no address answered %r" % (outcome(body),))
    listed = traps(page(dev))
    check(listed == before + [("10.0.0.5", "public", "1162"), ("10.0.0.9", "", "")],
          "the page lists %r" % listed)
    first = len(before)
    post_ok(dev, {"action": "trap-edit", "trap-index": str(first), "trap-address": "10.0.0.6",
                  "trap-community": "private", "trap-port": ""}, "editing a destination")
    listed = traps(page(dev))
    check(listed == before + [("10.0.0.6", "private", ""), ("10.0.0.9", "", "")],
          "the edit left %r" % listed)
    entries = printed(dev)
    check("trap2sink 10.0.0.6 private" in entries and "10.0.0.5" not in entries,
          "print after the edit:\n" + entries)
    for _ in range(2):
        post_ok(dev, {"action": "trap-del", "trap-index": str(first)}, "deleting a destination")
    check(traps(page(dev)) == before, "the deletes left %r" % traps(page(dev)))
    check("10.0.0.6" not in printed(dev), "print still has the deleted destination")


def loopback_and_reconfig(dev):
    for wanted in ("1", "0"):
        fields = {"action": "loopback"}
        if wanted == "1":
            fields["use-loopback"] = "1"
        body = post_ok(dev, fields, "use-loopback")
        shown = "id=use-loopback name=use-loopback value=1 checked" in body
        check(shown == (wanted == "1"), "use-loopback shows %s after setting %s" % (shown, wanted))
        # the save gave the agent the new configuration
        agent_answers(dev)
        check('"Roof cabinet"' in location(dev), "the agent lost the location on reconfig")


def forgery(dev):
    """A change by a link or a form of another site: no token, or a GET."""
    refused = ("fail", "Not saved (the form is not this login's: open the page again).")
    o = [origin(dev)]
    tok = token(dev, ADMIN)
    rows = [("a GET", PAGE + "?action=system&sys-location=Cellar&csrf=" + tok, None),
            ("no token", PAGE, {"action": "system", "sys-location": "Cellar"}),
            ("another token", PAGE, {"action": "commit", "csrf": "0" * 32})]
    saves = dev.records("commands.log").count(SAVE_RECORD)
    for what, path, fields in rows:
        status, _, body = curl(dev, path, user=ADMIN, data=fields, headers=o)
        check(status == 200 and outcome(body) == refused,
              "a change with %s answered %r" % (what, outcome(body)))
    check('"Roof cabinet"' in location(dev), "a forged change set the location")
    check(dev.records("commands.log").count(SAVE_RECORD) == saves, "a forged commit saved")


def commit(dev):
    saves = dev.records("commands.log").count(SAVE_RECORD)
    version = store_version(dev.console)
    body = post_ok(dev, {"action": "communities", "ro-community": "harbow",
                         "rw-community": "keldor-2"}, "another read-write community")
    check('id="unsaved"' not in body, "the page says there are unsaved changes")
    check(store_version(dev.console) > version, "commit wrote no new store generation")
    # the save is started, not waited for
    eventually(lambda: dev.records("commands.log").count(SAVE_RECORD) > saves,
               what="commit did not run /bin/flatfsd -s")


def guest(dev):
    post_ok(dev, {"action": "trap-add", "trap-address": "10.0.0.7", "trap-community": "trapword",
                  "trap-port": ""}, "adding a destination")
    set_guest_password(dev.console, GUEST[1])
    body = page(dev, user=GUEST)
    check(field(body, "sys-location") == "Roof cabinet", "a guest does not see the location")
    check('<td class="address">10.0.0.7' in body, "a guest does not see the destinations")
    for hidden in ("ro-community", "rw-community", "trap-form", "type=submit", "keldor", "trapword"):
        check(hidden not in body, "a guest's page shows %r" % hidden)
    store = dev.records("commands.log").count(SAVE_RECORD)
    rows = [{"action": "system", "sys-name": "x", "sys-location": "Cellar", "sys-contact": "x"},
            {"action": "communities", "ro-community": "guessed", "rw-community": "guessed"},
            {"action": "trap-add", "trap-address": "10.9.9.9", "trap-community": "c",
             "trap-port": ""},
            {"action": "trap-del", "trap-index": "0"},
            {"action": "loopback", "use-loopback": "1"}]
    check(re.search(r'<fieldset class="fields" disabled>\s*<table class="values">\s*'
                    r'<tr><td class="label">Description', body),
          "a guest's system texts are not disabled")
    for fields in rows:
        answer = outcome(page(dev, user=GUEST, fields=fields))
        check(answer == ("fail", "Not saved (read-only login)."),
              "a guest's %s answered %r" % (fields["action"], answer))
    check('"Roof cabinet"' in location(dev), "a guest changed the location")
    entries = printed(dev)
    check("guessed" not in entries and "10.9.9.9" not in entries and "10.0.0.7" in entries,
          "a guest changed the table:\n" + entries)
    check(dev.records("commands.log").count(SAVE_RECORD) == store, "a guest saved")


def main(work):
    dev = Device(BUILD, work, web=True)
    login(dev.console, "admin", ADMIN[1])
    agent_answers(dev)
    system_texts(dev)
    communities(dev)
    trap_destinations(dev)
    loopback_and_reconfig(dev)
    forgery(dev)
    commit(dev)
    guest(dev)
    dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-snmp-page-")
