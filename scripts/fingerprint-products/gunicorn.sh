# shellcheck shell=bash disable=SC2034,SC2154
# Gunicorn from Debian with a WSGI application; also an origin behind the fronts. It always
# sends "Server: gunicorn" and drops a Server header of the application. (With uvicorn's
# worker class it speaks uvicorn's HTTP code, so that is not a variant of its own.)
FP_PACKAGES[gunicorn]="gunicorn python3-gevent"
FP_VARIANTS[gunicorn]="default gthread-worker gevent-worker keepalive"
FP_CONFIG[gunicorn:gthread-worker]="--worker-class gthread --threads 4"
FP_CONFIG[gunicorn:gevent-worker]="--worker-class gevent"
FP_CONFIG[gunicorn:keepalive]="--worker-class gthread --keep-alive 30"

fp_start_gunicorn() {
    local variant=$1 port=$2 dir=$3 extra=()
    case "$variant" in
    gthread-worker) extra=(--worker-class gthread --threads 4) ;;
    gevent-worker) extra=(--worker-class gevent) ;;
    keepalive) extra=(--worker-class gthread --threads 2 --keep-alive 30) ;;
    esac
    fp_spawn "$dir" "$dir/out.log" gunicorn --bind "127.0.0.1:$port" --workers 1 --chdir "$FP_APPS" \
        --pid "$dir/gunicorn.pid" "${extra[@]}" hello_wsgi:app
}
