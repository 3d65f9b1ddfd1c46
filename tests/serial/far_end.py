#!/usr/bin/python3
# The peer on the far end of a serial line: a python3-serial terminal.
# far_end.py DEVICE BAUD TEXT [ROUNDS]: opens DEVICE, and ROUNDS times
# writes TEXT and reads as many bytes back; prints what came back, one
# line per round.
import sys

import serial

device, baud, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1
with serial.Serial(device, baud, timeout=10) as line:
    for _ in range(rounds):
        line.write(text)
        line.flush()
        print(line.read(len(text)).decode(errors="replace"), flush=True)
