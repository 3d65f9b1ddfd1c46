"""The end-to-end tests' harness: monitor booted on the simulated device
(sim/device --boot) with its console on a pseudo-terminal (pexpect), the
device's files and commands reached with nsenter, its ports forwarded to
free ports of the host's loopback, curl and Chromium as the web clients.
tests/support/README.md shows how a test uses it.

Every wait here waits for a sign (a console line, a file, an answer) and is
bounded by PATIENCE_S: only a device that hangs runs out of it, however
loaded the machine is.
"""

import hashlib
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pexpect

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PATIENCE_S = 180            # a wait that takes longer is a hang
POLL_S = 0.1                # between two looks of a wait
PROMPT = r"\] \$ "
ADMIN_PASSWORD = "sim-admin"   # the simulated device's documented password
ADMIN = ("admin", ADMIN_PASSWORD)
PRODUCT = "Quorvane Lomar"     # the default unit
TERMINAL = (40, 200)           # the console's rows and columns
CONSOLE_READ = 65536           # bytes of the console taken at one read
TOKEN_PAGE = "/t/token.asp"    # a test page that writes the login's anti-forgery token
UNIT_CODE = 82                 # the default unit's upgrade product code
PARTITION = 4 * 65536          # the firmware partition of a web device
IMAGE_SIGNATURE = bytes([0x55, 0xAC, 0xDC, 0xAC, 0xDC, 0x55])


# ---------------------------------------------------------------- verdicts

def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def check(condition, text):
    if not condition:
        fail(text)


def eventually(predicate, timeout=PATIENCE_S, what=None):
    """Looks at predicate() until it answers something true, and answers
    that.  When it never does: fails the test with `what` (a text, or a
    function that makes one, for the state to show), or answers the last
    false answer when there is no `what`."""
    deadline = time.monotonic() + timeout
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > deadline:
            break
        time.sleep(POLL_S)
    if what is None:
        return got
    fail("%s (waited %d s)" % (what() if callable(what) else what, timeout))


def monitor(build):
    """The management daemon of a build."""
    return os.path.join(build, "monitor/monitor")


