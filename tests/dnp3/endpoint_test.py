#!/usr/bin/python3
"""The DNP3 endpoint and the digital I/O end to end: boots monitor on the
simulated device (sim/device --boot) as a unit with digital I/O, over a
flash whose store holds DNP3 mode 1 and a persistent master (written with
the store's python peer), and drives it with the python master
(tests/dnp3/master.py) inside the device while lo is captured
(tests/dnp3/lo_capture.py) for tshark to decode.

  tavic-dio, mode 1: reset; class 0 = self test 1, the temperature, the
      two inputs, the two outputs; class 1 after the start; an input
      closed through /run/sim/gpio-inputs arrives unsolicited and is
      confirmed; SELECT and OPERATE latch output 1, which the GPIO thread
      drives (/run/sim/gpio-outputs, board.log); a time write is recorded;
      a master on the host reaches it through the TCP forward; the
      capture decodes in tshark without malformed packets or errors
  tavic-dio, mode 2: the outstation connects out to the persistent
      master's listener with the event
  tavic-rev1-dio: the self test fails, so binary input 0 is 0

Runs on the host on purpose: it starts sim/device itself.
usage: endpoint_test.py SOURCE_DIR BUILD_DIR
"""

import json
import os
import signal
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import PATIENCE_S, Device, eventually, fail, flash_folder, run_test  # noqa: E402

MASTER = os.path.join(SOURCE, "tests/dnp3/master.py")
LO_CAPTURE = os.path.join(SOURCE, "tests/dnp3/lo_capture.py")
CAPTURE = "/tmp/dnp3.pcap"
TIME_MS = 1767225600250      # 2026-01-01 00:00:00.250 UTC
UNSOLICITED_S = PATIENCE_S   # how long the master waits for an unsolicited response


def write_flash(flash, mode):
    pairs = ["config-control=ver=1",
             "dnp3-os-config=m=%d;d=10;e=1;p=20000;t=30;c=30;r=3;n=1;u=1" % mode,
             "dnp3-os-mast-0=e=1;i=127.0.0.1;p=20100;d=1;u=1",
             "gpio-input-0=l=Door;e=1;d=0;t=0;s=0;x=3;y=0",
             "gpio-input-1=l=Pump;e=1;d=0;t=0;s=0;x=3;y=0",
             "gpio-output-0=l=Siren;e=1;d=0;t=0;s=0;x=0;y=0",
             "gpio-output-1=l=Lamp;e=1;d=0;t=0;s=0;x=0;y=0",
             # the DNP3 access on every interface class (the page sets these)
             "fw-srvacs-DNP3=0=1;1=1;2=1;3=1;4=1;"]
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", pairs)


def boot(work, board, mode, forward=()):
    name = "%s-%d" % (board, mode)
    write_flash(flash_folder(work, name), mode)
    d = Device(BUILD, work, board=board, forward=forward, name=name)
    d.wait_for_boot()
    return d


def results(text):
    out = []
    for line in text.splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            fail("not a master line: %r" % line)
    for r in out:
        if "error" in r:
            fail("master: %s\n%s" % (r, text))
    return out


def objects(result):
    return [tuple(o) for o in result.get("objects", [])]


