#!/usr/bin/python3
"""The serial port pages end to end, in Chromium, on the three-port unit
(wendra-rev1), whose port S2 is the device's /dev/ttyS0:

  raw TCP accepting on 4001: a TCP client on the host's forward and the far
      end of the line (/dev/sim/ttyS0) pass random bytes both ways, byte for
      byte; snmpwalk of the serial table then shows the port's function, its
      connection from 127.0.0.1 and the bytes each way;
  telnet with RFC 2217 on 7003: pyserial's rfc2217:// client sets the line
      to 115200 7E2, which the line model and stty show;
  Modbus TCP gateway on 1502: mbpoll reads the holding registers of
      pymodbus's RTU slave on the far end;
  after a reboot the page shows the settings again; a guest sees them with
      every control disabled, and its own POST changes nothing.

usage: ports_page_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import socket
import subprocess
import sys

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN_PASSWORD, Device, browser, check, eventually, login,  # noqa: E402
                    run_test, set_guest_password)

import serial  # noqa: E402  python3-serial, its RFC 2217 client

PORT = "2"                      # S2 on /dev/ttyS0
LINE = "/dev/ttyS0"
FAR_END = "/dev/sim/ttyS0"
RAW, TELNET, MODBUS = 4001, 7003, 1502
SHOTS = os.path.join(BUILD, "web-screenshots/serial")
SERIAL_TABLE = ".1.3.6.1.4.1.53864.1.5.4.1.1"
GUEST_PASSWORD = "guest-ports"

# The far end's peer: says when it holds the line open (pyserial's open
# drops what came before), reads exactly the bytes the network side sends,
# keeps them in a file, then writes its own to the line.
FAR_END_PEER = r"""
import os, sys, serial
line = serial.Serial(sys.argv[1], 9600, timeout=None)
open(sys.argv[3] + ".open", "w").close()
wanted = int(sys.argv[2])
got = b""
while len(got) < wanted:
    got += line.read(wanted - len(got))
open(sys.argv[3] + ".part", "wb").write(got)
os.rename(sys.argv[3] + ".part", sys.argv[3])
line.write(open(sys.argv[4], "rb").read())
line.flush()
line.read(1)   # held open until the test ends it
"""

# pymodbus's RTU slave, unit 1, holding registers 1000 + i from address 0.
RTU_SLAVE = r"""
import sys
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer
registers = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [1000 + i for i in range(16)]),
                               zero_mode=True)
StartSerialServer(context=ModbusServerContext(slaves={1: registers}, single=False),
                  framer=ModbusRtuFramer, port=sys.argv[1], baudrate=9600, bytesize=8,
                  parity="N", stopbits=1)
"""


def steps(dev, *args):
    browser(dev, "serial.js", SHOTS, *args)


def serving(dev, port):
    """Until the port's new function listens (the host's forward accepts
    before it does)."""
    eventually(lambda: (":%d " % port) in dev.inside("ss", "-H", "-ltn"),
               what="nothing listens on %d" % port)


def receive(sock, count):
    got = b""
    while len(got) < count:
        piece = sock.recv(count - len(got))
        check(piece, "the connection ended after %d of %d bytes" % (len(got), count))
        got += piece
    return got


def raw_tcp(dev, work):
    steps(dev, "raw", PORT, str(RAW))
    serving(dev, RAW)
    to_line, to_net = os.urandom(4096), os.urandom(3000)
    with open(os.path.join(work, "to-net"), "wb") as f:
        f.write(to_net)
    arrived = os.path.join(work, "arrived")
    peer = dev.spawn("/usr/bin/python3", "-c", FAR_END_PEER, FAR_END, str(len(to_line)), arrived,
                     os.path.join(work, "to-net"))
    try:
        eventually(lambda: os.path.exists(arrived + ".open"), what="the far end did not open")
        with socket.create_connection(("127.0.0.1", dev.port(RAW))) as client:
            client.sendall(to_line)
            eventually(lambda: os.path.exists(arrived), what="nothing reached the line's far end")
            check(open(arrived, "rb").read() == to_line, "the line got other bytes")
            check(receive(client, len(to_net)) == to_net, "the network got other bytes")
            snmp_table(dev, len(to_line), len(to_net))
    finally:
        peer.kill()
        peer.wait()


def walk(dev):
    """The serial table's cells, {(column, row): value}."""
    out = subprocess.run(["snmpwalk", "-v2c", "-c", "harbow", "-On", "-Oq",
                          "127.0.0.1:%d" % dev.port("udp:161"), SERIAL_TABLE],
                         capture_output=True, text=True).stdout
    cells = {}
    for line in out.splitlines():
        m = re.match(re.escape(SERIAL_TABLE) + r"\.(\d+)\.(\d+) (.*)", line)
        if m:
            cells[(int(m.group(1)), int(m.group(2)))] = m.group(3).strip()
    return cells


