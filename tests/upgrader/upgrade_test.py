#!/usr/bin/python3
"""A firmware upgrade end to end: boots monitor on the simulated device
(sim/device --boot) with a pseudo-terminal as its console, a flash folder
(--state), its records kept (--log) and a firmware partition file
(LUM_SIM_MTD1), then starts "/bin/upgrader <image> &" through the device's
spawner as the daemon's upgrade service does, and sees:

  - the console's "killing tasks", after which monitor, the spawner, the
    log keeper and the log receiver are gone;
  - "starting reprogramming", the rows of marks and the completion line;
  - the device boot again with the same flash;
  - the partition file hold the payload byte for byte, the rest of the
    last block erased and the bytes beyond it as they were;
  - the records: the signals carried out in the device, the LEDs
    alternating block by block and both in mode 3 at the end, one erase
    and one write per block, three watchdog feeds per block.

The image comes from make_image.py and is checked against md5sum.
Runs on the host on purpose: it starts sim/device itself.
usage: upgrade_test.py SOURCE_DIR BUILD_DIR
"""

import os
import random
import re
import select
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/upgrader"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import make_image  # noqa: E402
from device import PATIENCE_S, Device, fail, flash_folder, monitor, run_test  # noqa: E402

MONITOR = monitor(BUILD)
BLOCK = 65536
PARTITION = 32 * BLOCK
PAYLOAD = 15 * BLOCK + 1234        # 16 blocks, the last one short
BLOCKS = (PAYLOAD + BLOCK - 1) // BLOCK
GPIO_DATA = "e608"
GPIO_MODE = "e600"

# What the spawner of the device is asked, as the daemon's launcher asks it.
SPAWNER_CLIENT = r'''
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/tmp/proc-skt")
s.sendall(struct.pack("<BBI", ord("s"), 0, 1) + sys.argv[1].encode().ljust(256, b"\0"))
while True:
    r = b""
    while len(r) < 262:
        d = s.recv(262 - len(r))
        if not d:
            sys.exit(2)
        r += d
    op, _, request, a, b = struct.unpack_from("<BBIIi", r)
    if chr(op) == "r" and request == 1:
        print("ended", a, b)
        break
'''


def children(pid):
    """Every descendant of a host process."""
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                out += [int(p) for p in f.read().split()]
    except OSError:
        return []
    return out + [d for c in out for d in children(c)]


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[0].decode()
    except OSError:
        return ""


def leds(value):
    """The status and signal LEDs' modes from the GPIO data register."""
    def mode(first, second):
        f, s = (value >> first) & 1, (value >> second) & 1
        return "?" if f and s else "3" if f else "2" if s else "0"
    return mode(14, 15) + "/" + mode(6, 7)


def check_board_log(log):
    """One LED change, one erase and one write per block, in order; both
    LEDs in mode 3 once the partition is closed."""
    lines = open(os.path.join(log, "board.log")).read().splitlines()
    start = next((i for i, l in enumerate(lines) if " mtd1 unlock " in l), None)
    if start is None:
        fail("board.log has no unlock of the partition")
    if not lines[start].endswith("mtd1 unlock 0 +%#x" % (BLOCKS * BLOCK)):
        fail("the unlock is not the rounded payload: " + lines[start])
    events, state = [], None
    for line in lines[start + 1:]:
        m = re.search(r"register (\w+) = (\w+)", line)
        if m and m.group(1) == GPIO_DATA:
            state = leds(int(m.group(2), 16))
            continue
        if m and m.group(1) == GPIO_MODE:
            break   # the next boot's board set-up
        if state is not None:
            events.append("leds " + state)
            state = None
        m = re.search(r"mtd1 (erase|write|closed)(.*)", line)
        if m:
            events.append((m.group(1) + m.group(2)).strip())
    if state is not None:
        events.append("leds " + state)
    expected = []
    for b in range(BLOCKS):
        expected.append("leds " + ("3/2" if b % 2 == 0 else "2/3"))
        expected.append("erase %s +0x10000" % (hex(b * BLOCK) if b else "0"))
        length = min(BLOCK, PAYLOAD - b * BLOCK)
        expected.append("write %s +%#x" % (hex(b * BLOCK) if b else "0", length))
    expected += ["closed", "leds 3/3"]
    if events != expected:
        fail("board.log shows %r, not %r" % (events, expected))


