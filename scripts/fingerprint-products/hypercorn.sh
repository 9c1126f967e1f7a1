# shellcheck shell=bash disable=SC2034,SC2154
# Hypercorn from Debian with an ASGI application.
FP_PACKAGES[hypercorn]="python3-hypercorn"
FP_VARIANTS[hypercorn]="default"

fp_start_hypercorn() {
    (cd "$FP_APPS" && fp_spawn "$3" "$3/out.log" "$FP_PYTHON" -m hypercorn --bind "127.0.0.1:$2" hello_asgi:app)
}
