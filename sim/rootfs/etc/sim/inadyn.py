# The dynamic-DNS client as the firmware runs it:
#
#     /bin/inadyn --syslog --update_period_sec 3600 [--dyndns_system ID]
#                 -u USER -p PASSWORD -a HOST
#
# No dynamic-DNS service can be reached from the simulated device, and
# Debian's inadyn 2.10 reads a configuration file instead of these
# options, so this stand-in records the options (the password masked) in
# /var/log/sim/commands.log as one JSON list, writes the same account as
# that inadyn's configuration (mode 0600) and has Debian's inadyn (the
# host's, which this stand-in hides at /usr/bin/inadyn) check it with
# "--check-config", so the system identifiers are names the daemon knows;
# then it stays until SIGTERM.  Any other command line is refused.
import json
import os
import signal
import subprocess
import sys

LOG = os.environ.get("LUM_SIM_LOG", "/var/log/sim")
CONF_DIR = "/var/run/inadyn"
DEFAULT_SYSTEM = "default@dyndns.org"


def record(line):
    os.makedirs(LOG, exist_ok=True)
    with open(os.path.join(LOG, "commands.log"), "a") as f:
        f.write(line + "\n")


def refuse(why):
    sys.stderr.write("inadyn: %s\n" % why)
    record("inadyn refused: " + why)
    sys.exit(2)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(args):
    masked = list(args)
    for i in range(len(masked) - 1):
        if masked[i] == "-p":
            masked[i + 1] = "*" * len(masked[i + 1])
    record("inadyn " + json.dumps(masked))
    if args[:3] != ["--syslog", "--update_period_sec", "3600"]:
        refuse("unsupported options")
    rest = args[3:]
    system = DEFAULT_SYSTEM
    if rest[:1] == ["--dyndns_system"]:
        if len(rest) < 2:
            refuse("no system")
        system = rest[1]
        rest = rest[2:]
    if len(rest) != 6 or rest[0] != "-u" or rest[2] != "-p" or rest[4] != "-a":
        refuse("unsupported options")
    user, password, host = rest[1], rest[3], rest[5]
    os.makedirs(CONF_DIR, exist_ok=True)
    conf = os.path.join(CONF_DIR, "inadyn.conf")
    fd = os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.fchmod(fd, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("period = 3600\n")
        f.write("provider %s {\n" % system)
        f.write("    username = %s\n" % quoted(user))
        f.write("    password = %s\n" % quoted(password))
        f.write("    hostname = %s\n" % quoted(host))
        f.write("}\n")
    check = subprocess.run(["/run/sim/host-bin/inadyn", "--check-config", "-f", conf],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    record("inadyn config %s: %s" % (system, "ok" if check.returncode == 0 else
                                     "refused " + check.stdout.decode(errors="replace").strip()))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


main(sys.argv[1:])
