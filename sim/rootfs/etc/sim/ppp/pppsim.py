"""What the device's PPP stand-ins share: their script, their record and
the link they play in pppd's place (this kernel has no PPP).

The script is /etc/sim/ppp-links.conf, one "key=value" a line, written by
tests:
  connect=no        the tunnel never brings a link up
  drop_after=S      the link ends S seconds after it came up
  dns=none          the peer sends no name servers (default: two)
  dns=A,B           these name servers
  ignore_term=yes   SIGTERM is ignored (only SIGKILL ends the program)
"""
import os
import signal
import sys

SCRIPT = "/etc/sim/ppp-links.conf"
DEFAULT_DNS = "192.0.2.53,192.0.2.54"


def read_script(path, defaults):
    """A test's "key=value" lines over the defaults."""
    b = dict(defaults)
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key:
                    b[key] = value
    except OSError:
        pass
    return b


def behaviour():
    return read_script(SCRIPT, {"connect": "yes", "drop_after": "", "dns": DEFAULT_DNS,
                                "ignore_term": "no"})


def record(line):
    folder = os.environ.get("LUM_SIM_LOG", "/var/log/sim")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "commands.log"), "a") as f:
        f.write(line + "\n")


def write_pid(path):
    with open(path, "w") as f:
        f.write("%d\n" % os.getpid())


def remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def read_options(path):
    """The words pppd would take from an options file, by option."""
    options = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words:
                options[words[0]] = " ".join(words[1:])
    return options


def on_term(name, ignore, finish):
    """SIGTERM: recorded, then ignored or ended through finish()."""
    def handler(signum, frame):
        record("%s TERM%s" % (name, " ignored" if ignore else ""))
        if not ignore:
            finish()
            sys.exit(0)
    signal.signal(signal.SIGTERM, handler)
