# shellcheck shell=bash disable=SC2034,SC2154
# uWSGI from Debian with its Python 3 plugin, speaking HTTP itself (--http-socket).
FP_PACKAGES[uwsgi]="uwsgi uwsgi-plugin-python3"
FP_VARIANTS[uwsgi]="default"

fp_start_uwsgi() {
    fp_spawn "$3" "$3/out.log" uwsgi --plugin python3 --http-socket "127.0.0.1:$2" \
        --chdir "$FP_APPS" --wsgi-file "$FP_APPS/hello_wsgi.py" --callable app \
        --master --processes 1 --die-on-term --pidfile "$3/uwsgi.pid"
}
