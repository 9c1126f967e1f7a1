# shellcheck shell=bash disable=SC2034,SC2154
# gevent's WSGI server (gevent.pywsgi) from Debian.
FP_PACKAGES[gevent]="python3-gevent"
FP_VARIANTS[gevent]="default"

fp_start_gevent() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_gevent.py" "$2"; }
