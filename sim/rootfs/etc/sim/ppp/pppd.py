"""The PPP link of a tunnel, played in pppd's place: argv is the options
file and the pid of the program whose link it is (pptp, l2tpd); the link
ends with that program.

It makes the tun device "ppp<unit>" (held open, so it runs while the link
lives and goes with it), addresses it 10.20.<unit>.2 with the peer
10.20.<unit>.1, writes /var/run/ppp<unit>.pid and runs the options'
ip-up-script as pppd does: device, tty, speed, local and remote address as its
arguments, the peer's name servers in DNS1 and DNS2.
"""
import fcntl
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pppsim  # noqa: E402

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def main():
    options_path, owner = sys.argv[1], int(sys.argv[2])
    b = pppsim.behaviour()
    options = pppsim.read_options(options_path)
    unit = int(options.get("unit", "0"))
    device = "ppp%d" % unit
    pid_file = "/var/run/%s.pid" % device
    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", device.encode(), IFF_TUN | IFF_NO_PI))
    local, remote = "10.20.%d.2" % unit, "10.20.%d.1" % unit

    # The record comes before the pid file goes: a caller that finds no pid
    # file then also finds the end recorded.
    def finish():
        pppsim.record("pppd %d end" % unit)
        pppsim.remove(pid_file)

    pppsim.on_term("pppd %d" % unit, b["ignore_term"] == "yes", finish)
    pppsim.write_pid(pid_file)
    subprocess.run(["ip", "addr", "add", local, "peer", remote, "dev", device])
    subprocess.run(["ip", "link", "set", device, "up"])
    pppsim.record("pppd %d up %s" % (unit, options_path))
    env = dict(os.environ)
    env.pop("DNS1", None)
    env.pop("DNS2", None)
    if b["dns"] != "none":
        servers = b["dns"].split(",")
        for i, server in enumerate(servers[:2]):
            env["DNS%d" % (i + 1)] = server
    script = options.get("ip-up-script", "")
    if script:
        subprocess.run(["/bin/sh", script, device, "/dev/pts/0", "115200", local, remote, ""],
                       env=env)
    drop = float(b["drop_after"]) if b["drop_after"] else None
    started = time.monotonic()
    while os.getppid() == owner:
        if drop is not None and time.monotonic() - started >= drop:
            pppsim.record("pppd %d drop" % unit)
            break
        time.sleep(0.1)
    finish()


if __name__ == "__main__":
    main()
