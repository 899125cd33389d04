#!/usr/bin/env bash
# A private Firebird 3 server (Debian's firebird3.0-server) on 127.0.0.1, for trying a
# catalogue on a server and for the tests; a real installation uses the system service.
#
#   scripts/fbserver.sh start [FOLDER]   prints port=, folder=, sysdba_password= and returns
#                                        once the server accepts connections; a FOLDER where
#                                        a server ran before starts again on its port, with
#                                        its users and databases (a restart after a crash)
#   scripts/fbserver.sh stop FOLDER      stops the server started in FOLDER
#
# FOLDER (a new temporary folder by default) holds the server's own firebird.conf,
# databases.conf, security database, lock folder and log; catalogues the server is to
# create belong in FOLDER/data, which the server may write. Nothing is removed on stop.
set -euo pipefail

FB_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SERVER=/usr/sbin/firebird
SYSTEM_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
START_DEADLINE_SECONDS=60

die() { echo "fbserver.sh: $*" >&2; exit 1; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether the process runs: a killed server nobody reaped yet (a zombie) does not.
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The server's root folder: its own configuration, the package's plugins and messages.
write_configuration() {
    local folder=$1 port=$2
    for item in plugins UDF lib firebird.msg plugins.conf fbtrace.conf; do
        ln -sfn "$FB_ROOT/$item" "$folder/$item"
    done
    # The engine takes a character set module only from its real place under the root:
    # through a link it reports every character set but the built-in ones as not installed.
    [ ! -L "$folder/intl" ] || rm "$folder/intl"
    mkdir -p "$folder/intl"
    cp "$FB_ROOT/intl/libfbintl.so" "$folder/intl/"
    ln -sfn "$FB_ROOT/intl/fbintl.conf" "$folder/intl/fbintl.conf"
    cat >"$folder/firebird.conf" <<EOF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
SecurityDatabase = $folder/security3.fdb
EOF
    cat >"$folder/databases.conf" <<EOF
security.db = $folder/security3.fdb
{
    RemoteAccess = false
}
EOF
}

# A copy of the system's security database (or a new one) with SYSDBA's password set.
make_security_database() {
    local folder=$1 password=$2
    if [ -r "$SYSTEM_SECURITY_DB" ]; then
        cp "$SYSTEM_SECURITY_DB" "$folder/security3.fdb"
    else
        echo "create database '$folder/security3.fdb';" |
            FIREBIRD=$folder FIREBIRD_LOCK=$folder/lock isql-fb -q -user SYSDBA >/dev/null
    fi
    chmod 600 "$folder/security3.fdb"
    echo "create or alter user SYSDBA password '$password' using plugin Srp; commit;" |
        FIREBIRD=$folder FIREBIRD_LOCK=$folder/lock isql-fb -q -user SYSDBA "$folder/security3.fdb" >/dev/null
}

start() {
    local folder=${1:-}
    [ -x "$FB_SERVER" ] || die "$FB_SERVER is missing: apt-get install firebird3.0-server"
    if [ -z "$folder" ]; then
        folder=$(mktemp -d "${TMPDIR:-/tmp}/fbserver.XXXXXX")
    fi
    mkdir -p "$folder" "$folder/lock" "$folder/data" "$folder/tmp"
    folder=$(cd "$folder" && pwd)
    [ ! -e "$folder/firebird.pid" ] || ! running "$(cat "$folder/firebird.pid")" ||
        die "a server already runs in $folder"

    local port password
    if [ -s "$folder/port" ] && [ -s "$folder/sysdba_password" ] && [ -s "$folder/security3.fdb" ]; then
        port=$(cat "$folder/port")
        password=$(cat "$folder/sysdba_password")
        ! port_open "$port" || die "port $port of $folder is taken by another program"
    else
        port=$(free_port)
        password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
        write_configuration "$folder" "$port"
        make_security_database "$folder" "$password"
        echo "$port" >"$folder/port"
        echo "$password" >"$folder/sysdba_password"
        chmod 600 "$folder/sysdba_password"
    fi

    FIREBIRD=$folder FIREBIRD_LOCK=$folder/lock FIREBIRD_TMP=$folder/tmp \
        setsid "$FB_SERVER" </dev/null >>"$folder/server.out" 2>&1 &
    echo $! >"$folder/firebird.pid"

    local deadline=$((SECONDS + START_DEADLINE_SECONDS))
    until port_open "$port"; do
        running "$(cat "$folder/firebird.pid")" ||
            die "the server stopped at start; see $folder/server.out and $folder/firebird.log"
        [ $SECONDS -lt $deadline ] || die "the server did not listen on port $port in ${START_DEADLINE_SECONDS}s"
        sleep 0.1
    done
    echo "port=$port"
    echo "folder=$folder"
    echo "sysdba_password=$password"
}

stop() {
    local folder=${1:-}
    [ -n "$folder" ] || die "usage: fbserver.sh stop FOLDER"
    [ -f "$folder/firebird.pid" ] || die "no server was started in $folder"
    local pid
    pid=$(cat "$folder/firebird.pid")
    if running "$pid"; then
        kill -TERM "$pid"
        local deadline=$((SECONDS + 30))
        while running "$pid"; do
            if [ $SECONDS -ge $deadline ]; then
                kill -KILL "$pid" 2>/dev/null || true
                break
            fi
            sleep 0.1
        done
    fi
    rm -f "$folder/firebird.pid"
}

case "${1:-}" in
    start) start "${2:-}" ;;
    stop) stop "${2:-}" ;;
    *) die "usage: fbserver.sh start [FOLDER] | stop FOLDER" ;;
esac
