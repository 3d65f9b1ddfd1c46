#!/usr/bin/python3
"""DSL connections end to end: boots monitor on a simulated Sarn Rev2 unit
(sim/device --boot --ports) whose flash, written by the store's python3
peer, holds three connections, and watches the console, the resolver
file, the status log and the simulated module in "dslmod":

  - PPPoE on 8/35: the manager sends its document once (the module's own
    differs), the module applies it and restarts, the next read compares
    equal; "ppp_0_8_35_1" up gives "DSL: DSL-1: connection established:
    IP 10.64.0.2" on veth0.0, the module's end (10.64.0.1) answers pings,
    its name server is in the resolver file, the status log lists it;
  - MER on 0/100 by DHCP: Debian's dnsmasq in "dslmod" (its own PID
    namespace) leases veth0.1 an address;
  - bridged on 0/101: connected at once, veth0.f in the LAN bridge;
  - a module image posted with curl -F to "/cgi/dslupload": a bad one
    back to "?ret=0" with its console line, a good one to "?ret=1" (the
    firmware page shows each outcome),
    validated and fetched by the module over the link the firewall opens
    to the module alone.

Runs on the host on purpose: it starts sim/device itself.
usage: dsl_connections_test.py SOURCE_DIR BUILD_DIR
"""

import hashlib
import os
import re
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/wan"))
import configs_peer  # noqa: E402
from device import PATIENCE_S, curl, eventually, fail, flash_folder, post, run_test  # noqa: E402
from dsl_unit import MODULE_LOG, NV_LOG, boot  # noqa: E402

STATUS_LOG_S = 60           # the status log's period in the records below
DHCP_DIR = "/run/sim/peers/dsl-dhcp"

RECORDS = [
    "config-control=ver=1",
    "sys-nv=e=1;r=50;i=1",   # a status log every minute
    "dsl-conn-count=3",
    "dsl-conn-0-params=z=1;l=DSL-1;p=8;c=35;s=0;a=0;b=0;d=0;q=0;x=0;t=1;e=0;u=0",
    "dsl-conn-0-ppp-user=user@isp",
    "dsl-conn-0-ppp-pass=secret",
    "dsl-conn-1-params=z=1;l=DSL-2;p=0;c=100;s=0;a=0;b=0;d=0;q=0;x=1;t=2;e=0;u=0",
    "dsl-conn-1-ip-conf=a=0;m=1;i=0.0.0.0;s=0.0.0.0;g=0.0.0.0;d=1",
    "dsl-conn-2-params=z=1;l=DSL-3;p=0;c=101;s=0;a=0;b=0;d=0;q=0;x=2;t=4;e=0;u=0",
]


def start_dhcp_server(device):
    """dnsmasq on the module's end of veth0.1, by its Debian path, in a PID
    namespace of its own inside "dslmod"."""
    device.inside("mkdir", "-p", DHCP_DIR)
    device.inside("ip", "-n", "dslmod", "addr", "replace", "10.65.1.1/24", "dev", "veth0.1")
    device.inside("sh", "-c",
                  "ip netns exec dslmod /usr/bin/unshare --pid --fork --mount-proc --kill-child "
                  "/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 "
                  "--interface=veth0.1 --bind-interfaces --dhcp-range=10.65.1.50,10.65.1.60,"
                  "255.255.255.0,1h --dhcp-option=3,10.65.1.1 --dhcp-leasefile=%s/leases "
                  "--pid-file=%s/pid </dev/null >%s/output 2>&1 &" % (DHCP_DIR, DHCP_DIR, DHCP_DIR))


def module_image(path, payload, good=True):
    header = bytes([0x55, 0xDE, 0xAD, 0xBE, 0xEF, 0xAA if good else 0xAB]) + bytes(range(106))
    with open(path, "wb") as f:
        f.write(header + hashlib.md5(header + payload).digest() + payload)


def post_image(device, path):
    """Where the upload of the image leads."""
    _, head, _ = post(device, "/cgi/dslupload", form=[("image", "@" + path)])
    m = re.search(r"^Location: (\S+)", head, re.M)
    return m.group(1) if m else head


