#!/usr/bin/python3
"""The system pages end to end: monitor booted on the simulated device
with its clock standing one second before midnight on 31 January, curl
as the client, Debian's ping and traceroute on the device's loopback,
chrony as the NTP server there, python3's html.parser for the markup.

  the "internal" items through the pages' ASP calls, guest's refusals;
  the configuration backup: name, mode, deletion rule, download rights,
  restore; command injection through ping and traceroute, as the
  spawner's record shows it; a real ping of 127.0.0.1 followed to its end;
  the non-volatile log table, its deletion by form fields and rotate-now;
  the time page: the clock set by hand and by SNTP from chrony

usage: system_pages_test.py SOURCE_DIR BUILD_DIR
"""

import calendar
import html.parser
import os
import re
import sys
import time

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN, Device, check, curl, eventually, login, origin, run_test,  # noqa: E402
                    set_guest_password, token)
GUEST = ("guest", "guest-pages-1")
# One second before midnight on 31 January (the device keeps UTC here).
FROZEN = calendar.timegm((2027, 1, 31, 23, 59, 59))
LONG_NAME = "abcdefghijklmnopqrstuvwxyz"
ZONE_S = 3600           # the zone the SNTP settings below give
CLOCK_SLACK_S = 2       # SNTP's rounding and the two clocks' reading

# zelGet and zelSet with the fields a0.. as arguments.
CALL = "".join('<%% if (varGet("n") == "%d") { write(%s(%s)); } %%>' %
               (n, "FN", ", ".join('varGet("a%d")' % i for i in range(n)))
               for n in range(1, 8))
TEST_PAGES = {
    "/t/get.asp": CALL.replace("FN", "zelGet"),
    "/t/set.asp": CALL.replace("FN", "zelSet"),
}


def fields(args):
    data = {"n": str(len(args))}
    data.update({"a%d" % i: a for i, a in enumerate(args)})
    return data


def zel_get(dev, *args, user=ADMIN):
    status, _, body = curl(dev, "/t/get.asp", user=user, data=fields(args), method="GET",
                           extra=["-G"])
    check(status == 200, "zelGet %r: %d" % (args, status))
    return body


def zel_set(dev, *args, user=ADMIN, extra_fields=None, headers=()):
    data = fields(args)
    data["csrf"] = token(dev, user)
    data.update(extra_fields or {})
    status, _, body = curl(dev, "/t/set.asp", user=user, data=data,
                           headers=[origin(dev)] + list(headers))
    check(status == 200, "zelSet %r: %d" % (args, status))
    return body


def inside(dev, command):
    return dev.shell(command)


# ---------------------------------------------------------------- "internal"

INTERNAL = [
    ("get", ("internal", "build"), "-2"),
    ("get", ("internal", "build", "app"), "1.5.5.1"),
    ("set", ("internal", "dns", "2", "10.9.9.9"), "0"),
    ("get", ("internal", "dns", "2"), "-10"),
    ("set", ("internal", "dns", "0", "10.1.2.3"), "0"),
    ("get", ("internal", "dns", "0"), "10.1.2.3"),
    ("get", ("internal", "dns", "1"), ""),
    ("set", ("internal", "hostname", "  north gate"), "0"),
    ("get", ("internal", "hostname"), "north"),
    ("set", ("internal", "hostname", "x" * 40), "0"),
    ("get", ("internal", "hostname"), "x" * 32),
    ("set", ("internal", "limiter", "email", "period", "60"), "0"),
    ("get", ("internal", "limiter", "email", "period"), "60"),
    ("set", ("internal", "temp", "event", "lower", "-5"), "0"),
    ("get", ("internal", "temp", "event", "lower"), "-5"),
    ("set", ("internal", "temp", "event", "outputs", "snmp", "0", "1"), "0"),
    ("get", ("internal", "temp", "event", "outputs", "snmp", "inactive"), "1"),
    ("get", ("internal", "temp", "event", "outputs", "snmp", "active"), "0"),
    ("get", ("alarms", "post"), "0"),
    ("get", ("wls-3g", "status"), "0"),
    ("set", ("wls-3g", "status", "1"), "0"),
    ("get", ("time-controller", "what"), "-5"),
]


