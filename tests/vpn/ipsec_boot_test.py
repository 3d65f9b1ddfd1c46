#!/usr/bin/python3
"""IPsec in monitor end to end: the device booted, a PSK tunnel group set
through zelSet "ipsec" with curl (a page of ours) over the LAN (a veth eth0) and saved with
"commit", the stand-in ipsec's scripted peers: the primary's interface
entry goes up, then, when its peer drops, the group rotates to its
secondary ("IPSEC: HQ: ... secondary tunnel" on the console).  A guest's
zelSet is refused.

usage: ipsec_boot_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN, Device, check, curl, eventually, origin, post,  # noqa: E402
                    run_test, token)
GUEST = ("guest", "guest-ipsec-1")
ARGS = "abcdefgh"
PAGES = {
    "/t/ipg.asp": '<%% write(zelGet("ipsec", %s)); %%>' % ", ".join('varGet("%s")' % a for a in ARGS),
    "/t/ips.asp": '<%% write(zelSet("ipsec", %s)); %%>' % ", ".join('varGet("%s")' % a for a in ARGS),
    "/t/commit.asp": '<% write(zelSet("commit")); %>',
}


def fields(args):
    return {ARGS[i]: str(v) for i, v in enumerate(args)}


def get(dev, *args, user=ADMIN):
    status, _, body = curl(dev, "/t/ipg.asp", user=user, data=fields(args))
    check(status == 200, "zelGet ipsec %s: %d" % (args, status))
    return body


def put(dev, tok, *args, user=ADMIN):
    data = fields(args)
    data["csrf"] = tok
    status, _, body = curl(dev, "/t/ips.asp", user=user, data=data, headers=[origin(dev)])
    check(status == 200, "zelSet ipsec %s: %d" % (args, status))
    return body


def set_ok(dev, tok, *args):
    got = put(dev, tok, *args)
    check(got == "0", "zelSet ipsec %s answered %r" % (args, got))


def tunnel(dev, tok, t, host):
    for args in (("physical-layer", 0, "", host), ("psk", "k-" + host), ("map", "local-type", 0, 2),
                 ("map", "local-addr", 0, "10.0.0.1"), ("map", "remote-addr", 0, "10.1.0.0/16"),
                 ("valid", 1), ("enabled", 1)):
        set_ok(dev, tok, "tunnel", 0, t, *args)


def inside_sh(dev, text):
    return dev.shell(text)


def wait_for(what, test, diagnose):
    eventually(test, what=lambda: "no %s\n%s" % (what, diagnose()))


def main(work):
    dev = Device(BUILD, work, web=True)
    for path, text in PAGES.items():
        dev.write_page(path, text)
    tok = token(dev)
    # The handlers' answers over HTTP.
    check(get(dev, "max") == "4", "max")
    check(get(dev, "group", 4, "label") == "-4", "group 4")
    check(get(dev, "tunnel", 0, "active", "map", "enabled", 3) == "-10", "map 3")
    check(get(dev, "no-such") == "-111", "unknown item")
    check(put(dev, tok, "tunnel", 0, 2, "valid", 1) == "-4", "tunnel selector 2")
    # A guest may not change it.
    status, _, body = post(dev, "/config/password.asp",
                           {"action": "change", "user": "guest", "old": ADMIN[1], "new1": GUEST[1],
                            "new2": GUEST[1]})
    check("Password changed" in body, "guest's password not set")
    check(put(dev, token(dev, GUEST), "enabled", 1, user=GUEST) == "Access denied",
          "a guest's zelSet was not refused")
    check(get(dev, "enabled") == "0", "a guest's zelSet changed IPsec")

    # The LAN's device (a veth pair in the device's own namespace): the tunnels
    # run over it.
    inside_sh(dev, "ip link add eth0 type veth peer name lan-far && ip link set lan-far up && ip link set eth0 up")
    # Group 0 "HQ": model 0, a reconnect time-out of 1 s; both tunnels over
    # the LAN, local selectors of type 2 (always usable).
    set_ok(dev, tok, "enabled", 1)
    set_ok(dev, tok, "group", 0, "configure", "HQ", 0, 1, 60, 0)
    set_ok(dev, tok, "tunnel", 0, 0, "label", "main")
    set_ok(dev, tok, "tunnel", 0, 1, "label", "backup")
    tunnel(dev, tok, 0, "203.0.113.5")
    tunnel(dev, tok, 1, "203.0.113.6")
    check(get(dev, "tunnel", 0, 0, "psk") == "", "the PSK is sent back")
    check(get(dev, "tunnel", 0, 0, "map", "remote-addr", 0) == "10.1.0.0/16", "remote-addr")
    inside_sh(dev, "printf 'HQ_main_TM0 sa=3 me=192.168.1.1 source=10.0.0.1\\n"
                   "HQ_backup_TM0 sa=4 me=192.168.1.1 source=10.0.0.1\\n' > /etc/sim/ipsec-peers.conf")
    status, _, body = curl(dev, "/t/commit.asp", data={"csrf": tok}, headers=[origin(dev)])
    check(body == "0", "commit: %r" % body)
    # set_ok(restart) makes the next cycle rebuild at once
    set_ok(dev, tok, "restart")

    def diagnose():
        return ("status %r, interfaces:\n%s\nrecord:\n%s\nipsec.conf:\n%s" %
                (get(dev, "group", 0, "status"), inside_sh(dev, "ip -4 addr"),
                 dev.records("commands.log")[-3000:], inside_sh(dev, "cat /etc/config/ipsec.conf")))

    wait_for("primary up", lambda: get(dev, "group", 0, "status") == "Connected (primary)",
             diagnose)
    check(get(dev, "group", 0, "ip-list") == "10.0.0.1", "ip-list %r" % get(dev, "group", 0, "ip-list"))
    conf = inside_sh(dev, "cat /etc/config/ipsec.conf")
    check("conn HQ_main_TM0" in conf and "conn HQ_backup_TM0" in conf, "ipsec.conf:\n" + conf)

    # The primary's peer drops: the group rotates to the secondary.
    inside_sh(dev, "printf 'HQ_main_TM0 drop\\nHQ_backup_TM0 sa=4 me=192.168.1.1 source=10.0.0.1\\n'"
                   " > /etc/sim/ipsec-peers.conf")
    dev.console.expect(r"IPSEC: HQ: (using|rotating to) the secondary tunnel")
    wait_for("secondary up", lambda: get(dev, "group", 0, "status") == "Connected (secondary)",
             diagnose)
    check(get(dev, "tunnel", 0, "active", "label") == "backup", "the active tunnel")
    dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-ipsec-test-")
