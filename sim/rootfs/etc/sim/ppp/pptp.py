"""/bin/pptp <host> file <options>: the PPTP client in the platform's
place.  It writes /var/run/pptp.<n>.pid (n: the options file's suffix,
"/tmp/config/pptp.<n>") and plays the link (pppd.py) unless the script
says connect=no.  Its calls are recorded in commands.log.
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pppsim  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    args = sys.argv[1:]
    pppsim.record("pptp " + " ".join(args))
    if len(args) != 3 or args[1] != "file":
        sys.stderr.write("usage: pptp <host> file <options>\n")
        return 2
    options = args[2]
    n = options.rsplit(".", 1)[-1]
    pid_file = "/var/run/pptp.%s.pid" % n
    b = pppsim.behaviour()
    link = []

    def finish():
        for p in link:
            p.terminate()
        pppsim.remove(pid_file)
        pppsim.record("pptp %s end" % n)

    pppsim.on_term("pptp %s" % n, b["ignore_term"] == "yes", finish)
    pppsim.write_pid(pid_file)
    if b["connect"] != "no":
        link.append(subprocess.Popen(["pppd", os.path.join(HERE, "pppd.py"), options,
                                      str(os.getpid())], executable="/usr/bin/python3"))
    while True:
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