def internal_items(dev):
    for kind, args, want in INTERNAL:
        got = zel_get(dev, *args) if kind == "get" else zel_set(dev, *args)
        check(got == want, "%s %r answered %r, not %r" % (kind, args, got, want))
    check(zel_get(dev, "internal", "sys-time") == "23:59:59 31/01/2027", "the clock is not injected")
    for group in ("internal", "wls-3g", "time-controller"):
        check(zel_set(dev, group, "item", "1", user=GUEST) == "Access denied",
              "a guest's zelSet %s was not refused" % group)
    # the status page shows the identity and a well-formed system log
    status, _, body = curl(dev, "/status/index.asp", user=GUEST)
    check(status == 200 and 'id="build-app">1.5.5.1<' in body and 'id="post">Passed<' in body,
          "the status page: %d %r" % (status, body[-600:]))
    parser = Markup()
    parser.feed(body)
    check(not parser.scripts, "the status page holds a script element")
    for page in ("/status/index.asp", "/config/system.asp", "/config/time.asp",
                 "/config/diagnostics.asp", "/config/nvlog.asp", "/config/backup.asp"):
        for user in (ADMIN, GUEST):
            status, _, body = curl(dev, page, user=user)
            check(status == 200 and "ASP Error" not in body and "bad var" not in body,
                  "%s for %s: %d %r" % (page, user[0], status, body[-400:]))


class Markup(html.parser.HTMLParser):
    """The elements and attributes of a page, as a browser parses them."""

    def __init__(self):
        super().__init__()
        self.scripts = 0
        self.links = []
        self.checkboxes = []
        self.cells = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.scripts += tag == "script"
        self.cells += tag == "td"
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag == "input" and a.get("type") == "checkbox":
            self.checkboxes.append(a.get("name"))


# ---------------------------------------------------------------- backup

def web_files(dev):
    return sorted(inside(dev, "ls -A /web").split())


def backup(dev):
    inside(dev, "echo old > /web/x.ccd; echo keep > /web/x.ccd.old")
    before = web_files(dev)
    check(zel_get(dev, "backup", user=GUEST) == "Access denied", "a guest got a backup")
    check(web_files(dev) == before, "a guest's backup changed /web")
    check(zel_set(dev, "internal", "hostname", LONG_NAME) == "0" and zel_set(dev, "commit") == "0",
          "the host name was not saved")
    eventually(lambda: inside(dev, "hostname").strip() == LONG_NAME,
               what="the host name was not set")
    name = zel_get(dev, "backup")
    want = LONG_NAME[:17] + "-20270131-235959.ccd"
    check(name == want, "the backup is named %r, not %r" % (name, want))
    files = web_files(dev)
    check("x.ccd" not in files and "x.ccd.old" in files and name in files,
          "the older backups: %s" % files)
    mode = inside(dev, "stat -c %a /web/" + name).strip()
    check(mode == "600", "the backup's mode is %s" % mode)
    check(curl(dev, "/" + name, user=GUEST)[0] == 403, "a guest downloaded the backup")
    for spelling in ("/%2f", "//", "/./", "/t/../"):
        status, _, body = curl(dev, spelling + name, user=GUEST, extra=["--path-as-is"])
        check(status >= 400,
              "a guest got the backup as %s: %d %r" % (spelling, status, body[:200]))
    status, _, body = curl(dev, "/" + name, user=ADMIN)
    check(status == 200 and len(body) > 100, "the admin's download: %d %d bytes" % (status, len(body)))
    # the page's download link is the file at the web root
    page = curl(dev, "/config/backup.asp", user=ADMIN, headers=[origin(dev)],
                data={"csrf": token(dev), "action": "backup"})[2]
    check('id="backup-file" href="/%s"' % want in page, "the backup page has no link: %r" % page[-800:])
    local = os.path.join(dev.work, "backup.ccd")
    open(local, "wb").write(body.encode("latin-1"))
    status, head, _ = curl(dev, "/cgi/restore", user=ADMIN, headers=[origin(dev)],
                           form=[("csrf", token(dev)), ("config", "@" + local)])
    check(status == 302 and "backup.asp?ret=1" in head, "the backup did not restore: %d %r" % (status, head))


