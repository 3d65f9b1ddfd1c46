#!/usr/bin/python3
"""scripts/run and scripts/stop as a person uses them, on a flash and
ports of the test's own (LUM_FLASH, LUM_SIM_MTD1 and the five LUM_*_PORT
variables): every forwarded port has a listener on the host's loopback
while the device runs; a second run on the same flash is refused and the
first goes on; scripts/stop leaves no listener behind and the next run
binds every port again; a run.pid left by a run whose terminal was closed
names a process that is no run, which scripts/stop leaves alone.

Runs on the host on purpose: it starts scripts/run itself.  The listeners
are read from /proc/net (no network tool runs on the host).
usage: run_stop_test.py SOURCE_DIR BUILD_DIR
"""

import os
import signal
import socket
import subprocess
import sys

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import PATIENCE_S, TERMINAL, eventually, fail, run_test  # noqa: E402

PORT_VARIABLES = {"LUM_TELNET_PORT": socket.SOCK_STREAM, "LUM_HTTP_PORT": socket.SOCK_STREAM,
                  "LUM_HTTPS_PORT": socket.SOCK_STREAM, "LUM_SNMP_PORT": socket.SOCK_DGRAM,
                  "LUM_DNP3_PORT": socket.SOCK_STREAM}
# /proc/net's states of a listener: TCP LISTEN, UDP unconnected
LISTENING = {"tcp": "0A", "udp": "07"}
# A first run may configure and build monitor and upgrader.
BOOT_WAIT_S = 900


def free_ports():
    """One free port per variable, of its kind, held until all are had."""
    held = []
    for kind in PORT_VARIABLES.values():
        s = socket.socket(socket.AF_INET, kind)
        s.bind(("127.0.0.1", 0))
        held.append(s)
    ports = {name: s.getsockname()[1] for name, s in zip(PORT_VARIABLES, held)}
    for s in held:
        s.close()
    return ports


def listeners(ports):
    """The variables whose port has a listener on 127.0.0.1 now."""
    found = set()
    for proto, state in LISTENING.items():
        with open("/proc/net/" + proto) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                address, port = fields[1].split(":")
                if fields[3] == state and address == "0100007F":
                    found.add((proto, int(port, 16)))
    return {name for name, port in ports.items()
            if ((("udp" if PORT_VARIABLES[name] == socket.SOCK_DGRAM else "tcp"), port) in found)}


class Run:
    """scripts/run on a pseudo-terminal of its own, started from a shell
    that stays when the run has ended, as a person's does (the end of the
    session's first process would hang up the whole terminal)."""

    def __init__(self, env):
        self.console = pexpect.spawn("/bin/sh", ["-c", '"$0"; echo "run ended"; exec sleep 3600',
                                                 os.path.join(SOURCE, "scripts/run")],
                                     env=env, encoding="utf-8", timeout=BOOT_WAIT_S,
                                     dimensions=TERMINAL)
        self.console.logfile_read = sys.stdout
        self.console.expect_exact("Press return to login.")

    def ended(self):
        self.console.expect_exact("run ended", timeout=PATIENCE_S)

    def close_shell(self):
        self.console.terminate(force=True)

    def hang_up(self):
        """The terminal closed: its hangup reaches every process of it."""
        os.killpg(os.getpgid(self.console.pid), signal.SIGHUP)
        self.console.expect(pexpect.EOF, timeout=PATIENCE_S)


def script(name, env):
    return subprocess.run([os.path.join(SOURCE, "scripts", name)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=PATIENCE_S)


def main(work):
    flash = os.path.join(work, "flash")
    ports = free_ports()
    env = dict(os.environ, LUM_FLASH=flash, LUM_SIM_MTD1=os.path.join(work, "mtd1"),
               LUM_BUILD_DIR=BUILD, **{name: str(port) for name, port in ports.items()})
    every = set(ports)

    first = Run(env)
    eventually(lambda: listeners(ports) == every,
               what=lambda: "the run does not listen on every forwarded port: %s"
               % sorted(every - listeners(ports)))

    second = script("run", env)
    if second.returncode == 0 or "a device already runs on " + flash not in second.stderr:
        fail("a second run on the same flash was not refused (%d): %s"
             % (second.returncode, second.stderr[-500:]))
    if not first.console.isalive() or listeners(ports) != every:
        fail("the refused run disturbed the first one")

    stopped = script("stop", env)
    if stopped.returncode != 0:
        fail("scripts/stop failed (%d): %s" % (stopped.returncode, stopped.stderr))
    # scripts/stop returns once the run has ended
    left = listeners(ports)
    if left:
        fail("listeners left after scripts/stop: %s" % sorted(left))
    first.ended()
    first.close_shell()

    again = Run(env)
    eventually(lambda: listeners(ports) == every,
               what=lambda: "the next run does not listen on every forwarded port: %s"
               % sorted(every - listeners(ports)))

    # the terminal closed (its hangup): the run ends and leaves its
    # run.pid behind
    again.hang_up()
    eventually(lambda: not listeners(ports), what="listeners left after the terminal was closed")
    run_pid = os.path.join(work, "run.pid")
    if not os.path.exists(run_pid):
        fail("the run left no run.pid for this check")
    # ... which a process that is no run may come to own
    stranger = subprocess.Popen(["sleep", "600"])
    try:
        with open(run_pid, "w") as f:
            f.write("%d\n" % stranger.pid)
        stale = script("stop", env)
        if stale.returncode == 0 or "nothing runs on " + flash not in stale.stderr:
            fail("scripts/stop on a stale run.pid (%d): %s" % (stale.returncode, stale.stderr))
        if stranger.poll() is not None:
            fail("scripts/stop signalled a process that is no run")
    finally:
        stranger.send_signal(signal.SIGKILL)
        stranger.wait()


if __name__ == "__main__":
    run_test(main, "lum-run-stop-test-")
