# shellcheck shell=bash disable=SC2034,SC2154
# Twisted Web from Debian.
FP_PACKAGES[twisted]="python3-twisted"
FP_VARIANTS[twisted]="default removed forged custom-errors"

fp_start_twisted() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_twisted.py" "$1" "$2" "$3/www" "$4"; }
