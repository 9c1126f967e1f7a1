# shellcheck shell=bash disable=SC2034,SC2154
# Werkzeug's development server from Debian (built on Python's http.server).
FP_PACKAGES[werkzeug]="python3-werkzeug"
FP_VARIANTS[werkzeug]="default"
FP_FAMILY[werkzeug]=python-basehttp

fp_start_werkzeug() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_werkzeug.py" "$2"; }