# ---------------------------------------------------------------- ping and traceroute

INJECTIONS = ["127.0.0.1;id", "127.0.0.1|id", "$(touch /tmp/pwn)", "`id`", "127.0.0.1&&id",
              "127.0.0.1%0aid", "127.0.0.1\nid", "-c 1000 127.0.0.1", "--help", "-f",
              "${IFS}id", "127.0.0.1>/tmp/x", "*", "~"]
ONE_WORD = re.compile(r"^(ping -c 10 |traceroute )'([A-Za-z0-9_.][A-Za-z0-9_.-]*)' >> /tmp/web-ping &$")


def started(dev, since):
    """The diagnostic commands the launcher started since then: the
    daemon's own upkeep (the LAN's and the firewall's set-up) starts others
    at any time."""
    return [re.sub(r"^start \d+ ", "", l) for l in dev.records("spawner.log")[since:].splitlines()
            if re.match(r"start \d+ (ping|traceroute) ", l)]


def injections(dev):
    for kind in ("ping", "traceroute"):
        for target in INJECTIONS:
            since = len(dev.records("spawner.log"))
            check(zel_set(dev, "internal", "ping", "start", kind, target) == "0",
                  "start %r was refused" % target)
            lines = started(dev, since)
            check(len(lines) <= 1, "%r started %r" % (target, lines))
            for line in lines:
                m = ONE_WORD.match(line)
                check(m and m.group(1).startswith(kind[0]),
                      "%r started %r" % (target, line))
            check(zel_set(dev, "internal", "ping", "cancel") == "0", "cancel failed")
    check(inside(dev, "ls /tmp/pwn /tmp/x 2>/dev/null") == "", "a marker file appeared")
    check("uid=" not in dev.records("spawner.log"), "id ran")


def real_ping(dev):
    since = len(dev.records("spawner.log"))
    check(zel_set(dev, "internal", "ping", "start", "ping", "127.0.0.1") == "0", "ping not started")
    check(started(dev, since) == ["ping -c 10 '127.0.0.1' >> /tmp/web-ping &"],
          "the launcher got %r" % started(dev, since))
    result = zel_get(dev, "internal", "ping", "result")
    check(result.startswith("*** Started ping to 127.0.0.1 ***\n"), "while it runs: %r" % result)
    check(zel_get(dev, "internal", "ping", "inprog") == "1", "the ping is not in progress")
    # a second start stops the first
    check(zel_set(dev, "internal", "ping", "start", "ping", "127.0.0.1") == "0", "second start")
    count = inside(dev, "ps -eo args | grep -c '^ping -c 10 127.0.0.1'").strip()
    check(count == "1", "%s pings run" % count)
    eventually(lambda: zel_get(dev, "internal", "ping", "inprog") == "0",
               what="the ping did not end")
    first = zel_get(dev, "internal", "ping", "result")
    again = zel_get(dev, "internal", "ping", "result")
    check(first.count("*** Finished ***\n") == 1 and first.endswith("*** Finished ***\n") and
          again == first and "10 packets transmitted" in first, "the finished run: %r" % first)
    check(zel_set(dev, "internal", "ping", "cancel") == "0" and
          inside(dev, "ls /tmp/web-ping 2>/dev/null") == "", "cancel kept /tmp/web-ping")


# ---------------------------------------------------------------- non-volatile log

