#!/usr/bin/python3
"""The simulated board's reset switch pressed as a person presses it
during a run: a hold, in seconds, written into the device's
/run/sim/reset-switch.  The booted monitor sees the press and acts on the
hold as the firmware measures it (on the board's clock): one second adds
the factory default LAN address, three power the unit down for a minute;
a text that is no hold is dropped and noted.  Each press takes the file
away and leaves its line in board.log.

Runs on the host on purpose: it boots the device itself.
usage: reset_switch_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, booted, eventually, run_test  # noqa: E402

PRESS_FILE = "/run/sim/reset-switch"
BOARD_LOG = "/var/log/sim/board.log"

# what is written, what board.log then says, what the console then says
PRESSES = [
    ("soon\n", "reset switch: no press of soon", None),
    ("1\n", "reset switch pressed for 1.000000 s",
     "RESET-BUTTON: /sbin/ifconfig eth0 add 10.10.10.10 netmask 255.255.255.0"),
    ("3\n", "reset switch pressed for 3.000000 s", "RESET-BUTTON: shutdown for 1 minute"),
]


def press(device, text):
    device.inside("sh", "-c", 'printf %s "$1" > ' + PRESS_FILE, "sh", text)


def main(work):
    # a boot each: the monitor has to see the switch let go before the
    # next press, and the board's clock stands still between presses
    for written, noted, said in PRESSES:
        device = Device(BUILD, work, ports=True)
        booted(device.console)
        press(device, written)
        if said:
            device.console.expect_exact(said)
        eventually(lambda: noted in device.read(BOARD_LOG) and
                   not device.inside("ls", PRESS_FILE).strip(),
                   what="%r was not taken as %r" % (written, noted))
        device.stop()


if __name__ == "__main__":
    run_test(main, "lum-reset-switch-test-")
