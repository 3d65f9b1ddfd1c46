#!/usr/bin/python3
"""Certificate stores in monitor on the booted device, with curl and
openssl as the peers:

  boot 1: PKCS#12 uploads to "/cgi/certs" with the password in "certpass":
          a wrong password, four that fill the stores, a fifth with no
          space, an oversize file; each answer's page and console line,
          and the stores on the flash
  boot 2: the same flash with a store enrolled by SCEP that is due: Init
          loads it (its CA links made again) and the monitor's first check
          renews it against the sscep stand-in's test CA; the new
          certificate is on the flash

usage: certs_upload_test.py SOURCE_DIR BUILD_DIR
"""

import os
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, check, post, run_test  # noqa: E402
PASSWORD = "upload-pw"


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def material(folder):
    """A root CA, a client certificate and its PKCS#12 file; a short-lived
    certificate for the renewal."""
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"),
            "-out", p("ca.crt"), "-days", "3650", "-subj", "/C=GB/O=Upload CA/CN=upload-root")
    for name, days in (("unit", 365), ("due", 5)):
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"),
                "-out", p(name + ".csr"), "-subj", "/C=GB/O=Test, Ltd/CN=%s-1" % name)
        openssl("x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
                "-set_serial", str(days + 1000), "-days", str(days), "-out", p(name + ".crt"))
    openssl("pkcs12", "-export", "-in", p("unit.crt"), "-inkey", p("unit.key"), "-certfile",
            p("ca.crt"), "-out", p("unit.p12"), "-passout", "pass:" + PASSWORD)
    open(p("big.p12"), "wb").write(b"x" * 20481)
    return p


def upload(dev, path, password):
    status, head, _ = post(dev, "/cgi/certs", form=[("certpass", password), ("cert", "@" + path)])
    check(status == 302, "the upload answered %d" % status)
    location = [l for l in head.splitlines() if l.lower().startswith("location:")]
    return location[0].split(":", 1)[1].strip() if location else ""


def console_shows(dev, text):
    try:
        dev.console.expect_exact(text)
        return True
    except Exception:
        return False


def boot_uploads(work, p):
    dev = Device(BUILD, work, web=True)
    flash = dev.flash
    check(upload(dev, p("unit.p12"), "wrong").endswith("/config/vpn-cert.asp?ret=0"),
          "a wrong password was not refused")
    check(console_shows(dev, "Certificate upload error: "), "no console line for the refusal")
    check(not os.path.exists(os.path.join(flash, "client.p12.0")), "a refused store stayed")
    for index in range(4):
        check(upload(dev, p("unit.p12"), PASSWORD).endswith("/config/vpn-cert.asp?ret=1"),
              "upload %d failed" % index)
        check(os.path.exists(os.path.join(flash, "client.p12.%d" % index)),
              "store %d is not on the flash" % index)
        check(os.stat(os.path.join(flash, "client.p12.%d" % index)).st_mode & 0o777 == 0o700,
              "store %d's file is not 0700" % index)
    check(upload(dev, p("unit.p12"), PASSWORD).endswith("?ret=0"), "a fifth store was taken")
    check(console_shows(dev, "Certificate upload error: file uploaded: no space"),
          "no 'no space' line")
    check(upload(dev, p("big.p12"), PASSWORD).endswith("?ret=0"), "an oversize file was taken")
    check(console_shows(dev, "Certificate upload error: file uploaded: Oversize file"),
          "no 'Oversize file' line")
    left = dev.inside("sh", "-c", "ls /tmp/ipsec /tmp | grep -e '^ud' -e client || true").split()
    check(not left, "the uploads left files: %s" % left)
    dev.stop()
    return flash


def boot_renewal(work, p, flash):
    for name in os.listdir(flash):
        if name.startswith(("client.", "ca.crt")):
            os.unlink(os.path.join(flash, name))
    for name in os.listdir(os.path.join(flash, "cacerts")):
        os.unlink(os.path.join(flash, "cacerts", name))
    for source, target in (("due.crt", "client.crt.0"), ("due.key", "client.key.0"),
                           ("ca.crt", "ca.crt.0")):
        subprocess.run(["cp", p(source), os.path.join(flash, target)], check=True)
    open(os.path.join(flash, "client.auxData.0"), "w").write(
        "scepServerURI http://ca.example/scep\nscepServerFingerprintType 0\n"
        "scepServerFingerprint \nscepDoRAVerification 0\nscepAltName \n"
        "renewDaysBeforeExpiry 30\ndebug 1\n")
    old = open(os.path.join(flash, "client.crt.0")).read()
    scep = os.path.join(work, "scep")
    os.makedirs(os.path.join(scep, "download"), exist_ok=True)
    subprocess.run(["cp", p("ca.crt"), os.path.join(scep, "download", "0.pem")], check=True)
    subprocess.run(["cp", p("ca.crt"), p("ca.key"), scep], check=True)
    open(os.path.join(scep, "mode"), "w").write("ok\n")
    dev = Device(BUILD, work, web=True, env={"LUM_SIM_SCEP_DIR": scep})
    check(os.path.islink(os.path.join(flash, "cacerts", "ca.crt.0")),
          "the boot did not link the store's CA")
    check(console_shows(dev, "SCEP: certificate renewal requested for subject"),
          "the check asked for no renewal")
    check(console_shows(dev, "has been renewed"), "the renewal did not end")
    new = open(os.path.join(flash, "client.crt.0")).read()
    check(new != old, "the flash holds the old certificate")
    verify = subprocess.run(["openssl", "verify", "-CAfile", p("ca.crt"),
                             os.path.join(flash, "client.crt.0")], capture_output=True, text=True)
    check(verify.returncode == 0, "the renewed certificate does not verify: %s" % verify.stdout)
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-in",
                              os.path.join(flash, "client.crt.0")], capture_output=True, text=True)
    check('CN = due-1' in subject.stdout, "the renewed subject is %r" % subject.stdout)
    log = dev.records("commands.log")
    check("sscep config: SignCertFile /etc/config/client.crt.0" in log,
          "the renewal was not signed with the store's certificate")
    dev.stop()


def main(work):
    p = material(os.path.join(work, "ca"))
    flash = boot_uploads(work, p)
    boot_renewal(work, p, flash)


if __name__ == "__main__":
    run_test(main, "lum-certs-test-")
