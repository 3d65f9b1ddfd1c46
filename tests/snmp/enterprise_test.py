#!/usr/bin/python3
"""The application MIB and the /snmp commands end to end: boots monitor on
the simulated device (sim/device --boot) per unit class, with snmptrapd in
the device, and works with it through Debian's snmpwalk, snmpget and
snmpset, the console and the real telnet client.

  default unit: the enterprise subtree holds the identity, self test,
      temperature and serialTable, and nothing under .5 or .6
  tavic-dio: the digital I/O tables with the stored labels; snmpset of
      gpioOutTable.1.3.2 closes output 2 at the GPIO thread's next pass
      (board.log) and snmptrapd receives gpioTrap; .1.2.1 is notWritable;
      on the console /snmp/location and /snmp/reconfig, then snmpget sees
      the location; over telnet /snmp/print shows the entry
  DSL unit (sarn-rev2): the DSL scalars
  OEM unit (a factory-data file with brand 1): the same objects under
      .1.3.6.1.4.1.53865.1.200 and nothing under the maker's prefix

Runs on the host on purpose: it starts sim/device itself.
usage: enterprise_test.py SOURCE_DIR BUILD_DIR
"""

import os
import sys

import pexpect

SOURCE, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests/runtime"))
sys.path.insert(0, os.path.join(SOURCE, "tests/snmp"))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
import configs_peer  # noqa: E402
from device import (ADMIN_PASSWORD, Device, eventually, fail, flash_folder, login,  # noqa: E402
                    monitor, run, run_test)
from trap_receiver import TRAPS, client, start_command  # noqa: E402

MAKER = ".1.3.6.1.4.1.53864.1.5"
OEM = ".1.3.6.1.4.1.53865.1.200"
START = start_command(monitor(BUILD))


def write_flash(flash):
    pairs = ["config-control=ver=1",
             "snmpd-conf-entries=1", "snmpd-conf-0=trap2sink 127.0.0.1 harbow\n",
             "gpio-input-0=l=Door;e=1;d=0;t=0;s=0;x=0;y=0",
             "gpio-input-1=l=Pump;e=1;d=0;t=0;s=0;x=0;y=0",
             "gpio-output-0=l=Siren;e=1;d=0;t=0;s=0;x=0;y=0",
             # SNMP trigger on closing
             "gpio-output-1=l=Lamp;e=1;d=0;t=1;s=0;x=0;y=0"]
    configs_peer.encode(os.path.join(flash, "zel.0"), "compressed", pairs)


def boot(work, name, board):
    """The unit with snmptrapd before monitor, once the cold start arrived."""
    write_flash(flash_folder(work, name))
    d = Device(BUILD, work, board=board, command=["/bin/sh", "-c", START], name=name)
    d.wait_for_boot()
    d.wait_for("OID: .1.3.6.1.6.3.1.1.5.1", TRAPS)
    return d


def snmp(d, tool, community, *args):
    """A client's answer and its errors."""
    r = d.run(*client(tool, community, "127.0.0.1", *args))
    return r.stdout + r.stderr


def identity(prefix, model, serial, ports):
    rows = ['%s.1.1.0 = STRING: "%s"' % (prefix, model),
            '%s.1.2.0 = STRING: "%s"' % (prefix, serial),
            '%s.1.3.0 = STRING: "1.5.5.1"' % prefix,
            "%s.2.1.0 = INTEGER: " % prefix,
            "%s.2.2.0 = INTEGER: " % prefix]
    for port in range(1, ports + 1):
        rows += ["%s.4.1.1.2.%d = INTEGER: 0" % (prefix, port),
                 "%s.4.1.1.3.%d = INTEGER: 0" % (prefix, port),
                 "%s.4.1.1.4.%d = IpAddress: 0.0.0.0" % (prefix, port),
                 "%s.4.1.1.5.%d = Timeticks: (0) 0:00:00.00" % (prefix, port)]
    return rows


def check_walk(walked, expected, absent):
    for row in expected:
        if row not in walked:
            fail("the walk lacks %r:\n%s" % (row, walked))
    for prefix in absent:
        if prefix in walked:
            fail("the walk has %r:\n%s" % (prefix, walked))


def default_unit(work):
    d = boot(work, "default", "/etc/factory-data")
    walked = snmp(d, "snmpwalk", "harbow", MAKER)
    model = walked.split('"')[1] if '"' in walked else ""
    check_walk(walked, identity(MAKER, model, "", 0)[2:], [MAKER + ".5.", MAKER + ".6."])
    if MAKER + ".4.1.1.2.1 = INTEGER: 0" not in walked:
        fail("no serialTable:\n" + walked)
    d.stop()


