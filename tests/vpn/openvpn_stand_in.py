#!/usr/bin/env python3
"""A stand-in for OpenVPN in the SSL VPN loop's tests: started as
"/bin/openvpn CONFIG" (argv[0] set by its wrapper), it only plays the
management port on 127.0.0.1:4927 with the answers that real OpenVPN
cannot be made to give on demand.

Its files are in /run/sim/openvpn-stand-in/: "log" gets "start CONFIG"
(or "port taken CONFIG" from a start that ends at once, as one runs),
the configuration's "local" line and one line per command received; "script" holds "state=ANSWER" and
"status=ANSWER", read again for every command, where \\r and \\n stand
for the line ends and | for a break between two sends.
"""
import os
import socket
import sys
import time

DIR = "/run/sim/openvpn-stand-in"


def log(line):
    with open(os.path.join(DIR, "log"), "a") as f:
        f.write(line + "\n")


def answer(command):
    try:
        lines = open(os.path.join(DIR, "script")).read().splitlines()
    except OSError:
        lines = []
    key = "status" if command.startswith("status") else "state"
    for line in lines:
        if line.startswith(key + "="):
            return line[len(key) + 1:].replace("\\r", "\r").replace("\\n", "\n").split("|")
    return ["END\r\n"]


def serve(connection):
    pending = b""
    while True:
        data = connection.recv(256)
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            command = line.decode(errors="replace").strip()
            log("cmd " + command)
            for n, piece in enumerate(answer(command)):
                if n:
                    time.sleep(0.05)
                connection.sendall(piece.encode())


def main():
    os.makedirs(DIR, exist_ok=True)
    # As OpenVPN, a second start while one runs cannot have the management
    # port and ends: the loop's quick checks can start one more while the
    # first is still its wrapper, before it has its name.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", 4927))
    except OSError:
        log("port taken " + " ".join(sys.argv[1:]))
        sys.exit(1)
    log("start " + " ".join(sys.argv[1:]))
    for arg in sys.argv[1:]:
        try:
            for line in open(arg).read().splitlines():
                if line.startswith("local "):
                    log(line)
        except OSError:
            pass
    listener.listen(1)
    # OpenVPN goes on without its management client and takes the next.
    while True:
        connection, _ = listener.accept()
        log("greeting")
        connection.sendall(b">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n")
        try:
            serve(connection)
        except OSError:
            pass
        connection.close()
        log("closed")


if __name__ == "__main__":
    main()