def free_port(kind=socket.SOCK_STREAM):
    """A port of the host's loopback that nothing uses now."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_test(main, prefix):
    """A test's entry: main(work) in a fresh scratch folder, removed after a
    pass; any exception (pexpect's time-outs and EOF among them) fails it."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        main(work)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s\n%s" % (type(e).__name__, e))
    except Exception as e:  # noqa: BLE001 - every failure is the test's
        fail("%s: %s" % (type(e).__name__, e))
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


# ---------------------------------------------------------------- the device

def flash_folder(work, name="device"):
    """The flash folder of the device `name` in `work` (made), for a test
    that writes the store before the boot."""
    path = os.path.join(work, name + ".flash")
    os.makedirs(path, exist_ok=True)
    return path


class Device:
    """The simulated device booted with monitor (or `command`), its console
    a pexpect session.  `work` holds its flash (flash_folder(work, name),
    unless `flash` names another), its records (`log`) and its pid file;
    several devices of one test have names of their own; `board` is a unit of
    sim/rootfs/etc/sim/boards (or a factory-data file's path); `forward`
    lists the device's ports ("udp:161" for UDP) reached from the host's
    loopback, `port(23)` is the host's end (`http` and `https` those of 80
    and 443); `web` forwards 80 and 443, records the upgrader's calls,
    gives it a partition file and waits until the web interface answers."""

    def __init__(self, build, work, board=None, ports=False, forward=(), env=None, flash=None,
                 command=None, options=(), web=False, name="device"):
        self.build = build
        self.work = work
        self.flash = flash or flash_folder(work, name)
        self.log = os.path.join(work, name + ".log")
        self.pid_file = os.path.join(work, name + ".pid")
        os.makedirs(self.flash, exist_ok=True)
        os.makedirs(self.log, exist_ok=True)
        environment = dict(os.environ, LUM_SIM_REBOOT_PAUSE_MS="0")
        if board:
            environment["LUM_FACTORY_DATA"] = board if "/" in board else "/etc/sim/boards/" + board
        forward = list(forward)
        if web:
            forward += [80, 443]
            environment.update(LUM_SIM_UPGRADER="record",
                               LUM_SIM_MTD1=os.path.join(work, name + ".mtd1"),
                               LUM_SIM_MTD1_SIZE=str(PARTITION))
        environment.update(env or {})
        self.forwarded = {}
        arguments = ["--boot", "--state", self.flash, "--pid-file", self.pid_file,
                     "--log", self.log, "--keep", work]
        if ports:
            arguments.append("--ports")
        for port in forward:
            udp = str(port).startswith("udp:")
            inner = int(str(port)[4:] if udp else port)
            self.forwarded[port] = free_port(socket.SOCK_DGRAM if udp else socket.SOCK_STREAM)
            arguments += ["--forward", "%s%d:%d" % ("udp:" if udp else "", self.forwarded[port],
                                                     inner)]
        arguments += list(options) + ["--"]
        arguments += command or [monitor(build), "-w", "/web"]
        self.console = pexpect.spawn(os.path.join(SOURCE, "sim/device"), arguments,
                                     env=environment, encoding="utf-8",
                                     codec_errors="replace", timeout=PATIENCE_S,
                                     dimensions=TERMINAL, maxread=CONSOLE_READ)
        self.console.logfile_read = sys.stdout
        self.token_page = False
        self.http, self.https = self.forwarded.get(80), self.forwarded.get(443)
        if web:
            self.wait_for_boot()
            self.wait_for_web()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def port(self, device_port):
        """The host's loopback port that reaches the device's one."""
        return self.forwarded[device_port]

    def inner_pid(self):
        """The device's first process in this boot (nsenter -t PID -a)."""
        return open(self.pid_file).read().strip()

    def run(self, *command, input=None, timeout=PATIENCE_S):
        """A command run in all of the device's namespaces."""
        return subprocess.run(["nsenter", "-t", self.inner_pid(), "-a"] + list(command),
                              input=input, capture_output=True, text=True, timeout=timeout)

    def inside(self, *command, timeout=PATIENCE_S):
        """A command's standard output."""
        return self.run(*command, timeout=timeout).stdout

    def shell(self, text, timeout=PATIENCE_S):
        """A shell command line's standard output."""
        return self.inside("sh", "-c", text, timeout=timeout)

    def checked(self, *command, input=None):
        """A command's standard output; the test fails unless it succeeds."""
        r = self.run(*command, input=input)
        check(r.returncode == 0, "%s: %s" % (" ".join(command), r.stderr))
        return r.stdout

    def spawn(self, *command, **popen):
        """A command started in the device, left running (a Spawned)."""
        return Spawned(["nsenter", "-t", self.inner_pid(), "-a"] + list(command), **popen)

    def read(self, path):
        """A file of the device; "" when it is not there."""
        return self.run("cat", path).stdout

    def put(self, path, text, private=False):
        """A file of the device, its text sent on standard input (a secret
        is on no command line); `private`: only root may read it."""
        self.checked("sh", "-c", ("umask 077; " if private else "") +
                     'mkdir -p "$(dirname "$1")" && cat > "$1"', "sh", path, input=text)

    def write_page(self, path, text):
        """A file of the device's web root (its per-run layer)."""
        self.put("/web" + path, text)

    def records(self, name):
        """One of the device's records (its /var/log/sim), kept across boots."""
        path = os.path.join(self.log, name)
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def wait_for(self, what, path, timeout=PATIENCE_S):
        """Until the device's file holds the text; the file's text."""
        def holds():
            text = self.read(path)
            return text if what in text else None
        return eventually(holds, timeout,
                          lambda: "no %r in %s:\n%s" % (what, path, self.read(path)[-2000:]))

    def wait_for_boot(self):
        self.console.expect_exact("Press return to login.")

    def telnet(self):
        """The real telnet client on the device's own loopback."""
        session = pexpect.spawn("nsenter", ["-t", self.inner_pid(), "-n", "telnet", "127.0.0.1",
                                            "23"], encoding="utf-8", timeout=PATIENCE_S,
                                dimensions=TERMINAL)
        session.logfile_read = sys.stdout
        return session

    def reboot(self):
        """`reboot` confirmed on the logged-in console, and the next boot."""
        c = self.console
        c.send("reboot\r")
        c.expect_exact("Are you sure you want to REBOOT (y/N) ? ")
        c.send("y\r")
        c.expect_exact("sim/device: restart requested, booting again")
        self.token_page = False
        self.wait_for_boot()
        if self.http:
            self.wait_for_web()

    def wait_for_web(self):
        eventually(lambda: curl(self, "/status/index.asp")[0] == 200,
                   what="the web interface did not answer")

    def stop(self):
        if self.console.isalive():
            os.kill(self.console.pid, signal.SIGTERM)
            self.console.expect(pexpect.EOF)


class Spawned(subprocess.Popen):
    """A command that nsenter started in the device's PID namespace: it
    forks, so the command is its child, and a signal (terminate, kill,
    send_signal) goes to the command itself; nsenter ends with it."""

    def send_signal(self, sig):
        def command():
            if self.poll() is not None:
                return "ended"
            try:
                with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                    return [int(p) for p in f.read().split()]
            except OSError:
                return "ended"
        pids = eventually(command, what="nsenter started no command")
        for pid in ([] if pids == "ended" else pids):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------- the shell

def booted(session, product=PRODUCT):
    session.expect_exact("INIT: %s\r\n" % product)
    session.expect_exact("INIT: firmware release 1.5.5.1 (Jan 13 2014)\r\n")
    session.expect_exact("INIT: management daemon starting\r\n")
    session.expect_exact("Press return to login.")


def enter(session, user, password, press_return=True):
    """Types the user and the password at the login's questions."""
    if press_return:
        session.send("\r")
    session.expect_exact("login: ")
    session.send(user + "\r")
    session.expect_exact("Password: ")
    session.send(password + "\r")


def login(session, user, password, press_return=True):
    enter(session, user, password, press_return)
    index = session.expect([PROMPT, "Login incorrect", "failed"])
    check(index == 0, "%s could not log in with %r" % (user, password))
    check("[%s@" % user in session.before + session.after,
          "the prompt does not show %s: %r" % (user, session.before))


def run(session, line):
    """What the line printed, up to the next prompt."""
    session.send(line + "\r")
    session.expect(PROMPT)
    return session.before


def logout(session):
    session.send("exit\r")
    session.expect_exact("Finished")


def answer(session, question, keys):
    """Waits for a question and answers it."""
    session.expect_exact(question)
    session.send(keys)


def store_version(session):
    m = re.search(r"Version : (\d+)", run(session, "/config/version"))
    check(m, "/config/version shows no version")
    return int(m.group(1))


def set_guest_password(session, password):
    session.send("passwd guest\r")
    session.expect_exact("Changing password for guest.")
    answer(session, "Enter new password: ", password + "\r")
    answer(session, "Retype password: ", password + "\r")
    session.expect_exact("Password changed.")
    session.expect(PROMPT)


# ---------------------------------------------------------------- the web

def curl(dev, path, user=ADMIN, data=None, form=None, headers=(), secure=False, method=None,
         extra=(), inside=False):
    """(status, headers text, body) of one request with the real curl: on
    the host through the forward, or `inside` the device on its own
    loopback.  The login goes in through curl's standard input, never on a
    command line; user=None sends none."""
    if inside:
        url = "%s://127.0.0.1%s" % ("https" if secure else "http", path)
    else:
        url = "%s://127.0.0.1:%d%s" % ("https" if secure else "http",
                                       dev.https if secure else dev.http, path)
    args = ["curl", "-s", "-k", "-D", "-", "--max-time", str(PATIENCE_S), "-K", "-", url]
    config = 'user = "%s"\n' % curl_quoted("%s:%s" % user) if user else ""
    for h in headers:
        args += ["-H", h]
    for k, v in (data or {}).items():
        args += ["--data-urlencode", "%s=%s" % (k, v)]
    for k, v in (form or []):
        args += ["-F", "%s=%s" % (k, v)]
    if method:
        args += ["-X", method]
    args += list(extra)
    if inside:
        args = ["nsenter", "-t", dev.inner_pid(), "-a"] + args
    out = subprocess.run(args, input=config.encode(), capture_output=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d+)", head)
    return (int(m.group(1)) if m else 0, head.decode("latin-1"), body.decode("latin-1"))


def curl_quoted(text):
    """A value of a curl configuration file, inside its double quotes."""
    return text.replace("\\", "\\\\").replace('"', '\\"')


def origin(dev):
    """The Origin header of the device's own pages, as the host sees them."""
    return "Origin: http://127.0.0.1:%d" % dev.http


def token(dev, user=ADMIN):
    """The login's anti-forgery token, as the pages get it."""
    if not dev.token_page:
        dev.write_page(TOKEN_PAGE, '<% write(zelGet("csrf-token")); %>')
        dev.token_page = True
    status, _, body = curl(dev, TOKEN_PAGE, user=user)
    check(status == 200 and re.fullmatch(r"[0-9a-f]{32}", body),
          "no anti-forgery token: %d %r" % (status, body))
    return body


def post(dev, path, fields=None, form=None, user=ADMIN, headers=(), **options):
    """A change as the pages send it: the login's token and the device's
    own Origin with the fields (or the multipart form)."""
    headers = [origin(dev)] + list(headers)
    if form is not None:
        return curl(dev, path, user=user, form=[("csrf", token(dev, user))] + list(form),
                    headers=headers, **options)
    return curl(dev, path, user=user, data=dict(fields or {}, csrf=token(dev, user)),
                headers=headers, **options)


def raw(dev, data, secure=False, timeout=PATIENCE_S):
    """The bytes a peer sends to the web port, and all it answers until it
    closes (or falls silent for `timeout`)."""
    with socket.create_connection(("127.0.0.1", dev.https if secure else dev.http),
                                  timeout=timeout) as s:
        s.sendall(data)
        answer = b""
        try:
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
        except socket.timeout:
            pass
    return answer.decode("latin-1")


def image(payload, release="1.5.6", code=UNIT_CODE, name="lomar-firmware", date="13012014"):
    """A firmware image: the 128-byte header (its bytes 112-127 the MD5 of
    bytes 0-111 and the payload), then the payload."""
    header = bytearray(128)
    header[0:6] = IMAGE_SIGNATURE
    header[8:8 + len(name)] = name.encode()
    header[40:40 + len(release)] = release.encode()
    header[56:64] = date.encode()
    header[64:68] = struct.pack(">I", code)
    header[112:128] = hashlib.md5(bytes(header[:112]) + payload).digest()
    return bytes(header) + payload


def md5sum(path):
    """The digest by Debian's md5sum, as a cross-check of ours."""
    return subprocess.run(["md5sum", path], capture_output=True, text=True).stdout.split()[0]


# ---------------------------------------------------------------- Chromium

def node_modules(build):
    """Where scripts/install-node-modules put playwright-core: the build's
    folder, or the checkout's build folder, which other builds (the
    sanitizer's) share."""
    found = next((m for m in (os.path.join(build, "node/node_modules"),
                              os.path.join(SOURCE, "build/node/node_modules"))
                  if os.path.isdir(os.path.join(m, "playwright-core"))), None)
    check(found, "playwright-core is not installed (scripts/install-node-modules)")
    return found


def browser(dev, script, *args):
    """tests/web/browser/SCRIPT run by node inside the device (Debian's
    Chromium through playwright-core) with "http://127.0.0.1" and args;
    the test fails unless the script ends with PASS."""
    run = dev.run("env", "NODE_PATH=" + node_modules(dev.build), "HOME=/tmp", "node",
                  os.path.join(SOURCE, "tests/web/browser", script), "http://127.0.0.1",
                  *args)
    print(run.stdout + run.stderr)
    check(run.returncode == 0 and "PASS" in run.stdout,
          "the browser's steps (%s %s) failed" % (script, " ".join(args)))
