"""The device's first command for the SNMP drivers: snmptrapd in a PID
namespace of its own, writing what it receives to TRAPS, then monitor
once the receiver listens (the cold start notification is sent once,
early)."""

TRAPS = "/tmp/snmptrapd.out"


def start_command(monitor):
    return ("echo 'disableAuthorization yes' > /tmp/snmptrapd.conf; "
            "unshare --pid --fork --kill-child stdbuf -oL snmptrapd -f -Lo -On -m '' -C "
            "-c /tmp/snmptrapd.conf udp:127.0.0.1:162 > %s 2>&1 & "
            "until ss -Hlun 'sport = :162' | grep -q .; do sleep 0.05; done; "
            "exec %s -w /web") % (TRAPS, monitor)


# Net-SNMP's clients wait this long for each answer and ask again so often:
# a loaded device answers late, not never.
CLIENT_WAIT = ["-t", "20", "-r", "5"]


def client(tool, community, *args):
    """A Net-SNMP client's command line (snmpwalk, snmpget, snmpset): v2c,
    numeric OIDs, no MIB files."""
    return [tool, "-v2c", "-On", "-m", ""] + CLIENT_WAIT + ["-c", community] + list(args)
