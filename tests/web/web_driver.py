"""What the web interface's host-side drivers share: the device booted
with monitor and its web ports forwarded to the host's loopback, curl as
the client, python-made firmware images and multipart bodies.
"""

import hashlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
import device_driver  # noqa: E402
from device_driver import fail, free_port  # noqa: E402,F401

ADMIN = ("admin", device_driver.ADMIN_PASSWORD)
UNIT_CODE = 82                         # the default unit's upgrade product code
PARTITION = 4 * 65536                  # the firmware partition's model
SIGNATURE = bytes([0x55, 0xAC, 0xDC, 0xAC, 0xDC, 0x55])


class WebDevice:
    """monitor booted on the device; http and https are the host's
    forwarded ports of 80 and 443."""

    def __init__(self, source, build, work, env=None):
        self.work = work
        self.flash = os.path.join(work, "flash")
        self.log = os.path.join(work, "log")
        os.makedirs(self.flash, exist_ok=True)
        os.makedirs(self.log, exist_ok=True)
        self.http, self.https = free_port(), free_port()
        environment = {"LUM_SIM_UPGRADER": "record",
                       "LUM_SIM_MTD1": os.path.join(work, "mtd1"),
                       "LUM_SIM_MTD1_SIZE": str(PARTITION)}
        environment.update(env or {})
        self.device = device_driver.Device(
            source, build, self.flash, free_port(), env=environment,
            options=["--keep", work, "--log", self.log, "--forward", "%d:80" % self.http,
                     "--forward", "%d:443" % self.https])
        self.console = self.device.console
        device_driver.booted(self.console)
        self.wait_for_web()

    def wait_for_web(self):
        for _ in range(400):
            if curl(self, "/status/index.asp", user=ADMIN)[0] == 200:
                return
            time.sleep(0.05)
        fail("the web interface did not answer")

    def inside(self, *command):
        return self.device.inside(*command)

    def write_page(self, path, text):
        """A file of the device's web root (its per-run layer)."""
        subprocess.run(["nsenter", "-t", self.device.inner_pid(), "-a", "sh", "-c",
                        'mkdir -p "$(dirname "$1")" && cat > "$1"', "sh", "/web" + path],
                       input=text, text=True, check=True)

    def stop(self):
        self.device.stop()

    def records(self, name):
        path = os.path.join(self.log, name)
        return open(path).read() if os.path.exists(path) else ""


def run_driver(main, prefix):
    """A driver's entry: main(work) in a fresh work folder, removed after;
    any exception (pexpect's timeouts and EOF among them) fails the test."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        main(work)
    except Exception as e:
        fail("%s: %s" % (type(e).__name__, e))
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


def browser_steps(dev, source, build, script, *args):
    """tests/web/browser/SCRIPT run by node inside the device with
    "http://127.0.0.1" and args; fails unless it ends with PASS."""
    run = subprocess.run(["nsenter", "-t", dev.device.inner_pid(), "-a", "env",
                          "NODE_PATH=" + node_modules(source, build), "HOME=/tmp", "node",
                          os.path.join(source, "tests/web/browser", script),
                          "http://127.0.0.1"] + list(args),
                         capture_output=True, text=True, timeout=240)
    print(run.stdout + run.stderr)
    if run.returncode != 0 or "PASS" not in run.stdout:
        fail("the browser's steps (%s %s) failed" % (script, " ".join(args)))


def node_modules(source, build):
    """Where scripts/install-node-modules put playwright-core: the build's
    folder, or the checkout's build folder, which other builds (the
    sanitizer's) share."""
    found = next((m for m in (os.path.join(build, "node/node_modules"),
                              os.path.join(source, "build/node/node_modules"))
                  if os.path.isdir(os.path.join(m, "playwright-core"))), None)
    if not found:
        fail("playwright-core is not installed (scripts/install-node-modules)")
    return found


def curl(dev, path, user=None, data=None, form=None, headers=(), secure=False, method=None,
         extra=()):
    """(status, headers text, body) of one request with the real curl."""
    port = dev.https if secure else dev.http
    url = "%s://127.0.0.1:%d%s" % ("https" if secure else "http", port, path)
    args = ["curl", "-s", "-k", "-D", "-", "--max-time", "20", url]
    if user:
        args += ["-u", "%s:%s" % user]
    for h in headers:
        args += ["-H", h]
    for k, v in (data or {}).items():
        args += ["--data-urlencode", "%s=%s" % (k, v)]
    for k, v in (form or []):
        args += ["-F", "%s=%s" % (k, v)]
    if method:
        args += ["-X", method]
    args += list(extra)
    out = subprocess.run(args, capture_output=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d+)", head)
    return (int(m.group(1)) if m else 0, head.decode("latin-1"), body.decode("latin-1"))


def token(dev, user=ADMIN):
    """The login's anti-forgery token, as the pages get it."""
    status, _, body = curl(dev, "/t/token.asp", user=user)
    if status != 200 or not re.fullmatch(r"[0-9a-f]{32}", body):
        fail("no anti-forgery token: %d %r" % (status, body))
    return body


def image(payload, release="1.5.6", code=UNIT_CODE, name="lomar-firmware", date="13012014"):
    header = bytearray(128)
    header[0:6] = SIGNATURE
    header[8:8 + len(name)] = name.encode()
    header[40:40 + len(release)] = release.encode()
    header[56:64] = date.encode()
    header[64:68] = struct.pack(">I", code)
    header[112:128] = hashlib.md5(bytes(header[:112]) + payload).digest()
    return bytes(header) + payload


def md5sum(path):
    """The digest by Debian's md5sum, as a cross-check of ours."""
    return subprocess.run(["md5sum", path], capture_output=True, text=True).stdout.split()[0]


def raw(dev, data, secure=False, timeout=10):
    """The bytes a peer sends, and all it answers until it closes."""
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
