"""The DSL unit of the end-to-end tests: a simulated Sarn Rev2 (DSL module,
boot loader B234) booted with its ports, the status log on, whose WAN
port leads to the simulated module in "dslmod"; and the module's control
socket."""

import json

from device import Device, check, fail

BOARD = "sarn-rev2"
STATUS_ON = "31"            # the non-volatile log's sources, STATUS among them
CONTROL = "/run/sim/dsl-module.ctl"
MODULE_LOG = "/var/log/sim/dsl-module.log"
NV_LOG = "/home/logs/nvlog"
POWERED = "DSL: bootloader started the DSL module\r\n"


def boot(build, work, **options):
    """The unit, booted: the boot loader powered the module first."""
    d = Device(build, work, board=BOARD, ports=True, env={"LUM_SIM_NV_LOG_MASK": STATUS_ON},
               **options)
    d.console.expect_exact(POWERED)
    d.wait_for_boot()
    check("POST:" not in d.console.before,
          "the self test failed with a powered module:\n" + d.console.before)
    return d


def module(device, request):
    """One request to the simulated module's control socket."""
    script = ("import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(%r); "
              "s.sendall(sys.argv[1].encode() + b'\\n'); print(s.makefile().readline())"
              % CONTROL)
    out = device.inside("python3", "-c", script, json.dumps(request))
    if '"ok": true' not in out:
        fail("the module refused %r: %s" % (request, out))
