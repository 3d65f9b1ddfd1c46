# The SCEP enrolment client as the firmware runs it (Debian has no sscep):
#
#     sscep getca -c NAME -u URL
#     sscep enroll -f CONFIG -l CERTIFICATE
#
# It speaks to no server: the test CA lives in /etc/sim/scep/ (or
# $LUM_SIM_SCEP_DIR), which tests
# fill with openssl:
#   download/   the files "getca" drops as NAME-0, NAME-1 ... (in name order:
#               RA certificates first, then the chain, root first)
#   ca.crt, ca.key   the CA that signs an enrolment's request
#   mode        "ok" (default), "pending N" (N polls, then signed), "refuse",
#               "hang" (until killed)
#   poll-wait   seconds between polls (default: the PollInterval)
#   days        validity of a signed certificate (default 365)
#   start-delay seconds the wrapper (/bin/sscep) waits before it runs this
# "enroll" reads URL, CACertFile, EncCertFile, CertReqFile, PrivateKeyFile,
# PollInterval, SignCertFile and SignKeyFile, checks that the files named
# exist and, for a renewal, that the signing certificate and key belong
# together.  Every call and the enrolment's configuration lines are recorded
# in /var/log/sim/commands.log.
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

LOG = os.environ.get("LUM_SIM_LOG", "/var/log/sim")
CA = os.environ.get("LUM_SIM_SCEP_DIR", "/etc/sim/scep")


def record(line):
    os.makedirs(LOG, exist_ok=True)
    with open(os.path.join(LOG, "commands.log"), "a") as f:
        f.write(line + "\n")


def setting(name, default=""):
    try:
        with open(os.path.join(CA, name)) as f:
            return f.read().strip()
    except OSError:
        return default


def fail(why):
    print("sscep: " + why)
    record("sscep failed: " + why)
    sys.exit(1)


def options(args):
    found = {}
    for flag, value in zip(args[::2], args[1::2]):
        found[flag] = value
    return found


def getca(args):
    o = options(args)
    if "-c" not in o or "-u" not in o:
        fail("getca needs -c and -u")
    folder = os.path.join(CA, "download")
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for n, name in enumerate(names):
        shutil.copyfile(os.path.join(folder, name), "%s-%d" % (o["-c"], n))
    print("sscep: %d certificates from %s" % (len(names), o["-u"]))


def public_key(command):
    return subprocess.run(command, capture_output=True).stdout


def enroll(args):
    o = options(args)
    if "-f" not in o or "-l" not in o:
        fail("enroll needs -f and -l")
    config = {}
    with open(o["-f"]) as f:
        for line in f.read().splitlines():
            record("sscep config: " + line)
            key, _, value = line.partition(" ")
            config[key] = value
    for key in ("CACertFile", "EncCertFile", "CertReqFile", "PrivateKeyFile"):
        if not os.path.exists(config.get(key, "")):
            fail("no file for " + key)
    if "SignCertFile" in config or "SignKeyFile" in config:
        for key in ("SignCertFile", "SignKeyFile"):
            if not os.path.exists(config.get(key, "")):
                fail("no file for " + key)
        if public_key(["openssl", "x509", "-noout", "-pubkey", "-in", config["SignCertFile"]]) != \
                public_key(["openssl", "pkey", "-pubout", "-in", config["SignKeyFile"]]):
            fail("the signing certificate and key do not belong together")
    mode = setting("mode", "ok").split()
    mode = mode or ["ok"]
    wait = float(setting("poll-wait", config.get("PollInterval", "15")))
    if mode[0] == "refuse":
        fail("the server refused the request")
    if mode[0] == "hang":
        record("sscep hangs")
        while True:
            signal.pause()
    if mode[0] == "pending":
        for n in range(int(mode[1])):
            print("sscep: pending")
            record("sscep pending %d" % n)
            time.sleep(wait)
    result = subprocess.run(["openssl", "x509", "-req", "-in", config["CertReqFile"],
                             "-CA", os.path.join(CA, "ca.crt"), "-CAkey", os.path.join(CA, "ca.key"),
                             "-set_serial", str(secrets.randbits(62)), "-days", setting("days", "365"),
                             "-copy_extensions", "copy", "-out", o["-l"]], capture_output=True)
    if result.returncode != 0:
        fail("signing failed: " + result.stderr.decode(errors="replace").strip())
    print("sscep: certificate written")
    record("sscep issued " + o["-l"])


def main():
    record("sscep " + " ".join(sys.argv[1:]))
    if len(sys.argv) < 2:
        fail("no operation")
    operation, args = sys.argv[1], sys.argv[2:]
    if operation == "getca":
        getca(args)
    elif operation == "enroll":
        enroll(args)
    else:
        fail("unknown operation " + operation)


main()
