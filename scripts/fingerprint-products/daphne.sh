# shellcheck shell=bash disable=SC2034,SC2154
# Daphne from Debian (python3-daphne) with an ASGI application.
FP_PACKAGES[daphne]="python3-daphne"
FP_VARIANTS[daphne]="default removed forged"

fp_start_daphne() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    case "$variant" in
    removed) extra=(--no-server-name) ;;
    forged) extra=(-s "$forged") ;;
    esac
    (cd "$FP_APPS" && fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m daphne -b 127.0.0.1 -p "$port" \
        "${extra[@]}" hello_asgi:app)
}
