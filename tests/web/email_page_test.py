#!/usr/bin/python3
"""The e-mail and power pages on the booted device: Debian's chromium
driven by playwright-core inside it (tests/web/browser/email.js), curl,
the real msmtp and an SMTP sink on the device's loopback
(tests/daemon/smtp_sink.py).

  boot 1 (tavic-dio, input 0 mails on both changes): admin sets the
          server and three recipients in the browser, changes one and
          deletes one; msmtprc is the owner's only with seven lines;
          hostile values posted with curl are refused or inert; closing
          input 0 mails the two enabled recipients with the login
  boot 2 (tavic-rev1-power): the power page sets the schedule
  boot 3 (sarn-rev2, a Brevo unit): "/config/sys-power.asp" is not found

usage: email_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import (ADMIN, Device, browser, check, curl, eventually, fail,  # noqa: E402
                    flash_folder, post, run_test)

SINK = os.path.join(SOURCE, "tests/daemon/smtp_sink.py")
SINK_PORT = "2525"
SINK_DIR = "/tmp/sink"
PASSWORD = "pw with;odd#chars"     # as email.js sets it


def browser_steps(dev, mode, shots):
    browser(dev, "email.js", shots, mode, SINK_PORT)


def start_sink(dev):
    proc = dev.spawn("/usr/bin/python3", SINK, SINK_PORT, SINK_DIR)
    eventually(lambda: "ready" in dev.inside("ls", SINK_DIR).split(),
               what="the SMTP sink did not start")
    return proc


def mails(dev):
    names = sorted(n for n in dev.inside("ls", SINK_DIR).split() if n.endswith(".txt"))
    return [dev.inside("cat", os.path.join(SINK_DIR, n)).replace("\r\n", "\n") for n in names]


def post_page(dev, fields):
    status, _, body = post(dev, "/config/email.asp", fields)
    check(status == 200, "the e-mail page answered %d" % status)
    return body


def msmtprc_lines(dev):
    return dev.inside("cat", "/etc/config/msmtprc").count("\n")


def email_boot(work, shots):
    configs_peer.encode(os.path.join(flash_folder(work), "zel.0"), "compressed",
                        ["config-control=ver=1",
                         "gpio-input-0=l=Door;e=1;d=0;t=0;s=0;x=0;y=3"])
    dev = Device(BUILD, work, web=True, board="tavic-dio")
    sink = None
    try:
        sink = start_sink(dev)
        browser_steps(dev, "email", shots)
        mode = dev.inside("stat", "-c", "%a", "/etc/config/msmtprc").strip()
        if mode != "600" or msmtprc_lines(dev) != 7:
            fail("msmtprc: mode %s, %d lines" % (mode, msmtprc_lines(dev)))

        # hostile values: each refused, or kept where it is inert
        hostile = [
            ({"action": "add", "label": "x", "address": "a$(touch /tmp/pwn)@x", "enabled": "1"},
             "Not saved (Address: not a plain address such as ops@example.net)."),
            ({"action": "add", "label": "x", "address": "--passwordeval=touch /tmp/pwn@x",
              "enabled": "1"}, "Not saved (Address: not a plain address such as ops@example.net)."),
            ({"action": "server", "from": "unit@example.net", "host": "127.0.0.1",
              "port": SINK_PORT, "auth": "1", "user": "mailer\npasswordeval touch /tmp/pwn",
              "pass": ""}, "Not saved (User name: no ';' or line break)."),
            ({"action": "server", "from": "unit@example.net", "host": "127.0.0.1",
              "port": SINK_PORT, "auth": "1", "user": "mailer",
              "pass": "x\npasswordeval touch /tmp/pwn"}, "Not saved (Password: no line break)."),
            # not enabled (a browser sends no unchecked box)
            ({"action": "add", "label": "Eve\r\nBcc: eve@example.net", "address": "a`id`@x"},
             "The recipient was saved."),
        ]
        for fields, outcome in hostile:
            body = post_page(dev, fields)
            if outcome not in body:
                fail("%r: the page did not say %r: %r" % (fields, outcome, body[-600:]))
        if msmtprc_lines(dev) != 7:
            fail("msmtprc has %d lines after the hostile posts" % msmtprc_lines(dev))
        rc = dev.inside("cat", "/etc/config/msmtprc")
        if "passwordeval" in rc or "user mailer\n" not in rc:
            fail("msmtprc changed: %r" % rc.replace(PASSWORD, "(password)"))

        # the event: input 0 closes
        dev.shell("echo 1 > /run/sim/gpio-inputs")
        eventually(lambda: len(mails(dev)) >= 2)
        got = mails(dev)
        if len(got) != 2:
            fail("the sink holds %d mails: %r" % (len(got), got))
        rcpts = sorted(line for m in got for line in m.splitlines() if line.startswith("rcpt: "))
        if rcpts != ["rcpt: ann@example.net", "rcpt: bob2@example.net"]:
            fail("the mails went to %r" % rcpts)
        for m in got:
            head = m.split("\n\n", 2)[1]
            if ("auth: mailer " + PASSWORD) not in m or "\nBcc:" in "\n" + head:
                fail("a mail as it arrived: %r" % m)
            if "Subject: " not in head or "GPIO" not in head or "From: " not in head:
                fail("a mail's headers: %r" % head)
        if dev.inside("ls", "/tmp").split().count("pwn"):
            fail("a hostile value ran a command")
        eventually(lambda: not [n for n in dev.inside("ls", "/tmp").split()
                                if n.startswith("email.")],
                   what="the mail files stay in /tmp")
        log = dev.inside("cat", "/var/log/messages")
        if PASSWORD in log or PASSWORD in dev.records("console"):
            fail("the SMTP password is in a log")
    finally:
        if sink:
            sink.kill()
        dev.stop()


def power_boot(work, shots):
    dev = Device(BUILD, work, web=True, board="tavic-rev1-power")
    try:
        browser_steps(dev, "power", shots)
    finally:
        dev.stop()


def brevo_boot(work):
    dev = Device(BUILD, work, web=True, board="sarn-rev2")
    try:
        status, _, _ = curl(dev, "/config/sys-power.asp", user=ADMIN)
        if status != 404:
            fail("the power page on a Brevo unit answered %d" % status)
        _, _, body = curl(dev, "/config/email.asp", user=ADMIN)
        if "/config/sys-power.asp" in body:
            fail("the menu offers the power page on a Brevo unit")
    finally:
        dev.stop()


def main(work):
    shots = os.path.join(BUILD, "web-screenshots")
    os.makedirs(shots, exist_ok=True)
    os.chmod(shots, 0o777)
    for name in ("mail", "power", "brevo"):
        os.mkdir(os.path.join(work, name))
    email_boot(os.path.join(work, "mail"), shots)
    power_boot(os.path.join(work, "power"), shots)
    brevo_boot(os.path.join(work, "brevo"))


if __name__ == "__main__":
    run_test(main, "lum-email-page-")
