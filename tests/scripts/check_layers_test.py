#!/usr/bin/python3
"""scripts/check-layers on small trees of three libraries (a below b below
c) written for each case, and on this checkout: a stack in one direction
passes; a cycle, a link or include upwards, an include of a library that
is not linked and a header path in two libraries fail, each naming what it
found.  The script runs inside the simulated device, over a kept folder.

usage: check_layers_test.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import PATIENCE_S, fail  # noqa: E402

DEVICE = os.path.join(SOURCE, "sim/device")
SCRIPT = os.path.join(SOURCE, "scripts/check-layers")

TOP = "set(LUM_FOLDERS a b c)\n"
STACK = {
    "a/CMakeLists.txt": "lum_library(a)\n",
    "a/x/a.h": "#pragma once\n",
    "b/CMakeLists.txt": "lum_library(b DEPENDS lum_a)\n",
    "b/x/b.h": '#pragma once\n#include "x/a.h"\n',
    "c/CMakeLists.txt": "# the top\nlum_library(c DEPENDS lum_b lum_a)\n",
    "c/x/c.cpp": '#include "x/b.h"\n#include "x/a.h"\n',
}

# name, changes to the stack, what the output must hold (None: it passes)
CASES = [
    ("stack", {}, None),
    ("include cycle", {"a/x/a.cpp": '#include "x/b.h"\n'},
     "cycle among lum_a, lum_b, for one: lum_a -> lum_b -> lum_a"),
    ("link cycle", {"b/CMakeLists.txt": "lum_library(b DEPENDS lum_a)\n"
                                       "target_link_libraries(lum_a PUBLIC lum_b)\n"},
     "lum_a links lum_b, which comes after it"),
    ("include upwards", {"a/x/a.cpp": '#include "x/c.h"\n', "c/x/c.h": "#pragma once\n"},
     "lum_a includes a header of lum_c, which comes after it in LUM_FOLDERS (a/x/a.cpp:1: x/c.h)"),
    ("include without link", {"c/CMakeLists.txt": "lum_library(c DEPENDS lum_b)\n"},
     "lum_c includes a header of lum_a without linking it (c/x/c.cpp:2: x/a.h)"),
    ("header in two libraries", {"c/x/a.h": "#pragma once\n"},
     'the header path "x/a.h" is in two libraries: lum_a and lum_c'),
    ("order of the list", {"CMakeLists.txt": "set(LUM_FOLDERS b a c)\n"},
     "lum_b links lum_a, which comes after it"),
]


def check(root):
    """The script's status and output, run inside the device."""
    p = subprocess.run([DEVICE, "--keep", root, "--", "/usr/bin/python3", SCRIPT, "--root", root],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=PATIENCE_S)
    return p.returncode, p.stdout + p.stderr


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def main():
    work = tempfile.mkdtemp(prefix="lum-check-layers-test-")
    try:
        for name, changes, expected in CASES:
            root = os.path.join(work, name.replace(" ", "-"))
            write_tree(root, {"CMakeLists.txt": TOP, **STACK, **changes})
            status, output = check(root)
            if expected is None:
                if status != 0 or "3 libraries in one direction" not in output:
                    fail("%s: refused (status %d):\n%s" % (name, status, output))
            elif status == 0 or expected not in output:
                fail("%s: status %d, output without %r:\n%s" % (name, status, expected, output))
        status, output = check(os.path.abspath(SOURCE))
        if status != 0:
            fail("this checkout's libraries do not stack:\n" + output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
