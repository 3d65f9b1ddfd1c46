#!/usr/bin/python3
"""A python peer the C++ tests drive line by line (pyserial, pymodbus).

Each line of standard input is one python statement, run in one shared
namespace; what it prints comes first, then "<ok>" or "<error> " and the
exception on a line of their own.
"""
import sys
import traceback

names = {}
for line in sys.stdin:
    try:
        exec(line, names)
        print("<ok>", flush=True)
    except Exception as e:  # noqa: BLE001 - every failure goes to the test
        print("<error> %s: %s" % (type(e).__name__, e), flush=True)
        traceback.print_exc(file=sys.stderr)
