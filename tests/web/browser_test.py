#!/usr/bin/python3
"""The web interface in Chromium: monitor booted on the simulated device,
Debian's chromium driven by playwright-core (build/node, from the lock
file of tests/web/browser) inside the device, on its loopback.  A second
local origin (python's http.server on port 8001 of the device) serves the
pages that post to the device.  The screenshots of every page are kept in
build/web-screenshots.

usage: browser_test.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import subprocess
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import Device, browser, check, eventually, image, node_modules, run_test  # noqa: E402
OTHER_PORT = 8001

ATTACKS = {
    "commit": '<form method="post" action="http://127.0.0.1/t/set.asp">'
              '<input name="g" value="commit"><input name="csrf" value="guessed"></form>',
    "upload": '<form method="post" action="http://127.0.0.1/cgi/upload" '
              'enctype="multipart/form-data"><input name="csrf" value="guessed">'
              '<input name="image" value="x"></form>',
    "restore": '<form method="post" action="http://127.0.0.1/cgi/restore" '
               'enctype="multipart/form-data"><input name="csrf" value="guessed">'
               '<input name="config" value="x"></form>',
}


def main(work):
    node_modules(BUILD)
    dev = Device(BUILD, work, web=True)
    dev.write_page("/t/set.asp", '<% write(zelSet(varGet("g"), "item")); %>')
    other = os.path.join(work, "other")
    os.mkdir(other)
    for name, form in ATTACKS.items():
        open(os.path.join(other, name + ".html"), "w").write(
            "<!DOCTYPE html><html><body>%s<script>document.forms[0].submit()</script>"
            "</body></html>" % form)
    img = os.path.join(work, "browser.img")
    open(img, "wb").write(image(bytes(range(256)) * 64))
    server = dev.spawn("python3", "-m", "http.server", str(OTHER_PORT), "--bind", "127.0.0.1",
                       "--directory", other, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    try:
        shots = os.path.join(work, "shots")
        os.mkdir(shots)
        eventually(lambda: "200" in dev.inside("curl", "-s", "-o", "/dev/null", "-w",
                                               "%{http_code}",
                                               "http://127.0.0.1:%d/commit.html" % OTHER_PORT),
                   what="the other origin does not serve")
        before = dev.records("commands.log")
        browser(dev, "pages.js", shots, img, "http://127.0.0.1:%d" % OTHER_PORT)
        # the password page's save, then the upgrade; no forged commit saved
        eventually(lambda: "upgrader /tmp/ud" in dev.records("commands.log")[len(before):],
                   what="the device ran no upgrader")
        ran = dev.records("commands.log")[len(before):].splitlines()
        check(len(ran) == 2 and ran[0] == "flatfsd -s" and ran[1].startswith("upgrader /tmp/ud"),
              "the device ran %r" % ran)
        kept = os.path.join(BUILD, "web-screenshots")
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(shots, kept)
    finally:
        server.terminate()
        server.wait()
        dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-web-browser-")
