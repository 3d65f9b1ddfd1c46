"""/bin/l2tpd -c <file> -D: the L2TP daemon in the platform's place.  For
every [lac ...] section of the file it plays that section's link
(pppd.py with its pppoptfile) unless the script says connect=no.  It
writes no pid file: the firmware finds it by its command line, which
begins with "/bin/l2tpd".  Its calls are recorded in commands.log.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pppsim  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def sections(path):
    found, current = [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                words = line[1:-1].split()
                current = {"name": words[1] if len(words) > 1 else ""} \
                    if words and words[0] == "lac" else None
                if current is not None:
                    found.append(current)
            elif current is not None and "=" in line:
                key, _, value = line.partition("=")
                current[key.strip()] = value.strip()
    return found


def main():
    args = sys.argv[1:]
    pppsim.record("l2tpd " + " ".join(args))
    if len(args) != 3 or args[0] != "-c" or args[2] != "-D":
        sys.stderr.write("usage: l2tpd -c <file> -D\n")
        return 2
    b = pppsim.behaviour()
    link = []

    def finish():
        for p in link:
            p.terminate()
        pppsim.record("l2tpd end")

    pppsim.on_term("l2tpd", b["ignore_term"] == "yes", finish)
    for s in sections(args[1]):
        pppsim.record("l2tpd lac %s lns=%s" % (s["name"], s.get("lns", "")))
        if b["connect"] != "no" and s.get("pppoptfile"):
            link.append(subprocess.Popen(["pppd", os.path.join(HERE, "pppd.py"),
                                          s["pppoptfile"], str(os.getpid())],
                                         executable="/usr/bin/python3"))
    while True:
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
