#!/usr/bin/env bash
# Starts a throw-away PostgreSQL server on 127.0.0.1 and a free port, runs the
# given command with QUORNDESK_PG_PORT/USER/PASSWORD set, and stops the server.
# Exits 77 (skipped) when no PostgreSQL server binaries are installed.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "no PostgreSQL server binaries: skipped"
    exit 77
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
    if ! id postgres >/dev/null 2>&1; then
        echo "running as root without a postgres account: skipped"
        exit 77
    fi
    as_owner=(runuser -u postgres --)
fi

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    if [ -f "$work/data/postmaster.pid" ]; then
        "${as_owner[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The password holds what a connection string must quote.
password="pa;ss'w{o}rd x"
printf '%s\n' "$password" > "$work/pw"
mkdir "$work/data" "$work/sock"
if [ "$(id -u)" -eq 0 ]; then chown -R postgres "$work"; fi
"${as_owner[@]}" "$bindir/initdb" -D "$work/data" -U quorndesk_admin --pwfile="$work/pw" \
    --auth=scram-sha-256 --no-sync -E UTF8 --locale=C >"$work/initdb.log" 2>&1 \
    || { cat "$work/initdb.log"; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${as_owner[@]}" "$bindir/pg_ctl" -D "$work/data" -w -l "$work/server.log" \
    -o "-p $port -k $work/sock -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null \
    || { cat "$work/server.log"; exit 1; }

export QUORNDESK_PG_PORT=$port QUORNDESK_PG_USER=quorndesk_admin QUORNDESK_PG_PASSWORD=$password
"$@"