def snmp_table(dev, sent, received):
    row = int(PORT) + 1
    cells = eventually(lambda: (lambda c: c if c.get((3, row)) == "2" else None)(walk(dev)),
                       what=lambda: "the serial table shows no connection: %r" % walk(dev))
    check(cells[(2, row)] == "1", "function %r" % cells[(2, row)])
    check(cells[(4, row)] == "127.0.0.1", "peer %r" % cells[(4, row)])
    check(cells[(6, row)] == str(sent), "bytes sent on the line %r" % cells[(6, row)])
    check(cells[(7, row)] == str(received), "bytes received from the line %r" % cells[(7, row)])
    check(cells[(2, 1)] == "0" and cells[(2, 2)] == "0", "the other ports have functions")


def rfc2217(dev):
    steps(dev, "telnet", PORT, str(TELNET))
    serving(dev, TELNET)
    client = serial.serial_for_url("rfc2217://127.0.0.1:%d" % dev.port(TELNET), baudrate=115200,
                                   bytesize=7, parity="E", stopbits=2, timeout=10)
    try:
        dev.wait_for("csize=7 parenb=1 parodd=0", "/run/sim/tty/ttyS0.out")
        settings = eventually(lambda: (lambda s: s if "speed 115200 baud" in s else None)(
            dev.inside("stty", "-F", LINE, "-a")), what="the line is not at 115200")
        check(re.search(r"(?<!-)cstopb", settings), "not two stop bits: " + settings)
    finally:
        client.close()


def mbpoll(dev):
    # inside the device: libmodbus looks the address up with AI_ADDRCONFIG,
    # which finds no IPv4 on a host whose only IPv4 address is loopback
    out = dev.inside("mbpoll", "-m", "tcp", "-p", str(MODBUS), "-a", "1", "-r", "1", "-c", "4",
                     "-t", "4", "-1", "-o", "5", "127.0.0.1")
    return re.findall(r"\[(\d+)\]:\s+(\d+)", out)


def modbus(dev):
    steps(dev, "modbus", PORT, str(MODBUS))
    slave = dev.spawn("/usr/bin/python3", "-c", RTU_SLAVE, FAR_END)
    try:
        # the slave answers once it is up
        registers = eventually(lambda: mbpoll(dev),
                               what="mbpoll read no registers through the gateway")
        check(registers == [("1", "1000"), ("2", "1001"), ("3", "1002"), ("4", "1003")],
              "registers %r" % registers)
    finally:
        slave.kill()
        slave.wait()


def main(work):
    os.makedirs(SHOTS, exist_ok=True)
    dev = Device(BUILD, work, board="wendra-rev1", web=True,
                 forward=[RAW, TELNET, MODBUS, "udp:161"])
    with dev:
        raw_tcp(dev, work)
        rfc2217(dev)
        modbus(dev)
        login(dev.console, "admin", ADMIN_PASSWORD)
        dev.reboot()
        steps(dev, "shown", PORT, "6", str(MODBUS))
        login(dev.console, "admin", ADMIN_PASSWORD)
        set_guest_password(dev.console, GUEST_PASSWORD)
        steps(dev, "guest", PORT, GUEST_PASSWORD)
        steps(dev, "shown", PORT, "6", str(MODBUS))


run_test(main, "lum-ports-page-")