def outcome(device, where):
    """The outcome line of the page that the upload leads to."""
    status, _, body = curl(device, where[where.index("/config/"):])
    m = re.search(r'<p id="outcome" class="(ok|fail)">', body)
    if status != 200 or not m:
        fail("%s answered %d without its outcome:\n%s" % (where, status, body[-1500:]))
    return m.group(1)


def upload(device, work):
    payload = bytes((i * 7 + 3) % 256 for i in range(50000))
    bad = os.path.join(work, "bad.img")
    module_image(bad, payload, good=False)
    where = post_image(device, bad)
    if not where.endswith("/config/dsl-upgrade.asp?ret=0"):
        fail("a bad image answered %r" % where)
    device.console.expect_exact("WEB: DSL UPGRADE: failed: file uploaded: Processing failed\r\n")
    if outcome(device, where) != "fail":
        fail("the page shows the refused image installed")
    good = os.path.join(work, "good.img")
    module_image(good, payload)
    where = post_image(device, good)
    if not where.endswith("/config/dsl-upgrade.asp?ret=1"):
        fail("a good image answered %r" % where)
    device.console.expect_exact("DSL: upgrade image validated.\r\n")
    if outcome(device, where) != "ok":
        fail("the page shows the validated image refused")
    # the module fetches it over the internal link, which the firewall
    # opens to the module alone
    device.console.expect_exact("DSL: module upgrade in progress.\r\n")


def main(work):
    configs_peer.encode(os.path.join(flash_folder(work), "zel.0"), "compressed", RECORDS)
    device = boot(BUILD, work, forward=[80])
    c = device.console
    start_dhcp_server(device)

    c.expect_exact("DSL: applying module configuration\r\n")
    # in any order: the three connections come up
    wanted = {
        "ppp": re.escape("DSL: DSL-1: connection established: IP 10.64.0.2\r\n"),
        "mer": r"DSL: DSL-2: connection established: IP 10\.65\.1\.5\d\r\n",
        "bridged": re.escape("DSL: DSL-3: connection established\r\n"),
    }
    seen = set()
    while len(seen) < len(wanted):
        names = [n for n in wanted if n not in seen]
        index = c.expect([wanted[n] for n in names])
        seen.add(names[index])

    log = device.inside("cat", MODULE_LOG)
    writes = log.count("rx w ")
    if writes != 1:
        fail("the module got %d documents:\n%s" % (writes, log[-3000:]))
    if log.count("rx r ") < 2:
        fail("the module's document was not read again after its restart")

    # the module's end of the PPP connection answers on veth0.0
    eventually(lambda: device.run("ping", "-c", "1", "-W", "5", "10.64.0.1").returncode == 0,
               what="no answer from the module's end of the PPP connection")

    eventually(lambda: "nameserver 10.64.0.1" in device.read("/etc/config/resolv.conf"),
               what=lambda: "the PPP name server is not in the resolver file:\n" +
               device.read("/etc/config/resolv.conf"))

    eventually(lambda: "veth0.f" in device.inside("ip", "-o", "link", "show", "master", "br0"),
               what=lambda: "veth0.f is not in the LAN bridge:\n" +
               device.inside("ip", "-o", "link"))

    eventually(lambda: "STATUS: DSL: DSL-1: state up, IP: 10.64.0.2" in device.read(NV_LOG),
               STATUS_LOG_S + PATIENCE_S,
               what=lambda: "the status log does not list the connection:\n" +
               device.read(NV_LOG)[-2000:])

    rules = device.inside("iptables-save")
    for rule in ["-A dsl_in -s 10.255.255.253/32 -d 10.255.255.254/32 -p udp -m udp --dport 69 -j ACCEPT",
                 "-A dsl_in -s 10.255.255.253/32 -d 10.255.255.254/32 -p udp -m udp --dport 10514 -j ACCEPT",
                 "-A dsl_fwd -o veth0.c -j DROP", "-A dsl_fwd -i veth0.c -j DROP",
                 "-A dsl_post -d 10.255.255.253/32 -j SNAT --to-source 10.255.255.254"]:
        if rule not in rules:
            fail("the module's rule %r is not in the firewall:\n%s" % (rule, rules))

    upload(device, work)
    device.stop()


if __name__ == "__main__":
    run_test(main, "lum-dsl-connections-")
