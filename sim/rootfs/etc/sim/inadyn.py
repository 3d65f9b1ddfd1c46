# The dynamic-DNS client as the firmware runs it:
#
#     /bin/inadyn --input_file FILE
#
# with FILE (root's only, mode 0600) holding the options of inadyn 1.x,
# whitespace-separated words, "#" starting a comment to the end of the
# line and "\\" taking the next character as it is:
#
#     --syslog --update_period_sec 3600 [--dyndns_system ID]
#     -u USER -p PASSWORD -a HOST
#
# No dynamic-DNS service can be reached from the simulated device, and
# Debian's inadyn 2.10 reads another configuration, so this stand-in
# records its command line and the file's options (the password masked)
# in /var/log/sim/commands.log, each as one JSON list, writes the same
# account as that inadyn's configuration (mode 0600) and has Debian's
# inadyn (the host's, which this stand-in hides at /usr/bin/inadyn) check
# it with "--check-config", so the system identifiers are names the daemon
# knows; then it stays until SIGTERM.  Any other command line, a file
# others may read and options out of that order are refused.
import json
import os
import signal
import stat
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


def words(text):
    out, word, escaped, comment = [], None, False, False
    for c in text:
        if comment:
            comment = c != "\n"
        elif escaped:
            word = (word or "") + c
            escaped = False
        elif c == "\\":
            escaped = True
        elif c == "#":
            comment = True
        elif c.isspace():
            if word is not None:
                out.append(word)
            word = None
        else:
            word = (word or "") + c
    if word is not None:
        out.append(word)
    return out


def masked(options):
    out = list(options)
    for i in range(len(out) - 1):
        if out[i] == "-p":
            out[i + 1] = "*" * len(out[i + 1])
    return out


def read_options(args):
    if len(args) != 2 or args[0] != "--input_file":
        refuse("unsupported options")
    try:
        fd = os.open(args[1], os.O_RDONLY | os.O_NOFOLLOW)
    except OSError as e:
        refuse("no options file: %s" % e.strerror)
    info = os.fstat(fd)
    if info.st_uid != 0 or stat.S_IMODE(info.st_mode) != 0o600:
        os.close(fd)
        refuse("options file %o owned by %d" % (stat.S_IMODE(info.st_mode), info.st_uid))
    with os.fdopen(fd) as f:
        options = words(f.read())
    record("inadyn options " + json.dumps(masked(options)))
    return options


def main(args):
    record("inadyn " + json.dumps(args))
    options = read_options(args)
    if options[:3] != ["--syslog", "--update_period_sec", "3600"]:
        refuse("unsupported options")
    rest = options[3:]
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
