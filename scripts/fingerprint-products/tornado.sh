# shellcheck shell=bash disable=SC2034,SC2154
# Tornado from Debian.
FP_PACKAGES[tornado]="python3-tornado"
FP_VARIANTS[tornado]="default removed forged custom-errors"

fp_start_tornado() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_tornado.py" "$1" "$2" "$4"; }
