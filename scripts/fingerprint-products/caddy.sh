# shellcheck shell=bash disable=SC2034,SC2154
# Caddy from Debian (built on Go's net/http); also recorded as a reverse proxy.
FP_PACKAGES[caddy]="caddy"
FP_VARIANTS[caddy]="default removed forged custom-errors security-headers"
FP_FAMILY[caddy]=go-net-http
FP_ORIGIN_VARIANTS[caddy]="proxy"
FP_CONFIG[caddy:security-headers]="header adds X-Frame-Options, X-Content-Type-Options and Referrer-Policy"
FP_CONFIG[caddy:proxy]="reverse_proxy to the origin"

fp_start_caddy() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 extra="" serve="file_server"
    case "$variant" in
    # Caddy's error handling starts from fresh headers; it gets the same change.
    removed) extra="header -Server
    handle_errors {
        header -Server
    }" ;;
    forged) extra="header Server \"$forged\"
    handle_errors {
        header Server \"$forged\"
    }" ;;
    custom-errors) extra="handle_errors {
        rewrite * /{err.status_code}.html
        file_server
    }" ;;
    security-headers) extra="header {
        X-Frame-Options SAMEORIGIN
        X-Content-Type-Options nosniff
        Referrer-Policy strict-origin-when-cross-origin
    }" ;;
    proxy) serve="reverse_proxy 127.0.0.1:$origin" ;;
    esac
    # Debian's Caddyfile (a site for any host name, a root, file_server); the admin endpoint
    # is turned off so that several instances do not compete for its port.
    cat >"$dir/Caddyfile" <<EOF
{
    admin off
    auto_https off
}
:$port {
    bind 127.0.0.1
    root * $dir/www
    $serve
    $extra
}
EOF
    XDG_DATA_HOME=$dir XDG_CONFIG_HOME=$dir HOME=$dir \
        fp_spawn "$dir" "$dir/out.log" caddy run --config "$dir/Caddyfile" --adapter caddyfile
}
