# shellcheck shell=bash
# Helpers the scripts share; meant to be sourced (bash).
#
#   free_port                 a port nothing listens on at 127.0.0.1 (bound and released)
#   wait_for_port PORT [S]    returns once 127.0.0.1:PORT accepts a connection, fails after
#                             S seconds (default 10)
#   wait_for_http PORT [S] [PIDFILE]
#                             returns once something answers HTTP on the port (any status);
#                             fails early when a process listed in PIDFILE has ended
#   median                    the median of the numbers on standard input, one a line
#   spawn PIDFILE LOG CMD...  runs CMD in a session of its own, its pid appended to PIDFILE
#   stop_spawned PIDFILE      ends those sessions (TERM, then KILL after 10 s) and removes
#                             PIDFILE
#   nginx_conf_head DIR       the first line of an nginx.conf run from DIR (daemon, pid and
#                             error log in DIR)
#   start_nginx DIR           starts nginx with DIR/nginx.conf, its prefix DIR; the master's
#                             pid is then in DIR/nginx.pid
#   wait_for_pidfile FILE     returns once FILE holds something, fails after 5 s
#   stop_nginx DIR

# Debian's interpreter, whatever else comes first on PATH.
LIB_PYTHON=${LIB_PYTHON:-/usr/bin/python3}
[ -x "$LIB_PYTHON" ] || LIB_PYTHON=python3

free_port() {
    "$LIB_PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
    local port=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        if "$LIB_PYTHON" -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null; then
            return 0
        fi
        sleep 0.05
    done
    echo "nothing listens on 127.0.0.1:$port" >&2
    return 1
}

wait_for_http() {
    local port=$1 limit=${2:-30} pidfile=${3:-} i code pid
    for ((i = 0; i < limit * 5; i++)); do
        if [ -n "$pidfile" ] && [ -f "$pidfile" ]; then
            for pid in $(cat "$pidfile"); do
                if ! kill -0 "$pid" 2>/dev/null; then
                    echo "process $pid ended before 127.0.0.1:$port answered" >&2
                    return 1
                fi
            done
        fi
        code=$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$port/" 2>/dev/null) || true
        if [ -n "$code" ] && [ "$code" != 000 ]; then
            return 0
        fi
        sleep 0.2
    done
    echo "nothing answers HTTP on 127.0.0.1:$port" >&2
    return 1
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

spawn() {
    local pidfile=$1 log=$2
    shift 2
    setsid "$@" >>"$log" 2>&1 </dev/null &
    echo $! >>"$pidfile"
}

stop_spawned() {
    local pidfile=$1 pid i
    [ -f "$pidfile" ] || return 0
    for pid in $(tac "$pidfile"); do
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $(cat "$pidfile"); do
        for ((i = 0; i < 100; i++)); do
            kill -0 -- "-$pid" 2>/dev/null || kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    rm -f "$pidfile"
}

nginx_conf_head() {
    echo "daemon on; pid $1/nginx.pid; error_log $1/err.log;"
}

start_nginx() {
    nginx -c "$1/nginx.conf" -p "$1" || return 1
    wait_for_pidfile "$1/nginx.pid"
}

wait_for_pidfile() {
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$1" ] && return 0
        sleep 0.05
    done
    echo "no pid file $1 was written" >&2
    return 1
}

stop_nginx() {
    if [ -f "$1/nginx.pid" ]; then kill "$(cat "$1/nginx.pid")" 2>/dev/null || true; fi
}

# build_identify_tools BUILD: configures BUILD (a RelWithDebInfo build without the window)
# when it has no hostrix-cli or hostrix-fingerprint yet, and builds both.
build_identify_tools() {
    local build=$1
    if [ ! -x "$build/hostrix-cli" ] || [ ! -x "$build/hostrix-fingerprint" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_APP=OFF >/dev/null
    fi
    cmake --build "$build" --target hostrix-cli hostrix-fingerprint >/dev/null
}
