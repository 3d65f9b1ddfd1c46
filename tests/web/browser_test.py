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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_driver import WebDevice, fail, image, node_modules, run_driver  # noqa: E402

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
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
    modules = node_modules(SOURCE, BUILD)
    dev = WebDevice(SOURCE, BUILD, work)
    dev.write_page("/t/set.asp", '<% write(zelSet(varGet("g"), "item")); %>')
    other = os.path.join(work, "other")
    os.mkdir(other)
    for name, form in ATTACKS.items():
        open(os.path.join(other, name + ".html"), "w").write(
            "<!DOCTYPE html><html><body>%s<script>document.forms[0].submit()</script>"
            "</body></html>" % form)
    img = os.path.join(work, "browser.img")
    open(img, "wb").write(image(bytes(range(256)) * 64))
    pid = dev.device.inner_pid()
    server = subprocess.Popen(["nsenter", "-t", pid, "-a", "python3", "-m", "http.server",
                               str(OTHER_PORT), "--bind", "127.0.0.1", "--directory", other],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shots = os.path.join(work, "shots")
        os.mkdir(shots)
        for _ in range(100):
            if "200" in dev.inside("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   "http://127.0.0.1:%d/commit.html" % OTHER_PORT):
                break
            time.sleep(0.05)
        before = dev.records("commands.log")
        run = subprocess.run(["nsenter", "-t", pid, "-a", "env", "NODE_PATH=" + modules,
                              "HOME=/tmp", "node", os.path.join(SOURCE, "tests/web/browser/pages.js"),
                              "http://127.0.0.1", shots, img,
                              "http://127.0.0.1:%d" % OTHER_PORT],
                             capture_output=True, text=True, timeout=240)
        print(run.stdout + run.stderr)
        if run.returncode != 0 or "PASS" not in run.stdout:
            fail("the browser's steps failed")
        # the password page's save, then the upgrade; no forged commit saved
        for _ in range(100):
            if "upgrader /tmp/ud" in dev.records("commands.log")[len(before):]:
                break
            time.sleep(0.05)
        ran = dev.records("commands.log")[len(before):].splitlines()
        if len(ran) != 2 or ran[0] != "flatfsd -s" or not ran[1].startswith("upgrader /tmp/ud"):
            fail("the device ran %r" % ran)
        kept = os.path.join(BUILD, "web-screenshots")
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(shots, kept)
    finally:
        server.terminate()
        server.wait()
        dev.stop()


if __name__ == "__main__":
    run_driver(main, "lum-web-browser-")
