# shellcheck shell=bash disable=SC2034,SC2154
# Uvicorn from Debian with an ASGI application.
FP_PACKAGES[uvicorn]="python3-uvicorn"
FP_VARIANTS[uvicorn]="default removed forged"

fp_start_uvicorn() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    case "$variant" in
    removed) extra=(--no-server-header) ;;
    forged) extra=(--no-server-header --header "Server:$forged") ;;
    esac
    fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m uvicorn --host 127.0.0.1 --port "$port" \
        --app-dir "$FP_APPS" "${extra[@]}" hello_asgi:app
}
