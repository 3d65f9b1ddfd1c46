#!/usr/bin/python3
"""The product end to end: boots monitor on the simulated device
(sim/device --boot) with a pseudo-terminal as its console, as the README's
run command does, and works with it as a person would, on the console and
with the telnet client.

  boot 1: banner, log in as admin, /config/version, guest's password
          changed with passwd, saved, reboot confirmed
  boot 2: the device booted again with the same flash: guest logs in with
          the new password; over telnet (the device's own loopback) admin
          changes it once more and saves; the run command's forward from
          the host's 127.0.0.1 reaches the same telnet
  boot 3: the newest generation damaged on the flash: the device boots
          from the previous one (the first new password, version 1)

Runs on the host on purpose: it starts sim/device itself.
usage: boot_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN_PASSWORD, Device, booted, fail, login, logout, run,  # noqa: E402
                    run_test, set_guest_password, store_version)


def change_guest_password(session, password):
    set_guest_password(session, password)
    if "configuration successfully written." not in run(session, "/config/write"):
        fail("the save failed")


def newest_generation(flash):
    files = [os.path.join(flash, "zel.%d" % i) for i in range(3)]
    files = [f for f in files if os.path.exists(f)]
    return max(files, key=lambda f: os.stat(f).st_mtime_ns)


def main(work):
    # boot 1
    device = Device(BUILD, work, forward=[23])
    c = device.console
    booted(c)
    login(c, "admin", ADMIN_PASSWORD)
    if store_version(c) != 0:
        fail("a fresh flash holds a store")
    change_guest_password(c, "guest-pw1")
    if store_version(c) != 1:
        fail("the save wrote no generation")
    c.send("reboot\r")
    c.expect_exact("Are you sure you want to REBOOT (y/N) ? ")
    c.send("y\r")
    c.expect_exact("Rebooting, please wait")
    c.expect_exact("sim/device: restart requested, booting again")

    # boot 2: the same flash
    booted(c)
    login(c, "guest", "guest-pw1")
    logout(c)

    telnet = device.telnet()
    telnet.expect_exact("Quorvane Lomar")
    login(telnet, "admin", ADMIN_PASSWORD, press_return=False)
    if store_version(telnet) != 1:
        fail("the second boot did not read the saved store")
    change_guest_password(telnet, "guest-pw2")
    telnet.send("exit\r")
    telnet.expect(pexpect.EOF)

    # the run command's way in: the host's 127.0.0.1 only
    forwarded = pexpect.spawn("telnet", ["127.0.0.1", str(device.port(23))], encoding="utf-8",
                              timeout=device.console.timeout)
    forwarded.expect_exact("Quorvane Lomar")
    forwarded.expect_exact("login: ")
    forwarded.close(force=True)
    device.stop()

    # boot 3: the newest generation damaged
    path = newest_generation(device.flash)
    with open(path, "r+b") as f:
        size = os.path.getsize(path)
        f.seek(size // 2)
        f.write(b"\xff\xff\xff\xff")
    device = Device(BUILD, work)
    c = device.console
    booted(c)
    login(c, "guest", "guest-pw1")
    logout(c)
    login(c, "admin", ADMIN_PASSWORD)
    if store_version(c) != 1:
        fail("the device did not boot from the previous generation")
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-boot-test-")
