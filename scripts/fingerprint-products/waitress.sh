# shellcheck shell=bash disable=SC2034,SC2154
# Waitress from Debian with a WSGI application.
FP_PACKAGES[waitress]="python3-waitress"
FP_VARIANTS[waitress]="default removed forged"

fp_start_waitress() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    case "$variant" in
    removed) extra=(--ident=) ;;
    forged) extra=("--ident=$forged") ;;
    esac
    (cd "$FP_APPS" && fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m waitress --listen="127.0.0.1:$port" \
        "${extra[@]}" hello_wsgi:app)
}
