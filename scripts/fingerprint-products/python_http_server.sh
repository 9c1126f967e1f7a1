# shellcheck shell=bash disable=SC2034,SC2154
# Python's http.server (BaseHTTPRequestHandler) from Debian's python3; also an origin
# behind the fronts.
FP_PACKAGES[python_http_server]="python3"
FP_VARIANTS[python_http_server]="default removed forged custom-errors"
FP_FAMILY[python_http_server]=python-basehttp

fp_version_python_http_server() {
    dpkg-query -W -f='${Version}' \
        "$(dpkg-query -W -f='${Depends}' python3 | grep -o 'python3\.[0-9]*' | head -n 1)"
}

fp_start_python_http_server() {
    local variant=$1 port=$2 dir=$3 forged=$4
    if [ "$variant" = default ]; then
        fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m http.server "$port" --bind 127.0.0.1 --directory "$dir/www"
    else
        fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" "$FP_APPS/python_http_server.py" "$variant" "$port" "$dir/www" "$forged"
    fi
}
