"""The IPsec tools' "ipsec" command of the pluto line, in the platform's
place.  State in /run/sim/ipsec; every call recorded in commands.log.

  setup --restart|--stop     start (afresh) or stop the stand-in pluto, whose
                             command line begins "/bin/pluto --nofork"
  auto --rereadall           read the connections of /etc/config/ipsec.conf
  auto --add NAME            only a connection of the file as last read
  auto --route|--delete NAME, auto --ready
  auto --up NAME             blocks as the real one, by the script
  auto --status              the established connections

The script, /etc/sim/ipsec-peers.conf, one line per connection:
  NAME [after=SECONDS] [fail] [hang] [drop] [sa=N] [me=A] [source=A]
after: up after that many seconds (default 0); fail: the "--up" fails;
hang: it never returns; drop: the connection is no longer established
(the test rewrites the line when the peer goes).  A connection without a
line fails.  A connection that is up has an ISAKMP SA (numbered N + 1000) and, when
it is a traffic-map connection (one with "also="), an IPsec SA numbered
N; its leftupdown command (of its base section) then runs with
PLUTO_VERB=up-client.
"""
import contextlib
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import time

STATE = "/run/sim/ipsec"
CONF = "/etc/config/ipsec.conf"
SCRIPT = "/etc/sim/ipsec-peers.conf"
PLUTO = '/bin/pluto --nofork'


def log_dir():
    return os.environ.get("LUM_SIM_LOG", "/var/log/sim")


def record(line):
    os.makedirs(log_dir(), exist_ok=True)
    with open(os.path.join(log_dir(), "commands.log"), "a") as f:
        f.write(line + "\n")


def load(name, default):
    try:
        with open(os.path.join(STATE, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def save(name, value):
    os.makedirs(STATE, exist_ok=True)
    path = os.path.join(STATE, name)
    with open(path + ".new", "w") as f:
        json.dump(value, f)
    os.replace(path + ".new", path)


@contextlib.contextmanager
def locked():
    """One change of the state at a time (several "--up" run at once)."""
    os.makedirs(STATE, exist_ok=True)
    with open(os.path.join(STATE, "lock"), "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def read_conns():
    """conn name -> {"also": base, "updown": command} of ipsec.conf."""
    conns, current = {}, None
    try:
        text = open(CONF).read()
    except OSError:
        return conns
    for line in text.splitlines():
        m = re.match(r'^conn\s+(\S+)\s*$', line)
        if m:
            current = conns.setdefault(m.group(1), {})
            continue
        m = re.match(r'^\s+(\w+)=(.*)$', line)
        if m and current is not None:
            key, value = m.group(1), m.group(2).strip()
            if key == "also":
                current["also"] = value
            elif key == "leftupdown":
                current["updown"] = value.strip('"')
    return conns


def script():
    lines = {}
    try:
        text = open(SCRIPT).read()
    except OSError:
        return lines
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        opts = {}
        for w in words[1:]:
            k, _, v = w.partition("=")
            opts[k] = v if _ else "yes"
        lines[words[0]] = opts
    return lines


def pluto_pid():
    try:
        pid = int(open(os.path.join(STATE, "pluto.pid")).read())
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError):
        return 0


def stop_pluto():
    pid = pluto_pid()
    if pid:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    for name in ("pluto.pid", "added", "up"):
        try:
            os.remove(os.path.join(STATE, name))
        except OSError:
            pass


def setup(args):
    if args == ["--stop"]:
        with locked():
            stop_pluto()
        return 0
    if args in (["--restart"], ["--start"]):
        with locked():
            stop_pluto()
        save("conns", read_conns())
        p = subprocess.Popen(["bash", "-c", 'exec -a "%s" sleep infinity' % PLUTO],
                             start_new_session=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(STATE, exist_ok=True)
        with open(os.path.join(STATE, "pluto.pid"), "w") as f:
            f.write(str(p.pid))
        return 0
    sys.stderr.write("usage: ipsec setup --restart|--stop\n")
    return 2


def run_updown(name, conns, opts):
    command = conns.get(name, {}).get("updown")
    base = conns.get(name, {}).get("also")
    if not command and base:
        command = conns.get(base, {}).get("updown")
    if not command:
        return
    env = dict(os.environ, PLUTO_VERB="up-client", PLUTO_CONNECTION=name,
               PLUTO_INTERFACE="ipsec0", PLUTO_ME=opts.get("me", ""),
               PLUTO_MY_SOURCEIP=opts.get("source", ""))
    subprocess.call(command, shell=True, env=env)


def up(name):
    if not pluto_pid():
        print("connect(pluto_ctl) failed")
        return 1
    if name not in load("added", []):
        print('021 no connection named "%s"' % name)
        return 1
    opts = script().get(name)
    if opts is None or "fail" in opts:
        print('002 "%s" #1: initiating Main Mode' % name)
        return 1
    if "hang" in opts:
        while True:
            time.sleep(60)
    time.sleep(float(opts.get("after", "0") or 0))
    conns = load("conns", {})
    sa = int(opts.get("sa", "1") or 1)
    base = conns.get(name, {}).get("also")
    with locked():
        established = load("up", {})
        established[name] = sa
        save("up", established)
    if base:
        run_updown(name, conns, opts)
    return 0


def status():
    if not pluto_pid():
        print("connect(pluto_ctl) failed")
        return 1
    conns = load("conns", {})
    established = load("up", {})
    peers = script()
    print("000 using kernel interface: klips")
    for name in sorted(conns):
        print('000 "%s": 0.0.0.0...%%any; unrouted; eroute owner: #0' % name)
    for name, sa in sorted(established.items()):
        if "drop" in peers.get(name, {}) or name not in load("added", []):
            continue
        print('000 #%d: "%s":500 STATE_MAIN_I4 (ISAKMP SA established); '
              'EVENT_SA_REPLACE in 3000s; newest ISAKMP; lastdpd=-1s' % (sa + 1000, name))
        if conns.get(name, {}).get("also"):
            print('000 #%d: "%s":500 STATE_QUICK_I2 (sent QI2, IPsec SA established); '
                  'EVENT_SA_REPLACE in 28000s; newest IPSEC; eroute owner' % (sa, name))
    return 0


def auto(args):
    if not args:
        return 2
    op, names = args[0], args[1:]
    if op == "--rereadall":
        save("conns", read_conns())
        return 0
    if op == "--ready":
        return 0
    if op == "--status":
        return status()
    if len(names) != 1:
        sys.stderr.write("usage: ipsec auto %s NAME\n" % op)
        return 2
    name = names[0]
    if op == "--add":
        if name not in load("conns", {}):
            print('021 no connection named "%s"' % name)
            return 1
        with locked():
            added = load("added", [])
            if name not in added:
                added.append(name)
            save("added", added)
        return 0
    if op == "--delete":
        with locked():
            save("added", [n for n in load("added", []) if n != name])
            established = load("up", {})
            established.pop(name, None)
            save("up", established)
        return 0
    if op == "--route":
        return 0
    if op == "--up":
        return up(name)
    return 2


def main():
    args = sys.argv[1:]
    record("ipsec " + " ".join(args))
    if args and args[0] == "setup":
        return setup(args[1:])
    if args and args[0] == "auto":
        return auto(args[1:])
    sys.stderr.write("usage: ipsec setup|auto ...\n")
    return 2


if __name__ == "__main__":
    sys.exit(main())
