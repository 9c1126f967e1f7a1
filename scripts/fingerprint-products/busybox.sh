# shellcheck shell=bash disable=SC2034,SC2154
# BusyBox httpd; it sends no Server header at all.
FP_PACKAGES[busybox]="busybox"
FP_VARIANTS[busybox]="default custom-errors"

fp_start_busybox() {
    local variant=$1 port=$2 dir=$3 conf=()
    if [ "$variant" = custom-errors ]; then
        echo "E404:$dir/www/404.html" >"$dir/httpd.conf"
        conf=(-c "$dir/httpd.conf")
    fi
    fp_spawn "$dir" "$dir/out.log" busybox httpd -f -p "127.0.0.1:$port" -h "$dir/www" "${conf[@]}"
}
