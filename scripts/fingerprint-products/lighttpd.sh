# shellcheck shell=bash disable=SC2034,SC2154
# lighttpd from Debian, with Debian's lighttpd.conf; also recorded as a reverse proxy.
FP_PACKAGES[lighttpd]="lighttpd"
FP_VARIANTS[lighttpd]="default removed forged custom-errors security-headers keepalive-off"
FP_ORIGIN_VARIANTS[lighttpd]="proxy"
FP_CONFIG[lighttpd:security-headers]="mod_setenv adds X-Frame-Options, X-Content-Type-Options and Referrer-Policy"
FP_CONFIG[lighttpd:keepalive-off]="server.max-keep-alive-requests = 0"
FP_CONFIG[lighttpd:proxy]="mod_proxy to the origin"

fp_start_lighttpd() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 extra="" modules=""
    case "$variant" in
    removed) extra='server.tag = ""' ;;
    forged) extra="server.tag = \"$forged\"" ;;
    custom-errors) extra="server.errorfile-prefix = \"$dir/www/status-\""
        cp "$dir/www/404.html" "$dir/www/status-404.html" ;;
    security-headers) modules=', "mod_setenv"'
        extra='setenv.add-response-header = ( "X-Frame-Options" => "SAMEORIGIN", "X-Content-Type-Options" => "nosniff", "Referrer-Policy" => "strict-origin-when-cross-origin" )' ;;
    keepalive-off) extra="server.max-keep-alive-requests = 0" ;;
    proxy) modules=', "mod_proxy"'
        extra="proxy.server = ( \"\" => ( ( \"host\" => \"127.0.0.1\", \"port\" => $origin ) ) )" ;;
    esac
    # Debian's lighttpd.conf with the paths and the listen address changed.
    cat >"$dir/lighttpd.conf" <<EOF
server.modules = ( "mod_indexfile", "mod_access", "mod_alias", "mod_redirect"$modules )
server.document-root = "$dir/www"
server.upload-dirs = ( "$dir" )
server.errorlog = "$dir/err.log"
server.pid-file = "$dir/lighttpd.pid"
server.username = "www-data"
server.groupname = "www-data"
server.bind = "127.0.0.1"
server.port = $port
server.feature-flags += ("server.h2proto" => "enable")
server.feature-flags += ("server.h2c" => "enable")
server.feature-flags += ("server.graceful-shutdown-timeout" => 5)
server.http-parseopts = (
  "header-strict" => "enable",
  "host-strict" => "enable",
  "host-normalize" => "enable",
  "url-normalize-unreserved" => "enable",
  "url-normalize-required" => "enable",
  "url-ctrls-reject" => "enable",
  "url-path-2f-decode" => "enable",
  "url-path-dotseg-remove" => "enable",
)
index-file.names = ( "index.php", "index.html" )
url.access-deny = ( "~", ".inc" )
static-file.exclude-extensions = ( ".php", ".pl", ".fcgi" )
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
$extra
EOF
    touch "$dir/err.log"
    chown www-data "$dir/err.log"
    fp_spawn "$dir" "$dir/out.log" lighttpd -D -f "$dir/lighttpd.conf"
}
