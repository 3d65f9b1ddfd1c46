#!/usr/bin/python3
"""The certificates and SSL VPN pages end to end, in Chromium
(tests/web/browser/certs.js, vpn.js), on the default unit with its ports:

  - a PKCS#12 file under a password, made by openssl, uploaded on the
    certificates page: the page lists it with what `openssl x509` prints of
    its certificate; a wrong password is refused; renewal days and debug
    are saved in the store's settings file;
  - the SSL VPN page makes the client of Debian's OpenVPN as the server in
    "wan" (its own PID namespace): OpenVPN starts on the page's settings
    with the uploaded store's certificate and key, the server accepts the
    client, and the page shows it connected with its uptime; a profile the
    import cannot read comes back with its outcome;
  - a SCEP enrolment started on the certificates page reaches the test CA
    (the sscep stand-in's record) and its certificate is listed;
  - a guest sees both pages read-only, and a guest's post changes nothing.

usage: vpn_pages_test.py SOURCE_DIR BUILD_DIR
"""

import calendar
import json
import os
import subprocess
import sys
import time

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import ADMIN_PASSWORD, Device, browser, check, eventually, login, run_test  # noqa: E402
from device import set_guest_password  # noqa: E402

SHOTS = os.path.join(BUILD, "web-screenshots", "wan-vpn")
PEER_DIR = "/run/sim/peers/ovpn-page"
SCEP_DIR = "/etc/sim/scep"
P12_PASSWORD = "p12 pw;1"
CLIENT = "page-client.example"
GUEST_PASSWORD = "guest-vpn-1"


def openssl(work, *args):
    subprocess.run(["openssl"] + list(args), cwd=work, check=True, capture_output=True)


def make_pki(work):
    """A test CA, the server's certificate (a server's, for the client's
    check) and the client's, with the client's set as a PKCS#12 file."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    open(os.path.join(work, "server.ext"), "w").write(
        "nsCertType=server\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n")
    open(os.path.join(work, "client.ext"), "w").write(
        "extendedKeyUsage=clientAuth\nkeyUsage=digitalSignature\n")
    openssl(work, "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt",
            "-subj", "/C=GB/O=Page Test/CN=Page VPN CA", "-days", "30")
    for name, common in (("server", "vpn-server"), ("client", CLIENT)):
        openssl(work, "req", *key, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/C=GB/O=Page Test/CN=" + common)
        openssl(work, "x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "30", "-extfile", name + ".ext", "-out", name + ".crt")
    openssl(work, "pkcs12", "-export", "-in", "client.crt", "-inkey", "client.key",
            "-certfile", "ca.crt", "-out", "client.p12", "-passout", "pass:" + P12_PASSWORD)


def printed(work, cert, option):
    """What `openssl x509 -noout -OPTION` prints, after its "name="."""
    out = subprocess.run(["openssl", "x509", "-noout", "-" + option, "-in", cert], cwd=work,
                         check=True, capture_output=True, text=True).stdout.strip()
    return out.split("=", 1)[1]


def as_ctime(date):
    """An openssl date ("Jan  1 00:00:00 2024 GMT") as the page writes it,
    the C library's ctime text in the device's time zone (UTC)."""
    return time.strftime("%a %b %e %H:%M:%S %Y",
                         time.gmtime(calendar.timegm(time.strptime(date, "%b %d %H:%M:%S %Y GMT"))))


def fields_of(work, cert):
    return json.dumps({
        "common": CLIENT,
        "subject": printed(work, cert, "subject"),
        "issuer": printed(work, cert, "issuer"),
        "start": as_ctime(printed(work, cert, "startdate")),
        "end": as_ctime(printed(work, cert, "enddate")),
    })


def held(dev, path):
    """The device has the file, and it is not empty."""
    return dev.run("test", "-s", path).returncode == 0


def start_server(dev, work):
    """Debian's OpenVPN in "wan", the far end of eth1."""
    dev.checked("ip", "addr", "add", "192.0.2.1/24", "dev", "eth1")
    dev.checked("ip", "-n", "wan", "addr", "add", "192.0.2.2/24", "dev", "wan0")
    dev.checked("mkdir", "-p", PEER_DIR)
    dev.put(PEER_DIR + "/server.conf",
            "dev tun\nproto udp\nlocal 192.0.2.2\nport 1194\nserver 10.8.0.0 255.255.255.0\n"
            "topology subnet\nca %s/ca.crt\ncert %s/server.crt\nkey %s/server.key\ndh none\n"
            "keepalive 10 60\ndata-ciphers AES-256-GCM:AES-128-GCM:AES-256-CBC\nverb 3\n"
            % (work, work, work))
    dev.checked("sh", "-c", "ip netns exec wan /usr/bin/unshare --pid --fork --mount-proc "
                "--kill-child /usr/sbin/openvpn --config %s/server.conf </dev/null "
                ">%s/log 2>&1 &" % (PEER_DIR, PEER_DIR))
    dev.wait_for("Initialization Sequence Completed", PEER_DIR + "/log")


