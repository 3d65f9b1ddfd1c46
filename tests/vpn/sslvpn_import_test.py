#!/usr/bin/env python3
"""The import of exported SSL VPN client profiles end to end: profiles
built byte by byte (astaro_profile.py) and posted with the real curl to
"/cgi/astaro" on the booted device; a test CA made by openssl.

usage: sslvpn_import_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import subprocess
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/vpn"))
from device import ADMIN, Device, check, curl, eventually, post, run_test  # noqa: E402
import astaro_profile  # noqa: E402


def make_pki(work):
    subprocess.run(
        ["sh", "-c",
         "set -e; cd \"$1\"; k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';"
         " openssl req -x509 $k -keyout ca.key -out ca.crt -subj '/CN=Import CA' -days 30;"
         " openssl req $k -keyout client.key -out client.csr -subj '/CN=imported.example';"
         " openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30"
         " -out client.crt", "sh", work],
        check=True, capture_output=True)
    return {name: open(os.path.join(work, name), "rb").read()
            for name in ("ca.crt", "client.crt", "client.key")}


def import_profile(dev, work, name, data):
    path = os.path.join(work, name)
    open(path, "wb").write(data)
    status, head, _ = post(dev, "/cgi/astaro", form=[("profile", "@" + path)])
    check(status == 302, "the upload of %s answered %d" % (name, status))
    m = re.search(r"Location: (\S+)", head)
    return m.group(1) if m else head


def left_in_tmp(dev):
    return dev.inside("sh", "-c", "ls /tmp | grep -E '\\.astaro$|^ud' || true").split()


def main(work):
    pki = make_pki(work)
    good = astaro_profile.profile([
        ("ca_cert", "L", pki["ca.crt"]), ("certificate", "L", pki["client.crt"]),
        ("key", "L", pki["client.key"]), ("protocol", "s", b"tcp"),
        ("server_address", "s", b"vpn.example"), ("server_port", "i", b"1443"),
        ("encryption_algorithm", "s", b"AES-128-CBC"), ("authentication_algorithm", "s", b"SHA1"),
        ("compression", "b", b"1"), ("username", "u", b"bob"), ("password", "s", b"p;w rd")])
    dev = Device(BUILD, work, web=True)
    try:
        where = import_profile(dev, work, "garbage", b"not a profile at all\n")
        check(where.endswith("/config/vpn.asp?ret=-3"), "garbage gave %s" % where)
        check(left_in_tmp(dev) == [], "garbage left %s" % left_in_tmp(dev))

        bad_cert = astaro_profile.profile([("ca_cert", "L", b"junk"), ("certificate", "L", b"junk"),
                                           ("key", "L", b"junk"), ("server_address", "s", b"x.example")])
        where = import_profile(dev, work, "bad-cert", bad_cert)
        check(where.endswith("/config/vpn.asp?ret=-1"), "unusable certificates gave %s" % where)
        check(left_in_tmp(dev) == [], "a refused import left %s" % left_in_tmp(dev))

        too_big = astaro_profile.profile([("key", "L", b"k" * 20480)])
        where = import_profile(dev, work, "too-big", too_big)
        check(where.endswith("/config/vpn.asp?ret=0"), "an oversize profile gave %s" % where)

        where = import_profile(dev, work, "good", good)
        check(where.endswith("/config/vpn.asp?ret=1"), "the profile gave %s" % where)
        check(left_in_tmp(dev) == [], "the import left %s" % left_in_tmp(dev))
        check(dev.inside("sh", "-c", "ls /tmp/ipsec 2>/dev/null").split() == [],
              "the moved set stayed in /tmp/ipsec")
        # The new store holds the profile's set.
        stored = dev.inside("cat", "/etc/config/client.crt.0").encode()
        check(stored == pki["client.crt"], "store 0 does not hold the profile's certificate")
        # The VPN restarts with it: OpenVPN runs on the written settings.
        def openvpn_on_the_profile():
            conf = dev.read("/tmp/config/vpn-conf")
            running = dev.shell("pgrep -f '^/bin/openvpn /tmp/config/vpn-conf' || true")
            return conf if "remote vpn.example 1443" in conf and running.strip() else None
        conf = eventually(openvpn_on_the_profile, what=lambda: "no OpenVPN on the imported "
                          "settings: %r" % dev.read("/tmp/config/vpn-conf"))
        for line in ("client\n", "proto tcp-client\n", "ca /etc/config/ca.crt.0\n",
                     "cert /etc/config/client.crt.0\n", "key /etc/config/client.key.0\n",
                     "auth-user-pass /tmp/ov-pass.txt\n", "comp-lzo\n", "cipher AES-128-CBC\n",
                     "keepalive 30 120\n", "dev tun\n"):
            check(line in conf, "the configuration lacks %r: %s" % (line, conf))
        check("ns-cert-type" not in conf, "an import keeps the server check")
        check(dev.inside("cat", "/tmp/ov-pass.txt") == "bob\np;w rd\n", "the credentials differ")
        mode = dev.inside("stat", "-c", "%a", "/tmp/ov-pass.txt").strip()
        check(mode == "700", "the credentials file has mode %s" % mode)
        # Only a writer may import.
        status, _, _ = curl(dev, "/cgi/astaro", user=ADMIN, form=[("profile", "@" + os.path.join(work, "good"))])
        check(status == 403, "an upload without the token answered %d" % status)
    finally:
        dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-sslvpn-import-")