def mode_one(work):
    d = boot(work, "tavic-dio", 1, forward=[20000])
    # The daemon sets the loopback interface up once as it starts (its
    # addresses flushed, the alias, the MTU): a capture on lo begun before
    # that stops with it.  The capture starts after, and before any master.
    d.wait_for("ifconfig lo mtu", "/var/log/sim/spawner.log")
    cap = d.spawn("/usr/bin/python3", LO_CAPTURE, "20000", CAPTURE, stdout=subprocess.PIPE,
                  text=True)
    if cap.stdout.readline() != "capturing\n":
        fail("lo is not captured")
    closed = "event:1:1:%d" % UNSOLICITED_S      # binary input 1 is input 0
    steps = ["reset", "class0", "class1", "confirm", "link:1", closed,
             "select:1:3", "operate:1:3", "time:%d" % TIME_MS, "class0"]
    m = d.spawn("/usr/bin/python3", MASTER, "127.0.0.1", "20000", *steps,
                stdout=subprocess.PIPE, text=True)
    lines = []
    for line in m.stdout:
        lines.append(line)
        if '"step": "link:1"' in line:
            # input 0 closes, as a person would drive it
            d.inside("sh", "-c", "echo 1 > /run/sim/gpio-inputs")
    m.wait()
    got = results("".join(lines))
    by_step = {}
    for r in got:
        by_step.setdefault(r.get("step"), r)
    class0 = objects(by_step["class0"])
    for want in [(1, 2, 0, 1), (1, 2, 1, 0), (1, 2, 2, 0), (10, 2, 0, 0), (10, 2, 1, 0)]:
        if want not in class0:
            fail("class 0 lacks %s: %s" % (want, class0))
    if not any(o[0] == 30 and o[2] == 0 for o in class0):
        fail("no temperature in class 0: %s" % class0)
    # the start's events (both inputs open) may come first: passed over
    if by_step[closed].get("function") != 130:
        fail("no unsolicited response with input 0 closed: %s" % by_step[closed])
    last = objects(got[-1])
    if (1, 2, 1, 1) not in last or (10, 2, 1, 1) not in last:
        fail("the last class 0 shows neither the input nor the output: %s" % last)
    d.wait_for("00000002", "/run/sim/gpio-outputs")
    board_log = d.records("board.log")
    if "/dev/zelgpio outputs 00000002" not in board_log:
        fail("board.log lacks the output mask:\n" + board_log[-2000:])
    records = d.records("platform.log")
    if "%d.%d" % (TIME_MS // 1000, TIME_MS % 1000) not in records:
        found = [f for f in os.listdir(d.log)]
        texts = "".join(open(os.path.join(d.log, f), errors="replace").read()
                        for f in found if os.path.isfile(os.path.join(d.log, f)))
        if "%d.%d" % (TIME_MS // 1000, TIME_MS % 1000) not in texts:
            fail("the time write is not recorded (%s)" % found)
    # the firewall's rule set opens the DNP3 port (TCP and UDP)
    def opened(proto):
        return any("-p %s" % proto in r and "--dport 20000" in r and "ACCEPT" in r
                   for r in d.inside("iptables-save").splitlines())
    eventually(lambda: opened("tcp") and opened("udp"),
               what=lambda: "no TCP and UDP rules for the DNP3 port:\n" + d.inside("iptables-save"))
    # a master on the host, through the forward
    host = subprocess.run(["/usr/bin/python3", MASTER, "127.0.0.1", str(d.port(20000)), "reset",
                           "class0"], capture_output=True, text=True, timeout=PATIENCE_S).stdout
    if (1, 2, 0, 1) not in objects(results(host)[-1]):
        fail("the host's master: %s" % host)
    # the capture
    cap.send_signal(signal.SIGINT)
    cap.wait(timeout=PATIENCE_S)
    decoded = d.checked("tshark", "-r", CAPTURE, "-d", "tcp.port==20000,dnp3", "-Y", "dnp3",
                       "-T", "fields", "-e", "dnp3.al.func", "-e", "_ws.malformed",
                       "-e", "_ws.expert.severity")
    rows = [r for r in decoded.splitlines() if r.strip()]
    functions = {int(f) for r in rows for f in r.split("\t")[0].split(",") if f}
    # what the steps sent and got: read, write, select, operate, confirm,
    # response, unsolicited response
    if not {1, 2, 3, 4, 0, 129, 130} <= functions:
        fail("tshark does not decode every step's fragment (%s):\n%s" % (sorted(functions), decoded))
    for r in rows:
        fields = r.split("\t")
        if len(fields) > 1 and fields[1]:
            fail("malformed: " + r)
    errors = d.checked("tshark", "-r", CAPTURE, "-d", "tcp.port==20000,dnp3", "-Y",
                       "_ws.malformed || _ws.expert.severity >= 8388608 || dnp3.hdr.CRC.incorrect"
                       " || dnp3.data_chunk.CRC.incorrect")
    if errors.strip():
        fail("tshark reports errors:\n" + errors)
    d.stop()


def mode_two(work):
    d = boot(work, "tavic-dio", 2)
    m = d.spawn("/usr/bin/python3", MASTER, "--listen", "127.0.0.1", "20100",
                "unsol:%d" % UNSOLICITED_S, stdout=subprocess.PIPE, text=True)
    first = m.stdout.readline()
    if "listening" not in first:
        fail("the listener: " + first)
    accepted = m.stdout.readline()
    if '"accepted": true' not in accepted:
        fail("the outstation did not connect out: " + accepted)
    d.shell("echo 2 > /run/sim/gpio-inputs")
    out = first + accepted + m.stdout.read()
    m.wait()
    got = results(out)
    if not any(r.get("function") == 130 for r in got):
        fail("no unsolicited response on the connection out:\n" + out)
    d.stop()


def self_test_fails(work):
    d = boot(work, "tavic-rev1-dio", 1)
    out = d.inside("/usr/bin/python3", MASTER, "127.0.0.1", "20000", "reset", "class0")
    if (1, 2, 0, 0) not in objects(results(out)[-1]):
        fail("binary input 0 on a failing self test: " + out)
    d.stop()


def main(work):
    mode_one(work)
    mode_two(work)
    self_test_fails(work)


if __name__ == "__main__":
    run_test(main, "lum-dnp3-test-")
