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
    back to "?ret=0" with its console line, a good one to "?ret=1",
    validated and fetched by the module over the link the firewall opens
    to the module alone.

Runs on the host on purpose: it starts sim/device itself.
usage: dsl_connections_test.py SOURCE_DIR BUILD_DIR
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
from device_driver import ADMIN_PASSWORD, Device, fail, free_port  # noqa: E402

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
import configs_peer  # noqa: E402

STATUS_ON = "31"            # the non-volatile log's sources, STATUS among them
MODULE_LOG = "/var/log/sim/dsl-module.log"
BOOT_S = 30
SLACK_S = 40                # the monitor's cycles and the module's restart, loaded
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


def eventually(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.3)
    return check()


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


def post(http, token, path):
    out = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "20",
                          "-u", "admin:" + ADMIN_PASSWORD, "-H", "Origin: http://127.0.0.1:%d" % http,
                          "-F", "csrf=" + token, "-F", "image=@" + path,
                          "http://127.0.0.1:%d/cgi/dslupload" % http],
                         capture_output=True, text=True).stdout
    m = re.search(r"^Location: (\S+)", out, re.M)
    return m.group(1) if m else out


def upload(device, work, http):
    subprocess.run(["nsenter", "-t", device.inner_pid(), "-a", "sh", "-c",
                    "mkdir -p /web/t && cat > /web/t/token.asp"],
                   input='<% write(zelGet("csrf-token")); %>', text=True, check=True)
    token = subprocess.run(["curl", "-s", "-u", "admin:" + ADMIN_PASSWORD,
                            "http://127.0.0.1:%d/t/token.asp" % http],
                           capture_output=True, text=True).stdout
    if not re.fullmatch(r"[0-9a-f]{32}", token):
        fail("no anti-forgery token: %r" % token)
    payload = bytes((i * 7 + 3) % 256 for i in range(50000))
    bad = os.path.join(work, "bad.img")
    module_image(bad, payload, good=False)
    where = post(http, token, bad)
    if not where.endswith("/config/dsl-upgrade.asp?ret=0"):
        fail("a bad image answered %r" % where)
    device.console.expect_exact("WEB: DSL UPGRADE: failed: file uploaded: Processing failed\r\n")
    good = os.path.join(work, "good.img")
    module_image(good, payload)
    where = post(http, token, good)
    if not where.endswith("/config/dsl-upgrade.asp?ret=1"):
        fail("a good image answered %r" % where)
    device.console.expect_exact("DSL: upgrade image validated.\r\n", timeout=SLACK_S)
    # the module fetches it over the internal link, which the firewall
    # opens to the module alone
    device.console.expect_exact("DSL: module upgrade in progress.\r\n", timeout=SLACK_S)


def main():
    work = tempfile.mkdtemp(prefix="lum-dsl-connections-")
    flash = os.path.join(work, "flash")
    os.mkdir(flash)
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", RECORDS)
    http = free_port()
    device = Device(SOURCE, BUILD, flash, free_port(),
                    options=["--ports", "--keep", work, "--forward", "%d:80" % http],
                    env={"LUM_SIM_NV_LOG_MASK": STATUS_ON,
                         "LUM_FACTORY_DATA": "/etc/sim/boards/sarn-rev2"})
    c = device.console
    c.expect_exact("DSL: bootloader started the DSL module\r\n", timeout=BOOT_S)
    c.expect_exact("Press return to login.", timeout=BOOT_S)
    start_dhcp_server(device)

    c.expect_exact("DSL: applying module configuration\r\n", timeout=SLACK_S)
    # in any order: the three connections come up
    wanted = {
        "ppp": re.escape("DSL: DSL-1: connection established: IP 10.64.0.2\r\n"),
        "mer": r"DSL: DSL-2: connection established: IP 10\.65\.1\.5\d\r\n",
        "bridged": re.escape("DSL: DSL-3: connection established\r\n"),
    }
    seen = set()
    while len(seen) < len(wanted):
        names = [n for n in wanted if n not in seen]
        index = c.expect([wanted[n] for n in names], timeout=2 * SLACK_S)
        seen.add(names[index])

    log = device.inside("cat", MODULE_LOG)
    writes = log.count("rx w ")
    if writes != 1:
        fail("the module got %d documents:\n%s" % (writes, log[-3000:]))
    if log.count("rx r ") < 2:
        fail("the module's document was not read again after its restart")

    # the module's end of the PPP connection answers on veth0.0
    ping = subprocess.run(["nsenter", "-t", device.inner_pid(), "-a", "ping", "-c", "2", "-W", "2",
                           "10.64.0.1"], capture_output=True, text=True)
    if ping.returncode != 0:
        fail("no answer from the module's end of the PPP connection:\n" + ping.stdout)

    if not eventually(lambda: "nameserver 10.64.0.1" in device.inside("cat", "/etc/config/resolv.conf"),
                      SLACK_S):
        fail("the PPP name server is not in the resolver file:\n" +
             device.inside("cat", "/etc/config/resolv.conf"))

    if not eventually(lambda: "veth0.f" in device.inside("ip", "-o", "link", "show", "master", "br0"),
                      SLACK_S):
        fail("veth0.f is not in the LAN bridge:\n" + device.inside("ip", "-o", "link"))

    nvlog = "/home/logs/nvlog"
    if not eventually(lambda: "STATUS: DSL: DSL-1: state up, IP: 10.64.0.2" in
                      device.inside("cat", nvlog), 60 + SLACK_S):
        fail("the status log does not list the connection:\n" + device.inside("cat", nvlog)[-2000:])

    rules = device.inside("iptables-save")
    for rule in ["-A dsl_in -s 10.255.255.253/32 -d 10.255.255.254/32 -p udp -m udp --dport 69 -j ACCEPT",
                 "-A dsl_in -s 10.255.255.253/32 -d 10.255.255.254/32 -p udp -m udp --dport 10514 -j ACCEPT",
                 "-A dsl_fwd -o veth0.c -j DROP", "-A dsl_fwd -i veth0.c -j DROP",
                 "-A dsl_post -d 10.255.255.253/32 -j SNAT --to-source 10.255.255.254"]:
        if rule not in rules:
            fail("the module's rule %r is not in the firewall:\n%s" % (rule, rules))

    upload(device, work, http)

    device.stop()
    subprocess.run(["rm", "-rf", work])
    print("\nPASS")


if __name__ == "__main__":
    try:
        main()
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("the device did not answer as expected: %s" % type(e).__name__)