def scep_ca(dev, work):
    """The test CA that the sscep stand-in answers for: its CA certificate
    is what getca hands out, and it signs the request."""
    dev.checked("mkdir", "-p", SCEP_DIR + "/download")
    dev.checked("cp", os.path.join(work, "ca.crt"), SCEP_DIR + "/download/0.pem")
    dev.checked("cp", os.path.join(work, "ca.crt"), SCEP_DIR + "/ca.crt")
    dev.checked("cp", os.path.join(work, "ca.key"), SCEP_DIR + "/ca.key")
    dev.put(SCEP_DIR + "/mode", "ok\n")
    dev.put(SCEP_DIR + "/poll-wait", "0.05\n")
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", "ca.crt"],
                         cwd=work, check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    make_pki(work)
    p12 = os.path.join(work, "client.p12")
    with Device(BUILD, work, ports=True, web=True) as dev:
        # the certificate, as openssl prints it
        browser(dev, "certs.js", SHOTS, "upload", p12, P12_PASSWORD,
                fields_of(work, os.path.join(work, "client.crt")))
        check(held(dev, "/etc/config/client.p12.0"), "the store holds no PKCS#12 file")
        browser(dev, "certs.js", SHOTS, "wrong", p12)
        browser(dev, "certs.js", SHOTS, "edit")
        settings = dev.read("/etc/config/client.auxData.0")
        check("renewDaysBeforeExpiry 30\n" in settings and "debug 1\n" in settings,
              "the store's settings:\n" + settings)

        # the client, from the page's settings, against the server peer
        start_server(dev, work)
        browser(dev, "vpn.js", SHOTS, "settings", "192.0.2.2", CLIENT)
        conf = dev.wait_for("remote 192.0.2.2 1194", "/tmp/config/vpn-conf")
        for line in ("client\n", "proto udp\n", "dev tun\n", "ns-cert-type server\n",
                     "cert /etc/config/client.crt.0\n", "key /etc/config/client.key.0\n",
                     "keepalive 10 60\n", "cipher AES-256-CBC\n"):
            check(line in conf, "the client's configuration lacks %r:\n%s" % (line, conf))
        eventually(lambda: dev.shell("pgrep -f '^/bin/openvpn /tmp/config/vpn-conf' || true").strip(),
                   what="OpenVPN does not run on the page's settings")
        dev.wait_for(CLIENT, PEER_DIR + "/log")
        browser(dev, "vpn.js", SHOTS, "connected")
        garbage = os.path.join(work, "garbage.profile")
        open(garbage, "wb").write(b"not a profile at all\n")
        browser(dev, "vpn.js", SHOTS, "profile", garbage)

        # an enrolment from the page reaches the test CA
        fingerprint = scep_ca(dev, work)
        browser(dev, "certs.js", SHOTS, "enrol", "http://scep.example/cgi-bin/pkiclient.exe",
                fingerprint, "enrolled.example")
        record = dev.records("commands.log")
        check("sscep enroll" in record and "sscep config: URL http://scep.example/cgi-bin/pkiclient.exe"
              in record, "the enrolment did not reach the CA:\n" + record[-3000:])
        check(dev.run("openssl", "verify", "-CAfile", os.path.join(work, "ca.crt"),
                      "/etc/config/client.crt.1").returncode == 0,
              "the enrolled certificate is not the test CA's")

        # guests read only
        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        browser(dev, "certs.js", SHOTS, "guest", GUEST_PASSWORD)
        browser(dev, "vpn.js", SHOTS, "guest", GUEST_PASSWORD)
        check(held(dev, "/etc/config/client.p12.0"), "a guest's post deleted the certificate")


run_test(main, "lum-vpn-pages-")
