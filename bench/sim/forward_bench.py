#!/usr/bin/python3
"""The host's forwards of the simulated device (sim/device --forward)
against the same requests made inside the device, side by side in one
run: the median of 200 HTTP and HTTPS requests of the status page, with
and without the client's "Connection: keep-alive", each made once on the
device's own loopback and once through the forward, in turn; and
snmpwalk and snmpbulkwalk of the agent's whole tree, in turn inside and
through the forward.  Goals: a request through the forward at most 1 ms
more than inside; a walk through it at most 1.5 times the walk inside.

One client process makes both kinds of request: a socket of the device's
side is made in the device's network namespace (setns), before the clock
starts, as the socket of the host's side is.  The walks both run under
nsenter, inside into the device's namespace, outside into this one.

Runs on the host on purpose (it boots the device itself, as the tests'
drivers do; nothing else of it runs outside the device).
usage: forward_bench.py SOURCE_DIR BUILD_DIR [REQUESTS] [WALKS]
"""

import base64
import ctypes
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
REQUESTS = int(sys.argv[3]) if len(sys.argv) > 3 else 200
WALKS = int(sys.argv[4]) if len(sys.argv) > 4 else 20
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from device import ADMIN_PASSWORD, Device, booted, eventually  # noqa: E402

PAGE = "/status/index.asp"
COMMUNITY = "harbow"
WHOLE_TREE = ".1"
REQUEST_GOAL_MS = 1.0
WALK_GOAL_RATIO = 1.5
ANSWER_WAIT_S = 30
CLONE_NEWNET = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


class Namespaces:
    """Sockets of the host's network namespace or of the device's."""

    def __init__(self, device_pid):
        self.host = os.open("/proc/self/ns/net", os.O_RDONLY)
        self.device = os.open("/proc/%s/ns/net" % device_pid, os.O_RDONLY)

    def socket(self, inside):
        if inside and libc.setns(self.device, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns into the device")
        try:
            return socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        finally:
            if inside and libc.setns(self.host, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back to the host")


def request_text(keep_alive):
    auth = base64.b64encode(b"admin:" + ADMIN_PASSWORD.encode()).decode()
    if keep_alive:
        return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n"
                "Connection: keep-alive\r\n\r\n" % (PAGE, auth)).encode()
    return ("GET %s HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % (PAGE, auth)).encode()


def timed_request(sock, port, request, tls):
    """Seconds from the connect to the server's close; the answer."""
    sock.settimeout(ANSWER_WAIT_S)
    if tls:
        sock = tls.wrap_socket(sock, server_hostname="127.0.0.1", do_handshake_on_connect=True)
    start = time.perf_counter()
    sock.connect(("127.0.0.1", port))
    sock.sendall(request)
    answer = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        answer.append(chunk)
    elapsed = time.perf_counter() - start
    sock.close()
    return elapsed, b"".join(answer)


def requests(ns, ports):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    kinds = [(scheme, keep_alive) for scheme in ("http", "https") for keep_alive in (False, True)]
    times = {(kind, inside): [] for kind in kinds for inside in (True, False)}
    for _ in range(REQUESTS):
        for scheme, keep_alive in kinds:
            for inside in (True, False):
                port = ports[scheme][inside]
                sock = ns.socket(inside)
                elapsed, answer = timed_request(sock, port, request_text(keep_alive),
                                                tls if scheme == "https" else None)
                if not answer.startswith(b"HTTP/1.") or b" 200 " not in answer.split(b"\r\n")[0]:
                    sys.exit("%s %s: %r" % (scheme, "inside" if inside else "forward", answer[:80]))
                times[((scheme, keep_alive), inside)].append(elapsed)
    met = True
    for scheme, keep_alive in kinds:
        inside = statistics.median(times[((scheme, keep_alive), True)]) * 1000
        forward = statistics.median(times[((scheme, keep_alive), False)]) * 1000
        extra = forward - inside
        ok = extra <= REQUEST_GOAL_MS
        met = met and ok
        print("%-5s %-18s inside %7.3f ms  forward %7.3f ms  forward - inside %+7.3f ms "
              "(goal <= %.1f ms: %s)" % (scheme.upper(), "keep-alive" if keep_alive else "no keep-alive",
                                        inside, forward, extra, REQUEST_GOAL_MS,
                                        "met" if ok else "MISSED"))
    return met


def walks(device_pid, snmp_port):
    def walk(tool, inside):
        target = "127.0.0.1:161" if inside else "127.0.0.1:%d" % snmp_port
        ns = "/proc/%s/ns/net" % device_pid if inside else "/proc/self/ns/net"
        start = time.perf_counter()
        out = subprocess.run(["nsenter", "--net=" + ns, tool, "-v2c", "-c", COMMUNITY, "-t", "5",
                              target, WHOLE_TREE], capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if out.returncode != 0:
            sys.exit("%s %s: %s" % (tool, "inside" if inside else "forward", out.stderr))
        return elapsed, len(out.stdout.splitlines())

    met = True
    for tool in ("snmpwalk", "snmpbulkwalk"):
        times = {True: [], False: []}
        objects = {}
        for _ in range(WALKS):
            for inside in (True, False):
                elapsed, objects[inside] = walk(tool, inside)
                times[inside].append(elapsed)
        inside = statistics.median(times[True]) * 1000
        forward = statistics.median(times[False]) * 1000
        ratio = forward / inside
        ok = ratio <= WALK_GOAL_RATIO
        met = met and ok
        print("%-13s %4d objects  inside %7.1f ms  forward %7.1f ms  forward / inside %.2f "
              "(goal <= %.1f: %s)" % (tool, objects[True], inside, forward, ratio, WALK_GOAL_RATIO,
                                      "met" if ok else "MISSED"))
    return met


def main():
    work = tempfile.mkdtemp(prefix="lum-forward-bench-")
    device = Device(BUILD, work, forward=[80, 443, "udp:161"])
    device.console.logfile_read = None
    booted(device.console)
    http, https, snmp = device.port(80), device.port(443), device.port("udp:161")
    pid = device.inner_pid()
    ns = Namespaces(pid)
    ports = {"http": {True: 80, False: http}, "https": {True: 443, False: https}}

    def answers(inside):
        try:
            return timed_request(ns.socket(inside), ports["http"][inside], request_text(False),
                                 None)[1].startswith(b"HTTP/1.0 200")
        except OSError:
            return False
    eventually(lambda: answers(True) and answers(False), what="the web server did not answer")
    eventually(lambda: subprocess.run(["nsenter", "--net=/proc/%s/ns/net" % pid, "snmpget", "-v2c",
                                       "-c", COMMUNITY, "127.0.0.1:161", ".1.3.6.1.2.1.1.1.0"],
                                      capture_output=True).returncode == 0,
               what="the SNMP agent did not answer")

    print("forwards of sim/device: %d requests and %d walks of each kind" % (REQUESTS, WALKS))
    met = requests(ns, ports)
    met = walks(pid, snmp) and met
    device.stop()
    subprocess.run(["rm", "-rf", work])
    print("all goals met" if met else "a goal was missed")


if __name__ == "__main__":
    main()
