#!/usr/bin/python3
"""Serial PPP dial-out from its page, in Chromium, on the default unit
(port S0): the PPP login (PAP, as client), the dial-on-demand settings
(Manual, two numbers, a 45 s dialling time-out, redials 3 minutes apart),
then Start until the page shows the link Online and Stop until Offline.
The settings reach the diald stand-in's files (the configuration, the
connect scripts' variables, its recorded calls) and the password reaches
the PPP secrets file, never the page.

usage: dialout_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, browser, check, run_test  # noqa: E402

SHOTS = os.path.join(BUILD, "web-screenshots/serial")
DEV = "ttyAM0"   # the console port's device


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    with Device(BUILD, work, web=True) as dev:
        browser(dev, "serial.js", SHOTS, "dialout", "0")
        config = dev.read("/tmp/diald." + DEV)
        check("redial-timeout 180\n" in config, "diald's redial time: " + config)
        check("connect-timeout 55\n" in config, "diald's connect time-out: " + config)
        variables = dev.read("/var/run/diald.vars." + DEV)
        check("PHONELIST='0123 4567'\n" in variables and "TIMEOUT=45\n" in variables,
              "the connect scripts' variables: " + variables)
        commands = dev.records("commands.log")
        for line in ("diald.connect PHONELIST=0123 4567 TIMEOUT=45", "diald state UP",
                     "diald.disconnect PHONELIST=0123 4567 TIMEOUT=45", "diald end"):
            check(line in commands, "no %r in the recorded calls:\n%s" % (line, commands[-2000:]))
        secrets = dev.read("/etc/config/pap-secrets")
        check('"dialer" "serial0" "dial;pw 9" *' in secrets, "the PAP secrets: " + secrets)


run_test(main, "lum-dialout-page-")
