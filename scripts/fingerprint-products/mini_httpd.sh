# shellcheck shell=bash disable=SC2034,SC2154
# mini_httpd from Debian; its Server value is compiled in.
FP_PACKAGES[mini_httpd]="mini-httpd"
FP_VARIANTS[mini_httpd]="default custom-errors"

fp_start_mini_httpd() {
    local variant=$1 port=$2 dir=$3
    if [ "$variant" = custom-errors ]; then
        # mini_httpd sends errors/errNNN.html from the served folder when it exists.
        mkdir -p "$dir/www/errors"
        cp "$dir/www/404.html" "$dir/www/errors/err404.html"
        chmod -R a+rX "$dir/www/errors"
    fi
    fp_spawn "$dir" "$dir/out.log" mini_httpd -D -h 127.0.0.1 -p "$port" -d "$dir/www" -u nobody \
        -i "$dir/mini_httpd.pid" -l "$dir/access.log"
}
