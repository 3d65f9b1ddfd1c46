#!/bin/bash
# Debian's freeradius for the RADIUS tests, inside the device only: its
# configuration copied into DIR/raddb and trimmed to the plain password
# check (no TLS, no tunnels, running as root), one client entry for
# 127.0.0.1 with the secret read from SECRET_FILE, the users file USERS,
# then the server in the foreground in a PID namespace of its own, so the
# firmware's kills by name never reach it.
# usage: radius_peer.sh DIR SECRET_FILE USERS
set -euo pipefail
dir=$1
secret=$(cat "$2")
users=$3
rm -rf "$dir"
mkdir -p "$dir/run" "$dir/log"
cp -a /etc/freeradius/3.0 "$dir/raddb"
cd "$dir/raddb"
rm -f mods-enabled/eap sites-enabled/inner-tunnel
sed -i -e 's|^\s*user = freerad|#|' -e 's|^\s*group = freerad|#|' \
    -e "s|^run_dir = .*|run_dir = $dir/run|" -e "s|^logdir = .*|logdir = $dir/log|" radiusd.conf
sed -i -e '/^\s*eap\s*{/,/^\s*}/d' -e 's|^\s*eap$|#|' sites-enabled/default
umask 077
# printf is the shell's own: the secret is on no command line
printf 'client localhost {\n\tipaddr = 127.0.0.1\n\tsecret = "%s"\n\trequire_message_authenticator = no\n}\n' \
    "$secret" > clients.conf
cp "$users" mods-config/files/authorize
exec /usr/bin/unshare --pid --fork --mount-proc --kill-child \
    /usr/sbin/freeradius -f -d "$dir/raddb" -l "$dir/log/radius.log"
