"""The peers of the network pages' tests, in the device's namespaces "lan"
(its far end lan0 of eth0) and "wan" (wan0 of eth1): their addresses,
servers that answer each client with the address they see it from, and
the client that asks them.  Each peer runs by its Debian path in a PID
namespace of its own, its files under /run/sim/peers/NAME."""

import json
import os
import re
import subprocess

from device import browser, eventually

LAN_HOST = "10.10.10.2"        # lan0
UNIT_LAN = "10.10.10.10"       # eth0 as the store has it at first
WAN_HOST = "192.0.2.2"         # wan0
UNIT_WAN = "192.0.2.1"         # eth1, set in the store before the boot
PREFIX = "24"
WHO_PORT = 80                  # the peers' "who am I talking to" servers
PROBE_S = "5"                  # one connection attempt of the client
PEERS = "/run/sim/peers/"


def address_peer(dev, ns, device, address, gateway=None, network=None):
    """The namespace's end of a port with its address, and its way back
    (a default gateway, or a route to `network` only)."""
    dev.checked("ip", "-n", ns, "addr", "add", "%s/%s" % (address, PREFIX), "dev", device)
    if gateway:
        dev.checked("ip", "-n", ns, "route", "add", network or "default", "via", gateway)


def start_peer(dev, work, name, ns, *command):
    """COMMAND in the namespace, by its Debian path, in its own PID
    namespace; its output in WORK/NAME.out.  Answers the Spawned."""
    dev.checked("mkdir", "-p", PEERS + name)
    out = open(os.path.join(work, name + ".out"), "w")
    return dev.spawn("ip", "netns", "exec", ns, "/usr/bin/unshare", "--pid", "--fork",
                     "--mount-proc", "--kill-child", *command, stdout=out,
                     stderr=subprocess.STDOUT)


def listening(dev, ns, port):
    return "LISTEN" in dev.inside("ip", "netns", "exec", ns, "ss", "-Hltn",
                                  "sport = :%d" % port)


def start_who(dev, work, ns):
    """A TCP server on the namespace's port WHO_PORT that writes the
    client's address as it sees it, and closes."""
    proc = start_peer(dev, work, "who-" + ns, ns, "/usr/bin/socat",
                      "TCP-LISTEN:%d,fork,reuseaddr" % WHO_PORT,
                      "SYSTEM:echo $SOCAT_PEERADDR")
    eventually(lambda: listening(dev, ns, WHO_PORT),
               what="the server in %s did not listen" % ns)
    return proc


def who(dev, ns, address, port=WHO_PORT):
    """What a client in the namespace hears from address:port: the address
    the server saw it from, or "" when no connection is made."""
    r = dev.run("ip", "netns", "exec", ns, "/usr/bin/socat", "-T" + PROBE_S, "-",
                "TCP:%s:%d,connect-timeout=%s" % (address, port, PROBE_S), input="")
    return r.stdout.strip()


def answers(dev, ns, address, port, wanted):
    """Until the client in the namespace hears `wanted` ("" for: nothing
    comes through) from address:port."""
    eventually(lambda: who(dev, ns, address, port) == wanted,
               what=lambda: "%s reaching %s:%d hears %r, not %r" % (
                   ns, address, port, who(dev, ns, address, port), wanted))


def web_status(dev, ns, address):
    """The unit's web port as a browser in the namespace finds it: the
    status of the status page ("401" without a login), "000" when it is
    out of reach."""
    return dev.inside("ip", "netns", "exec", ns, "/usr/bin/curl", "-s", "-o", "/dev/null",
                      "-w", "%{http_code}", "--max-time", PROBE_S,
                      "http://%s/status/index.asp" % address).strip()


def rules(dev):
    """The kernel's rules as Debian's iptables-save prints them, without
    its comment lines and the chains' packet counters."""
    lines = dev.checked("/usr/sbin/iptables-save").splitlines()
    return "\n".join(re.sub(r" \[\d+:\d+\]$", "", line) for line in lines
                     if not line.startswith("#"))


def browser_files(build, work, guest_password):
    """The screenshots' folder and the settings file of network.js (the
    guest's password, readable by root only)."""
    shots = os.path.join(build, "web-screenshots/network")
    os.makedirs(shots, exist_ok=True)
    settings = os.path.join(work, "settings.json")
    with open(os.open(settings, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        json.dump({"guest": guest_password}, f)
    return shots, settings


def steps(dev, shots, settings, *modes, arg=None):
    """tests/web/browser/network.js, one mode after the other."""
    for mode in modes:
        browser(dev, "network.js", shots, mode, settings, *([arg] if arg else []))


def check_rule(dev, parts, present=True):
    """A rule holding all of `parts` is (or is no longer) in the kernel."""
    def holds():
        return any(all(p in line for p in parts) for line in rules(dev).splitlines()) == present
    eventually(holds, what=lambda: "iptables-save %s %r:\n%s" % (
        "lacks" if present else "still has", parts, rules(dev)))
