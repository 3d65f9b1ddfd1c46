#!/bin/bash
# Runs on the host on purpose: checks from outside that what the device
# writes stays inside it.
set -euo pipefail
device=$(dirname "$0")/../../sim/device
probe=lum-host-probe-$$-$RANDOM
host_name=$(hostname)
"$device" -- sh -c "echo x > /etc/$probe && echo y > /usr/bin/$probe && echo z > /tmp/$probe \
    && hostname changed-name && test -s /etc/$probe"
for f in /etc/$probe /usr/bin/$probe /tmp/$probe; do
    if [ -e "$f" ]; then echo "leaked to the host: $f"; rm -f "$f"; exit 1; fi
done
[ "$(hostname)" = "$host_name" ] || { echo "host name changed"; exit 1; }

# the device's root is its own: its entries (/snmp) and what is made at
# "/" stay inside, and the host's root gains no entry
root_entries=$(ls -A /)
"$device" -- sh -c "[ \"\$(readlink /snmp)\" = /var/tmp/snmp ] && echo x > /$probe && test -s /$probe" ||
    { echo "the device's root lacks its entries or refuses a write"; exit 1; }
[ "$(ls -A /)" = "$root_entries" ] || { echo "the host's root changed: $(ls -A /)"; exit 1; }

# the device's ports are its own: no link or namespace appears on the host
# (looked at through /sys and /run: no network tool runs on the host)
links=$(ls /sys/class/net)
namespaces=$(ls /run/netns 2>/dev/null || true)
"$device" --ports -- sh -c 'ip -o link show eth0 | grep -q "link-netns lan" && ip -n lan -o link show lan0 >/dev/null' ||
    { echo "--ports made no eth0/lan0 pair"; exit 1; }
[ "$(ls /sys/class/net)" = "$links" ] || { echo "--ports changed the host's links"; exit 1; }
[ "$(ls /run/netns 2>/dev/null || true)" = "$namespaces" ] || { echo "--ports changed the host's namespaces"; exit 1; }

# the flash of --state survives, the rest of a run does not
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
"$device" --state "$state" -- sh -c 'echo kept > /etc/config/zel.1'
[ "$(cat "$state/zel.1")" = kept ] || { echo "--state lost the flash"; exit 1; }

# a restart boots again with the same flash
"$device" --boot --state "$state" -- sh -c \
    'n=$(cat /etc/config/boots 2>/dev/null || echo 0); echo $((n+1)) > /etc/config/boots; [ $n -ge 2 ] || exit 99' 2>/dev/null
[ "$(cat "$state/boots")" = 3 ] || { echo "boot loop: $(cat "$state/boots")"; exit 1; }

# a failure inside is the command's status, not a fall-back to the host
rc=0; "$device" -- sh -c 'exit 7' || rc=$?
[ "$rc" = 7 ] || { echo "status $rc"; exit 1; }
# --pid-file names the device's first process while the command runs
pid_file=$state/device.pid
"$device" --pid-file "$pid_file" -- sh -c 'while ! [ -e /etc/config/go ]; do sleep 0.05; done' &
runner=$!
for _ in $(seq 200); do [ -s "$pid_file" ] && break; sleep 0.05; done
first=$(cat "$pid_file")
tr '\0' ' ' < "/proc/$first/cmdline" | grep -q "sim/device __inside__" ||
    { echo "pid file names $(tr '\0' ' ' < "/proc/$first/cmdline")"; exit 1; }
[ "$(readlink "/proc/$first/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] ||
    { echo "pid file names a host process"; exit 1; }
nsenter -t "$first" -m touch /etc/config/go
wait "$runner"

# no namespaces: says so, status 125, and the command never runs
rc=0; out=$(setpriv --bounding-set -sys_admin -- "$device" -- sh -c "echo ran" 2>&1) || rc=$?
[ "$rc" = 125 ] && [[ "$out" == *"cannot create the device namespaces"* ]] && [[ "$out" != *ran* ]] ||
    { echo "refused namespaces: status $rc, said: $out"; exit 1; }
echo "1 passed, 0 failed"
