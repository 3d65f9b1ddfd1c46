"""What the host-side drivers share: booting monitor on the simulated device
(sim/device --boot) with a pseudo-terminal as its console, and working
with its shell as a person would, on the console or over telnet.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

import pexpect

PROMPT = r"\] \$ "
ADMIN_PASSWORD = "sim-admin"   # the simulated device's documented password


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Device:
    """The device booted with monitor; `console` is its serial console."""

    def __init__(self, source, build, flash, forward_port, env=None, options=()):
        self.pid_file = os.path.join(flash, "..", "device.pid")
        environment = dict(os.environ, LUM_SIM_REBOOT_PAUSE_MS="0")
        environment.update(env or {})
        self.console = pexpect.spawn(
            os.path.join(source, "sim/device"),
            ["--boot", "--state", flash, "--pid-file", self.pid_file,
             "--forward", "%d:23" % forward_port] + list(options) +
            ["--", os.path.join(build, "monitor/monitor"), "-w", "/web"],
            env=environment, encoding="utf-8", timeout=10, dimensions=(40, 200))
        self.console.logfile_read = sys.stdout

    def inner_pid(self):
        return open(self.pid_file).read().strip()

    def inside(self, *command):
        """A command run in all of the device's namespaces; its output."""
        return subprocess.run(["nsenter", "-t", self.inner_pid(), "-a"] + list(command),
                              capture_output=True, text=True).stdout

    def telnet(self):
        """The real telnet client on the device's own loopback."""
        session = pexpect.spawn("nsenter", ["-t", self.inner_pid(), "-n", "telnet", "127.0.0.1", "23"],
                                encoding="utf-8", timeout=10, dimensions=(40, 200))
        session.logfile_read = sys.stdout
        return session

    def stop(self):
        os.kill(self.console.pid, signal.SIGTERM)
        self.console.expect(pexpect.EOF, timeout=10)


def booted(console):
    console.expect_exact("INIT: Quorvane Lomar\r\n")
    console.expect_exact("INIT: firmware release 1.5.5.1 (Jan 13 2014)\r\n")
    console.expect_exact("INIT: management daemon starting\r\n")
    console.expect_exact("Press return to login.")


def login(session, user, password, press_return=True):
    if press_return:
        session.send("\r")
    session.expect_exact("login: ")
    session.send(user + "\r")
    session.expect_exact("Password: ")
    session.send(password + "\r")
    index = session.expect([PROMPT, "Login incorrect", "failed"])
    if index != 0:
        fail("%s could not log in with %r" % (user, password))
    if "[%s@" % user not in session.before + session.after:
        fail("the prompt does not show %s: %r" % (user, session.before))


def run(session, line):
    session.send(line + "\r")
    session.expect(PROMPT)
    return session.before


def logout(session):
    session.send("exit\r")
    session.expect_exact("Finished")


def store_version(session):
    m = re.search(r"Version : (\d+)", run(session, "/config/version"))
    if not m:
        fail("/config/version shows no version")
    return int(m.group(1))


def answer(session, question, keys):
    """Waits for a question and answers it."""
    session.expect_exact(question)
    session.send(keys)


def set_guest_password(session, password):
    session.send("passwd guest\r")
    session.expect_exact("Changing password for guest.")
    answer(session, "Enter new password: ", password + "\r")
    answer(session, "Retype password: ", password + "\r")
    session.expect_exact("Password changed.")
    session.expect(PROMPT)


def drive(test, prefix):
    """Runs test(flash folder) in a scratch folder; a device that stops
    answering as expected fails it."""
    work = tempfile.mkdtemp(prefix=prefix)
    flash = os.path.join(work, "flash")
    os.mkdir(flash)
    try:
        test(flash)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")
