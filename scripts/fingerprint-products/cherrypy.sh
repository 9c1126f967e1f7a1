# shellcheck shell=bash disable=SC2034,SC2154
# CherryPy from Debian. Its value can be replaced; without one its WSGI server names the
# host instead. The 400 for a request without Host does not pass through the "/"
# configuration and keeps CherryPy's value.
FP_PACKAGES[cherrypy]="python3-cherrypy3"
FP_VARIANTS[cherrypy]="default forged custom-errors"

fp_start_cherrypy() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_cherrypy.py" "$1" "$2" "$3/www" "$4"; }
