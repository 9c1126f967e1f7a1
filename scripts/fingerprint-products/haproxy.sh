# shellcheck shell=bash disable=SC2034,SC2154
# HAProxy from Debian with Debian's global and defaults sections, in front of an origin.
FP_PACKAGES[haproxy]="haproxy"
FP_FRONT[haproxy]=yes
FP_VARIANTS[haproxy]="default removed forged custom-errors security-headers"
FP_CONFIG[haproxy:security-headers]="http-response set-header X-Frame-Options, X-Content-Type-Options and Referrer-Policy"
FP_ORIGIN_VARIANTS[haproxy]="default"

fp_start_haproxy() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 extra=""
    case "$variant" in
    removed) extra="http-response del-header Server" ;;
    forged) extra="http-response set-header Server \"$forged\"" ;;
    security-headers) extra="http-response set-header X-Frame-Options SAMEORIGIN
    http-response set-header X-Content-Type-Options nosniff
    http-response set-header Referrer-Policy strict-origin-when-cross-origin" ;;
    custom-errors) extra="http-response return status 404 content-type \"text/html\" file $dir/www/404.html if { status 404 }" ;;
    esac
    cat >"$dir/haproxy.cfg" <<EOF
global
    log /dev/log local0
    pidfile $dir/haproxy.pid
defaults
    log global
    mode http
    option httplog
    option dontlognull
    timeout connect 5000
    timeout client  50000
    timeout server  50000
    errorfile 400 /etc/haproxy/errors/400.http
    errorfile 403 /etc/haproxy/errors/403.http
    errorfile 408 /etc/haproxy/errors/408.http
    errorfile 500 /etc/haproxy/errors/500.http
    errorfile 502 /etc/haproxy/errors/502.http
    errorfile 503 /etc/haproxy/errors/503.http
    errorfile 504 /etc/haproxy/errors/504.http
frontend web
    bind 127.0.0.1:$port
    $extra
    default_backend app
backend app
    server app1 127.0.0.1:$origin
EOF
    fp_spawn "$dir" "$dir/out.log" haproxy -W -db -f "$dir/haproxy.cfg"
}