def check_feeds(log):
    """The upgrader opened the watchdog and fed it three times a block."""
    text = open(os.path.join(log, "devices.log")).read()
    runs = re.findall(r"watchdog opened\n((?:watchdog fed \(\d+\)\n)*)", text)
    if not any(r.count("fed") == 3 * BLOCKS for r in runs):
        fail("no run of %d watchdog feeds in devices.log: %r" % (3 * BLOCKS, runs))


def check_platform_log(log):
    text = open(os.path.join(log, "platform.log")).read()
    for call in ["signal_init SIGTSTP, in the device", "sync in the device",
                 "signal_all SIGTERM, in the device", "signal_all SIGKILL, in the device",
                 "open_console", "restart"]:
        if call not in text:
            fail("platform.log lacks %r:\n%s" % (call, text))
    commands = open(os.path.join(log, "commands.log")).read()
    if "upgrader /tmp/fw.img\n" not in commands:
        fail("the device's /bin/upgrader did not record its call: %r" % commands)


def main(work):
    with open(os.path.join(flash_folder(work), "upgrade-marker"), "w") as f:
        f.write("kept\n")
    partition = os.path.join(work, "mtd1")
    old = random.Random(7).randbytes(PARTITION)
    with open(partition, "wb") as f:
        f.write(old)
    payload = random.Random(8).randbytes(PAYLOAD)
    image = os.path.join(work, "fw.img")
    with open(image, "wb") as f:
        f.write(make_image.image(payload))
    md5 = subprocess.run("{ head -c 112 %s; tail -c +129 %s; } | md5sum" % (image, image),
                         shell=True, capture_output=True, text=True).stdout[:32]
    if md5 != open(image, "rb").read()[112:128].hex():
        fail("the image's digest is not what md5sum says")

    d = Device(BUILD, work, env={"LUM_SIM_MTD1": partition, "LUM_SIM_MTD1_SIZE": str(PARTITION),
                                 "LUM_SIM_UPGRADER_PAUSE_MS": "0", "LUM_BUILD_DIR": BUILD})
    try:
        upgrade(d, image, payload, partition, old)
    finally:
        d.stop()
    check_board_log(d.log)
    check_feeds(d.log)
    check_platform_log(d.log)


def upgrade(d, image, payload, partition, old):
    """The upgrade through the device's spawner, and the boot after it."""
    console = d.console
    d.wait_for_boot()
    first = int(d.inner_pid())

    # the device's own processes, watched from the host
    watched = {}
    for pid in children(first):
        name = command_line(pid)
        for wanted in (MONITOR, "/bin/spawner", "/bin/nvlogger", "/bin/syslogd"):
            if name == wanted:
                watched[wanted] = os.pidfd_open(pid)
    if len(watched) != 4:
        fail("not all of the device's processes were found: %r" % sorted(watched))

    enter = ["nsenter", "-t", str(first), "-a"]
    with open(image, "rb") as f:
        subprocess.run(enter + ["sh", "-c", "cat > /tmp/fw.img"], stdin=f, check=True)
    started = subprocess.run(enter + ["python3", "-c", SPAWNER_CLIENT, "/bin/upgrader /tmp/fw.img &"],
                             capture_output=True, text=True, timeout=PATIENCE_S)
    if "ended 0 0" not in started.stdout:
        fail("the spawner did not run the upgrader: %r %r" % (started.stdout, started.stderr))

    console.expect_exact("upgrader: killing tasks...\r\n")
    left = dict(watched)
    while left:
        ready, _, _ = select.select(list(left.values()), [], [], PATIENCE_S)
        if not ready:
            fail("still running after the upgrader stopped the device: %r" % sorted(left))
        left = {k: v for k, v in left.items() if v not in ready}
    console.expect_exact("upgrader: starting reprogramming\r\n")
    console.expect_exact("#" * BLOCKS + "\r\n")
    console.expect(r"upgrader: programming successfully completed is \d+ seconds\r\n")
    console.expect_exact("sim/device: restart requested, booting again")
    d.wait_for_boot()

    second = int(d.inner_pid())
    if second == first:
        fail("the device did not boot again")
    marker = subprocess.run(["nsenter", "-t", str(second), "-a", "cat", "/etc/config/upgrade-marker"],
                            capture_output=True, text=True).stdout
    if marker != "kept\n":
        fail("the second boot has another flash: %r" % marker)

    end = BLOCKS * BLOCK
    expected = payload + b"\xff" * (end - PAYLOAD) + old[end:]
    if open(partition, "rb").read() != expected:
        fail("the partition does not hold the payload and the old bytes beyond it")


if __name__ == "__main__":
    run_test(main, "lum-upgrade-test-")
