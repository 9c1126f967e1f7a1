#!/usr/bin/env bash
# scripts/deps.sh against a fake apt-get, dpkg-query and sudo on PATH: it never installs
# when apt would remove a package (and says which and why), it waits while the package
# lists are locked, and it gives up on a lock that stays. Nothing of the machine is changed.
# Usage: deps_test.sh DEPS_SCRIPT
set -uo pipefail
deps=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# apt-get: logs every call; `update` fails with a held lock as often as FAKE_LOCKED says
# (or with FAKE_UPDATE_ERROR); `-s install` prints "Remv VICTIM" for each "ASKED:VICTIM" of
# FAKE_REMOVES whose package is asked for; a real install notes whether the service policy
# is in place.
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
case " $* " in
*" update "*)
    if [ -n "${FAKE_UPDATE_ERROR:-}" ]; then
        echo "$FAKE_UPDATE_ERROR" >&2
        exit 100
    fi
    count=$(cat "$FAKE_STATE" 2>/dev/null || echo 0)
    echo $((count + 1)) >"$FAKE_STATE"
    if [ "$count" -lt "${FAKE_LOCKED:-0}" ]; then
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
        exit 100
    fi
    exit 0 ;;
*" -s install "*)
    for pair in ${FAKE_REMOVES:-}; do
        case " $* " in *" ${pair%%:*} "*) echo "Remv ${pair#*:} [1.0-1]" ;; esac
    done
    echo "Inst sl (5.02-1 Debian:12 [amd64])"
    exit 0 ;;
*" install "*)
    [ -x "$HOSTRIX_POLICY_RC_D" ] && echo "policy in place" >>"$FAKE_LOG"
    exit 0 ;;
esac
exit 1
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[ -n "${FAKE_INSTALLED:-}" ] && printf 'install ok installed'
exit 0
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$work/bin/"*

failures=0
# run NAME EXPECTED_STATUS [VAR=VALUE...] [PACKAGE...]: runs deps.sh with a fresh log and
# state, the settings in its environment and the packages as its arguments.
run() {
    local name=$1 expected=$2 settings=() args=()
    shift 2
    for a in "$@"; do
        case "$a" in *=*) settings+=("$a") ;; *) args+=("$a") ;; esac
    done
    set -- "${settings[@]}"
    rm -f "$work/log" "$work/state" "$work/policy"
    touch "$work/log"
    env PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_STATE="$work/state" \
        HOSTRIX_POLICY_RC_D="$work/policy" HOSTRIX_APT_LOCK_POLL=0.05 "$@" \
        bash "$deps" "${args[@]}" >"$work/out" 2>"$work/err"
    status=$?
    current=$name
    if [ "$status" -ne "$expected" ]; then
        fail "exit status $status, expected $expected"
    fi
}
fail() {
    echo "FAIL [$current]: $1"
    sed 's/^/    stderr: /' "$work/err"
    failures=$((failures + 1))
}
expect_err() { grep -qF -- "$1" "$work/err" || fail "stderr lacks: $1"; }
expect_log() { grep -qF -- "$1" "$work/log" || fail "apt-get was not called with: $1"; }
expect_no_log() { ! grep -qE -- "$1" "$work/log" || fail "apt-get was called with: $1"; }

run "a removal is refused" 1 FAKE_REMOVES="nginx:apache2-bin apache2:libfoo1"
expect_err "refusing to install: apt would remove packages of this machine:"
expect_err "    Remv apache2-bin [1.0-1]"
expect_err "    Remv libfoo1 [1.0-1]"
expect_err "    apache2-bin would be removed to install nginx"
expect_err "    libfoo1 would be removed to install apache2"
expect_no_log "^install"
[ ! -e "$work/policy" ] || fail "the service policy was left behind"

run "a held lock of the lists is waited for" 0 FAKE_LOCKED=3
expect_err "Waiting for another package manager to release its lock"
[ "$(grep -c '^update' "$work/log")" -eq 4 ] || fail "update ran $(grep -c '^update' "$work/log") times, expected 4"
expect_log "install -y -qq --no-install-recommends --no-remove -o DPkg::Lock::Timeout=600 cmake"
expect_log "policy in place"
[ ! -e "$work/policy" ] || fail "the service policy was left behind"

run "a lock that stays ends the wait" 1 FAKE_LOCKED=1000 HOSTRIX_APT_LOCK_TIMEOUT=0.2
expect_err "the package lists stayed locked for 0.2 s"
expect_no_log "install"

run "another failure of update is not waited on" 1 FAKE_UPDATE_ERROR="E: The repository is not signed."
expect_err "E: The repository is not signed."
[ "$(grep -c '^update' "$work/log")" -eq 1 ] || fail "update ran more than once"
expect_no_log "install"

run "nothing missing, nothing run" 0 FAKE_INSTALLED=1
[ ! -s "$work/log" ] || fail "apt-get was called: $(cat "$work/log")"

run "packages named on the command line instead of the list" 0 haproxy squid
expect_log "--no-remove -o DPkg::Lock::Timeout=600 haproxy squid"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "deps.sh: all cases passed"