def nv_log(dev):
    inside(dev, "mkdir -p /home/logs && echo one > /home/logs/nvlog")
    check(zel_set(dev, "internal", "nv", "rotate-now") == "0", "rotate-now failed")
    eventually(lambda: "one" in inside(dev, "cat /home/logs/nvlog.0 2>/dev/null"),
               what="rotate-now did not reach the nvlogger")
    inside(dev, "cd /home/logs && rm -f * && echo 12345 > B && echo 1 > a && echo 1 > 'b<i>' && "
           "echo 1 > .dot && echo 1 > keep")
    table = zel_get(dev, "internal", "nv", "table", "0")
    parser = Markup()
    parser.feed(table)
    check(parser.links == ["/logs/B", "/logs/a", "/logs/b<i>", "/logs/keep"] and
          parser.cells == 12 and not parser.checkboxes, "the table: %r" % table)
    check("<i>" not in table, "a file name came unescaped")
    parser = Markup()
    parser.feed(zel_get(dev, "internal", "nv", "table"))
    check(parser.checkboxes == ["B", "a", "b<i>", "keep"], "the checkboxes: %r" % parser.checkboxes)
    status, _, body = curl(dev, "/config/nvlog.asp", user=ADMIN)
    check(status == 200 and 'id="nvlog-table"' in body, "the log page: %d" % status)
    status, _, body = curl(dev, "/logs/B", user=ADMIN)
    check(status == 200 and body == "12345\n", "/logs/B: %d %r" % (status, body))
    check(zel_set(dev, "internal", "nv", "delete", extra_fields={"a": "1"},
                  headers=["keep: 1"]) == "0", "delete failed")
    left = inside(dev, "ls -A /home/logs").split()
    check(sorted(left) == [".dot", "B", "b<i>", "keep"], "after the delete: %s" % left)


# ---------------------------------------------------------------- time

def set_times(dev):
    return [l.split(" ")[1] for l in dev.records("platform.log").splitlines()
            if l.startswith("set_time_of_day ")]


def time_page(dev):
    check(zel_set(dev, "time-controller", "set", "2026", "0", "15", "10", "30") == "0", "set")
    want = "%d.0" % calendar.timegm((2026, 1, 15, 10, 30, 0))
    eventually(lambda: want in set_times(dev),
               what=lambda: "the clock was not set: %r" % set_times(dev))
    if zel_get(dev, "time-controller", "has-real-time-clock") == "1":
        eventually(lambda: "hwclock -w" in dev.records("commands.log"),
                   what="the unit with a real-time clock did not set it")
    else:
        check("hwclock -w" not in dev.records("commands.log"), "hwclock without a real-time clock")
    inside(dev, "printf 'allow 127.0.0.1\\nlocal stratum 8\\nbindaddress 127.0.0.1\\ncmdport 0\\n"
           "pidfile /tmp/chrony-pages.pid\\ndriftfile /tmp/chrony-pages.drift\\n' > /tmp/chrony-pages.conf"
           " && chronyd -x -f /tmp/chrony-pages.conf -l /tmp/chrony-pages.log")
    before = len(set_times(dev))
    asked = time.time()
    check(zel_set(dev, "time-controller", "configure", "1", "1", "60", "127.0.0.1") == "0", "configure")
    check(zel_get(dev, "time-controller", "ntp-server") == "127.0.0.1", "the server")
    eventually(lambda: len(set_times(dev)) > before, what="SNTP did not set the clock")
    got = float(set_times(dev)[before])
    # chrony serves the host's clock, which stood between these two times
    # when it answered
    check(asked + ZONE_S - CLOCK_SLACK_S <= got <= time.time() + ZONE_S + CLOCK_SLACK_S,
          "SNTP set %f, chrony's time plus an hour was %f to %f" %
          (got, asked + ZONE_S, time.time() + ZONE_S))
    pid = inside(dev, "cat /tmp/chrony-pages.pid").strip()
    if pid:
        inside(dev, "kill %s" % pid)
    check(zel_set(dev, "time-controller", "configure", "0", "0", "0", "") == "0", "back to manual")


def main(work):
    # the boot environment shows the non-volatile log's pages
    mtd0 = os.path.join(work, "mtd0")
    open(mtd0, "wb").write(b"\xff" * 0x20004 + b"nvshow=1\0\0")
    dev = Device(BUILD, work, web=True, board="lomar-rtc",
                 env={"LUM_SIM_TIME_OF_DAY": str(FROZEN), "TZ": "UTC0", "LUM_SIM_MTD0": mtd0})
    login(dev.console, "admin", ADMIN[1])
    set_guest_password(dev.console, GUEST[1])
    for path, text in TEST_PAGES.items():
        dev.write_page(path, text)
    internal_items(dev)
    backup(dev)
    injections(dev)
    real_ping(dev)
    nv_log(dev)
    time_page(dev)
    dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-pages-test-")