def tavic_dio(work):
    d = boot(work, "dio", "tavic-dio")
    walked = snmp(d, "snmpwalk", "harbow", MAKER)
    expected = [MAKER + '.1.2.0 = STRING: "QVSIM-tavic-dio"',
                MAKER + '.5.1.1.2.1 = STRING: "Door"', MAKER + '.5.1.1.2.2 = STRING: "Pump"',
                MAKER + '.5.2.1.2.1 = STRING: "Siren"', MAKER + '.5.2.1.2.2 = STRING: "Lamp"',
                MAKER + ".5.2.1.3.2 = INTEGER: 0", MAKER + ".5.2.1.4.2 = Counter32: 0",
                MAKER + ".5.2.1.5.2 = Timeticks: (0) 0:00:00.00"]
    check_walk(walked, expected, [MAKER + ".6."])

    answer = snmp(d, "snmpset", "mendolk", MAKER + ".5.2.1.3.2", "i", "1")
    if MAKER + ".5.2.1.3.2 = INTEGER: 1" not in answer:
        fail("the set was refused: " + answer)
    d.wait_for("00000002", "/run/sim/gpio-outputs")
    traps = d.wait_for("OID: %s.20.0.11" % MAKER, TRAPS)
    trap = traps[traps.rfind("OID: %s.20.0.11" % MAKER):].splitlines()[0]
    for binding in ["%s.5.2.1.1 = INTEGER: 2" % MAKER, "%s.5.2.1.3 = INTEGER: 1" % MAKER,
                    "%s.5.2.1.4 = INTEGER: 1" % MAKER]:
        if binding not in trap:
            fail("gpioTrap lacks %r: %s" % (binding, trap))
    board_log = d.records("board.log")
    if "/dev/zelgpio outputs 00000002" not in board_log:
        fail("board.log lacks the output mask:\n" + board_log[-2000:])
    refused = snmp(d, "snmpset", "mendolk", MAKER + ".5.2.1.2.1", "s", "x")
    if "notWritable" not in refused:
        fail("a label was writable: " + refused)

    c = d.console
    login(c, "admin", ADMIN_PASSWORD)
    run(c, "/snmp/location Roof cabinet")
    run(c, "/snmp/reconfig")
    shown = '.1.3.6.1.2.1.1.6.0 = STRING: "Roof cabinet"'
    eventually(lambda: shown in snmp(d, "snmpget", "harbow", ".1.3.6.1.2.1.1.6.0"),
               what=lambda: "snmpget after reconfig: " +
               snmp(d, "snmpget", "harbow", ".1.3.6.1.2.1.1.6.0"))

    telnet = d.telnet()
    login(telnet, "admin", ADMIN_PASSWORD, press_return=False)
    printed = run(telnet, "/snmp/print")
    for entry in ["trap2sink 127.0.0.1 harbow", "rocommunity harbow", "syslocation Roof cabinet"]:
        if entry not in printed:
            fail("print lacks %r:\n%s" % (entry, printed))
    telnet.send("exit\r")
    telnet.expect(pexpect.EOF)
    d.stop()


def dsl_unit(work):
    d = boot(work, "dsl", "sarn-rev2")
    walked = snmp(d, "snmpwalk", "harbow", MAKER + ".6")
    check_walk(walked, [MAKER + ".6.1.0 = INTEGER: ", MAKER + '.6.2.0 = STRING: "',
                        MAKER + ".6.3.0 = INTEGER: ", MAKER + ".6.4.0 = INTEGER: ",
                        MAKER + ".6.14.0 = INTEGER: "], [])
    d.stop()


def oem_unit(work):
    board = os.path.join(work, "app-mib-oem-board")
    text = open(os.path.join(SOURCE, "sim/rootfs/etc/sim/boards/tavic-dio")).read()
    with open(board, "w") as f:
        f.write(text.replace("brand = 0", "brand = 1").replace("QVSIM-tavic-dio", "QVSIM-oem"))
    d = boot(work, "oem", board)
    walked = snmp(d, "snmpwalk", "harbow", OEM)
    check_walk(walked, [OEM + '.1.2.0 = STRING: "QVSIM-oem"', OEM + '.1.3.0 = STRING: "1.5.5.1"',
                        OEM + '.5.1.1.2.1 = STRING: "Door"'], [])
    maker = snmp(d, "snmpwalk", "harbow", ".1.3.6.1.4.1.53864")
    if ".1.3.6.1.4.1.53864." in maker:
        fail("the OEM unit answers under the maker's prefix:\n" + maker)
    d.stop()


def main(work):
    default_unit(work)
    tavic_dio(work)
    dsl_unit(work)
    oem_unit(work)


if __name__ == "__main__":
    run_test(main, "lum-app-mib-")
