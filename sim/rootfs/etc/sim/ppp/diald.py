"""/bin/diald -f <config>: the dial-on-demand daemon in the platform's
place, with only what the firmware relies on.

It refuses a configuration without its pidfile, fifo, device, connect,
disconnect, pppd-options and mode lines; writes its pid file with the
link device ("ppp" + the pppd options' unit) as the second line; obeys
block, unblock, force, unforce, down, delayed-quit and "monitor <mask>
<fifo>" on its control FIFO; reports "STATE" with a state name and
"MESSAGE" with "CHAT ..." on the monitor FIFO.  A dial (unblocked and
forced, or on demand at once) runs the connect command, plays the link as
pppd would (pppd.py) and reports UP; a link that ends runs the disconnect
command and reports CLOSE, then DOWN, and dials again after a second
while it may.  delayed-quit ends it once the link is down.

Tests script it in /etc/sim/diald.conf ("key=value" lines):
  ignore_quit=yes   delayed-quit and SIGTERM are ignored
  die_after=S       it dies S seconds after it started
  state=NAME        it reports this state name once the monitor attaches
  link_seconds=S    each link ends S seconds after it came up
  dial=no           it never dials
  hold=PATH         a dial stays in CONNECT while PATH exists (a slow modem)
"""
import os
import shlex
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pppsim  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = "/etc/sim/diald.conf"
NEEDED = ["pidfile", "fifo", "device", "connect", "disconnect", "pppd-options", "mode"]


def script():
    return pppsim.read_script(SCRIPT, {"ignore_quit": "no", "die_after": "", "state": "",
                                       "link_seconds": "", "dial": "yes", "hold": ""})


def read_config(path):
    config = {}
    with open(path) as f:
        for line in f:
            words = shlex.split(line)
            if words:
                config.setdefault(words[0], words[1:])
    return config


class diald:
    def __init__(self, config, b):
        self.config, self.b = config, b
        self.blocked, self.forced, self.quit = True, False, False
        self.monitor = None
        self.link = None
        self.link_up_at = None
        self.next_dial = 0.0
        self.on_demand = "buffer-packets" in config
        options = pppsim.read_options(config["pppd-options"][1])
        self.unit = int(options.get("unit", "0"))
        self.options = config["pppd-options"][1]

    def report(self, text):
        if self.monitor is not None:
            try:
                os.write(self.monitor, text.encode())
            except OSError:
                pass

    def state(self, name):
        pppsim.record("diald state %s" % name)
        self.report("STATE\n%s\n%d\n" % (name, int(time.time())))

    def run(self, which):
        command = " ".join(self.config[which])
        pppsim.record("diald %s %s" % (which, command))
        return subprocess.run(["/bin/sh", "-c", command]).returncode

    def command(self, line):
        words = line.split()
        if not words:
            return
        pppsim.record("diald command %s" % line)
        what = words[0]
        if what == "block":
            self.blocked = True
        elif what == "unblock":
            self.blocked = False
        elif what == "force":
            self.forced = True
        elif what == "unforce":
            self.forced = False
        elif what == "down":
            self.hang_up()
        elif what == "delayed-quit":
            if self.b["ignore_quit"] != "yes":
                self.quit = True
        elif what == "monitor" and len(words) == 3:
            self.monitor = os.open(words[2], os.O_WRONLY | os.O_NONBLOCK)
            if self.b["state"]:
                self.state(self.b["state"])
            else:
                self.state("UP" if self.link else "DOWN")

    def dial(self):
        self.state("CONNECT")
        while self.b["hold"] and os.path.exists(self.b["hold"]):
            time.sleep(0.05)
        rc = self.run("connect")
        self.report("MESSAGE\nCHAT %s\n" % ("connected" if rc == 0 else "failed %d" % rc))
        if rc != 0:
            self.state("RETRY")
            return
        self.state("START_LINK")
        self.link = subprocess.Popen(["pppd", os.path.join(HERE, "pppd.py"), self.options,
                                      str(os.getpid())], executable="/usr/bin/python3")
        self.link_up_at = time.monotonic()
        self.state("UP")

    def hang_up(self):
        if not self.link:
            return
        self.state("DISCONNECT")
        self.link.terminate()
        self.link.wait()
        self.link = None
        self.run("disconnect")
        self.state("CLOSE")
        self.state("DOWN")
        self.next_dial = time.monotonic() + 1

    def step(self):
        if self.link and self.b["link_seconds"] and \
                time.monotonic() - self.link_up_at >= float(self.b["link_seconds"]):
            self.hang_up()
        if self.link and self.link.poll() is not None:
            self.link = None
            self.state("DOWN")
        wants = not self.blocked and (self.forced or self.on_demand) and not self.quit
        if not self.link and wants and self.b["dial"] != "no" and time.monotonic() >= self.next_dial:
            self.dial()


def main():
    args = sys.argv[1:]
    pppsim.record("diald " + " ".join(args))
    if len(args) != 2 or args[0] != "-f":
        sys.stderr.write("usage: diald -f <config>\n")
        return 2
    config = read_config(args[1])
    missing = [k for k in NEEDED if k not in config]
    if missing:
        pppsim.record("diald refuses %s: no %s" % (args[1], ", ".join(missing)))
        return 1
    b = script()
    d = diald(config, b)
    pid_file = config["pidfile"][0]
    device = os.open(config["device"][0], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    control = os.open(config["fifo"][0], os.O_RDWR | os.O_NONBLOCK)

    def finish():
        if d.link:
            d.link.terminate()
        pppsim.remove(pid_file)
        os.close(device)
        pppsim.record("diald end")

    def on_term(signum, frame):
        pppsim.record("diald TERM%s" % (" ignored" if b["ignore_quit"] == "yes" else ""))
        if b["ignore_quit"] != "yes":
            finish()
            sys.exit(0)

    signal.signal(signal.SIGTERM, on_term)
    with open(pid_file, "w") as f:
        f.write("%d\nppp%d\n" % (os.getpid(), d.unit))
    started = time.monotonic()
    pending = b""
    while True:
        try:
            pending += os.read(control, 256)
        except BlockingIOError:
            pass
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            d.command(line.decode(errors="replace"))
        d.step()
        if d.quit and not d.link:
            break
        if b["die_after"] and time.monotonic() - started >= float(b["die_after"]):
            pppsim.record("diald dies")
            os._exit(1)
        time.sleep(0.05)
    finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
