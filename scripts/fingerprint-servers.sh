# Server products that scripts/fingerprints.sh records; meant to be sourced (bash).
#
# Each product starts from its Debian package on 127.0.0.1 in its stock configuration:
# only the listen address and port, pid and log paths and a document root holding an
# index.html differ. The variants change the Server header by the product's own means:
#   default        stock configuration
#   removed        no Server header
#   forged         Server header set to another product's value
#   custom-errors  a custom page for 404
# fp_variants lists only the variants a product can produce by itself.
#
# The caches and proxies (varnish trafficserver nghttpx haproxy squid) front one fixed
# back end, Python's http.server serving the same document root.
#
#   fp_install_packages
#   fp_variants PRODUCT
#   fp_server_value PRODUCT VARIANT    the configured Server value, empty if none
#   fp_backend_product PRODUCT         the product behind a cache or proxy, empty if none
#   fp_start PRODUCT VARIANT PORT DIR  returns once the server answers on PORT
#   fp_stop PRODUCT DIR
#   fp_version PRODUCT                 the Debian package version
#   fp_free_port

FP_PRODUCTS=(nginx apache lighttpd caddy h2o mini_httpd busybox tomcat jetty varnish
    trafficserver nghttpx python_http_server gunicorn uvicorn tornado twisted waitress
    cherrypy aiohttp node webrick haproxy squid)

FP_FORGED_OTHER="Apache/2.4.41 (Ubuntu)"
FP_FORGED_APACHE="nginx/1.18.0"

# Debian's interpreter, whatever else comes first on PATH.
FP_PYTHON=/usr/bin/python3

FP_APPS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fingerprint-apps"

FP_PACKAGES=(curl python3 nginx libnginx-mod-http-headers-more-filter apache2
    libapache2-mod-security2 lighttpd caddy h2o mini-httpd busybox tomcat10 jetty9
    varnish trafficserver nghttp2-proxy gunicorn python3-uvicorn python3-tornado
    python3-twisted python3-waitress python3-cherrypy3 python3-aiohttp nodejs ruby
    ruby-webrick haproxy squid)

# Installs whatever of FP_PACKAGES is missing, without letting the packages start their
# system services.
fp_install_packages() {
    local missing=() p
    for p in "${FP_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    local policy=/usr/sbin/policy-rc.d made_policy="" status=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod +x "$policy"
        made_policy=yes
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" || status=$?
    [ -n "$made_policy" ] && $sudo rm -f "$policy"
    return "$status"
}

fp_package() {
    case "$1" in
    nginx) echo nginx ;;
    apache) echo apache2 ;;
    mini_httpd) echo mini-httpd ;;
    tomcat) echo tomcat10 ;;
    jetty) echo jetty9 ;;
    nghttpx) echo nghttp2-proxy ;;
    python_http_server) echo python3 ;;
    uvicorn) echo python3-uvicorn ;;
    tornado) echo python3-tornado ;;
    twisted) echo python3-twisted ;;
    waitress) echo python3-waitress ;;
    cherrypy) echo python3-cherrypy3 ;;
    aiohttp) echo python3-aiohttp ;;
    node) echo nodejs ;;
    webrick) echo ruby-webrick ;;
    *) echo "$1" ;;
    esac
}

fp_version() {
    local pkg
    pkg=$(fp_package "$1")
    if [ "$1" = python_http_server ]; then
        pkg=$(dpkg-query -W -f='${Depends}' python3 | grep -o 'python3\.[0-9]*' | head -n 1)
    fi
    dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null
}

fp_variants() {
    case "$1" in
    # Server value is compiled in (mini_httpd) or busybox httpd sends none at all.
    mini_httpd | busybox) echo "default custom-errors" ;;
    # h2o 2.2 can drop the header (send-server-name) but has no setting for its value, and
    # header.set refuses it ("the named header cannot be rewritten").
    h2o) echo "default removed custom-errors" ;;
    # Tomcat sends no Server header unless its connector names one.
    tomcat) echo "default forged custom-errors" ;;
    # Jetty can drop its header (sendServerVersion) but not rename it.
    jetty) echo "default removed custom-errors" ;;
    # Apache can shorten its value (ServerTokens) or, with mod_security, replace it; it
    # always sends the header (an empty signature still leaves "Server: ").
    apache) echo "default forged custom-errors" ;;
    # nghttpx always writes its --server-name value; it cannot leave the header out.
    nghttpx) echo "default forged" ;;
    varnish | haproxy) echo "default removed forged custom-errors" ;;
    # Node's http module sends no Server header of its own.
    node) echo "default forged" ;;
    # gunicorn always sends "Server: gunicorn" and drops a Server header of the application.
    gunicorn) echo "default" ;;
    # CherryPy's value can be replaced; without one its WSGI server names the host instead.
    # WEBrick fills in its ServerSoftware setting whenever no value is set.
    cherrypy | webrick) echo "default forged custom-errors" ;;
    lighttpd | caddy | python_http_server | twisted | tornado | nginx)
        echo "default removed forged custom-errors" ;;
    *) echo "default removed forged" ;;
    esac
}

# The Server value a variant configures (empty when none is configured).
fp_server_value() {
    case "$2" in
    forged) if [ "$1" = apache ]; then echo "$FP_FORGED_APACHE"; else echo "$FP_FORGED_OTHER"; fi ;;
    *) echo "" ;;
    esac
}

fp_backend_product() {
    case "$1" in
    varnish | trafficserver | nghttpx | haproxy | squid) echo python_http_server ;;
    *) echo "" ;;
    esac
}

fp_free_port() {
    "$FP_PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something answers HTTP on the port (any status), up to $2 seconds, while
# the processes recorded in DIR/pids ($3) still run.
fp_wait() {
    local port=$1 limit=${2:-30} dir=${3:-} i code pid
    for ((i = 0; i < limit * 5; i++)); do
        if [ -n "$dir" ] && [ -f "$dir/pids" ]; then
            for pid in $(cat "$dir/pids"); do
                if ! kill -0 "$pid" 2>/dev/null; then
                    echo "fp_wait: process $pid ended before 127.0.0.1:$port answered" >&2
                    return 1
                fi
            done
        fi
        code=$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$port/" 2>/dev/null) || true
        if [ -n "$code" ] && [ "$code" != 000 ]; then
            return 0
        fi
        sleep 0.2
    done
    echo "fp_wait: nothing answers on 127.0.0.1:$port" >&2
    return 1
}

# Runs a command in a session of its own (so fp_stop can end it with its children) and
# records its pid in DIR/pids.
fp_spawn() {
    local dir=$1 log=$2
    shift 2
    setsid "$@" >>"$log" 2>&1 </dev/null &
    echo $! >>"$dir/pids"
}

fp_stop() {
    local dir=$2 pid i
    [ -f "$dir/pids" ] || return 0
    for pid in $(tac "$dir/pids"); do
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $(cat "$dir/pids"); do
        for ((i = 0; i < 100; i++)); do
            kill -0 -- "-$pid" 2>/dev/null || kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    rm -f "$dir/pids"
}

fp_docroot() {
    local www=$1/www
    mkdir -p "$www"
    chmod 755 "$1" "$www"
    printf '<!DOCTYPE html>\n<html><head><title>hello</title></head><body><p>hello</p></body></html>\n' >"$www/index.html"
    printf '<!DOCTYPE html>\n<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>\n' >"$www/404.html"
    chmod 644 "$www"/*.html
}

# The back end behind the caches and proxies; its port is in DIR/backend_port.
fp_backend() {
    local dir=$1 front=$2 port
    port=$(fp_free_port)
    while [ "$port" = "$front" ]; do port=$(fp_free_port); done
    echo "$port" >"$dir/backend_port"
    fp_spawn "$dir" "$dir/backend.log" "$FP_PYTHON" -m http.server "$port" --bind 127.0.0.1 --directory "$dir/www"
    fp_wait "$port" 20 "$dir"
}

fp_start() {
    local product=$1 variant=$2 port=$3 dir=$4
    if [ -z "$dir" ] || [ -z "$port" ]; then
        echo "fp_start: PRODUCT VARIANT PORT DIR" >&2
        return 1
    fi
    mkdir -p "$dir"
    rm -f "$dir/pids"
    fp_docroot "$dir"
    local forged
    forged=$(fp_server_value "$product" forged)
    "fp_start_$product" "$variant" "$port" "$dir" "$forged" || return 1
    # The Java servers take long to start on a busy machine.
    local limit=${FP_WAIT:-60}
    case "$product" in tomcat | jetty) limit=${FP_WAIT:-180} ;; esac
    fp_wait "$port" "$limit" "$dir"
}

fp_start_nginx() {
    local variant=$1 port=$2 dir=$3 forged=$4 modules="" extra=""
    case "$variant" in
    removed)
        modules="load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;"
        extra="server_tokens off; more_clear_headers Server;" ;;
    forged)
        modules="load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;"
        extra="server_tokens off; more_set_headers 'Server: $forged';" ;;
    custom-errors) extra="error_page 404 /404.html;" ;;
    esac
    cat >"$dir/nginx.conf" <<EOF
$modules
user www-data;
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/err.log;
events { worker_connections 768; }
http {
    sendfile on;
    tcp_nopush on;
    types_hash_max_size 2048;
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    gzip on;
    $extra
    server {
        listen 127.0.0.1:$port default_server;
        root $dir/www;
        index index.html index.htm index.nginx-debian.html;
        server_name _;
        location / { try_files \$uri \$uri/ =404; }
    }
}
EOF
    fp_spawn "$dir" "$dir/out.log" nginx -c "$dir/nginx.conf" -p "$dir"
}

fp_start_apache() {
    local variant=$1 port=$2 dir=$3 forged=$4 m extra=""
    # The modules a fresh Debian install enables (mods-enabled may hold more on this host).
    local mods=(access_compat alias auth_basic authn_core authn_file authz_core authz_host
        authz_user autoindex deflate dir env filter mime mpm_event negotiation reqtimeout
        setenvif status)
    {
        echo "ServerRoot /etc/apache2"
        echo "DefaultRuntimeDir $dir"
        echo "PidFile $dir/apache.pid"
        echo "Mutex file:$dir default"
        echo "Timeout 300"
        echo "KeepAlive On"
        echo "MaxKeepAliveRequests 100"
        echo "KeepAliveTimeout 5"
        echo "User www-data"
        echo "Group www-data"
        echo "HostnameLookups Off"
        echo "ErrorLog $dir/err.log"
        echo "LogLevel warn"
        for m in "${mods[@]}"; do
            echo "Include mods-available/$m.load"
            [ -f "/etc/apache2/mods-available/$m.conf" ] && echo "Include mods-available/$m.conf"
        done
        echo "Listen 127.0.0.1:$port"
        cat <<EOF
<Directory />
    Options FollowSymLinks
    AllowOverride None
    Require all denied
</Directory>
<Directory $dir/www>
    Options Indexes FollowSymLinks
    AllowOverride None
    Require all granted
</Directory>
AccessFileName .htaccess
<FilesMatch "^\.ht">
    Require all denied
</FilesMatch>
LogFormat "%h %l %u %t \"%r\" %>s %O" common
IncludeOptional conf-enabled/*.conf
DocumentRoot $dir/www
EOF
        case "$variant" in
            forged)
            echo "ServerTokens Full"
            echo "LoadModule security2_module /usr/lib/apache2/modules/mod_security2.so"
            echo "SecServerSignature \"$forged\""
            ;;
        custom-errors) echo "ErrorDocument 404 /404.html" ;;
        esac
    } >"$dir/apache.conf"
    APACHE_RUN_DIR=$dir APACHE_LOCK_DIR=$dir APACHE_LOG_DIR=$dir APACHE_PID_FILE=$dir/apache.pid \
        APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data \
        fp_spawn "$dir" "$dir/out.log" apache2 -f "$dir/apache.conf" -DFOREGROUND
}

fp_start_lighttpd() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=""
    case "$variant" in
    removed) extra='server.tag = ""' ;;
    forged) extra="server.tag = \"$forged\"" ;;
    custom-errors) extra="server.errorfile-prefix = \"$dir/www/status-\""
        cp "$dir/www/404.html" "$dir/www/status-404.html" ;;
    esac
    # Debian's lighttpd.conf with the paths and the listen address changed.
    cat >"$dir/lighttpd.conf" <<EOF
server.modules = ( "mod_indexfile", "mod_access", "mod_alias", "mod_redirect" )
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

fp_start_caddy() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=""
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
    esac
    # Debian's Caddyfile (a site for any host name, a root, file_server); the admin endpoint is turned off
    # so that several instances do not compete for its port.
    cat >"$dir/Caddyfile" <<EOF
{
    admin off
    auto_https off
}
:$port {
    bind 127.0.0.1
    root * $dir/www
    file_server
    $extra
}
EOF
    XDG_DATA_HOME=$dir XDG_CONFIG_HOME=$dir HOME=$dir \
        fp_spawn "$dir" "$dir/out.log" caddy run --config "$dir/Caddyfile" --adapter caddyfile
}

fp_start_h2o() {
    local variant=$1 port=$2 dir=$3 extra=""
    case "$variant" in
    removed) extra="send-server-name: OFF" ;;
    custom-errors) extra="error-doc:
  status: 404
  url: /404.html" ;;
    esac
    # h2o writes its pid file after it has become nobody.
    mkdir -p "$dir/run"
    chown nobody "$dir/run"
    cat >"$dir/h2o.conf" <<EOF
listen:
  host: 127.0.0.1
  port: $port
pid-file: $dir/run/h2o.pid
error-log: $dir/run/err.log
$extra
hosts:
  default:
    paths:
      /:
        file.dir: $dir/www
EOF
    fp_spawn "$dir" "$dir/out.log" h2o -c "$dir/h2o.conf"
}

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

fp_start_busybox() {
    local variant=$1 port=$2 dir=$3 conf=()
    if [ "$variant" = custom-errors ]; then
        echo "E404:$dir/www/404.html" >"$dir/httpd.conf"
        conf=(-c "$dir/httpd.conf")
    fi
    fp_spawn "$dir" "$dir/out.log" busybox httpd -f -p "127.0.0.1:$port" -h "$dir/www" "${conf[@]}"
}

fp_start_tomcat() {
    local variant=$1 port=$2 dir=$3 forged=$4 server_attr=""
    [ "$variant" = forged ] && server_attr=" server=\"$forged\""
    mkdir -p "$dir/base/conf" "$dir/base/logs" "$dir/base/temp" "$dir/base/work" "$dir/base/webapps/ROOT"
    cp -r /etc/tomcat10/. "$dir/base/conf/"
    sed -i -e "s|<Connector port=\"8080\" protocol=\"HTTP/1.1\"|<Connector port=\"$port\" address=\"127.0.0.1\" protocol=\"HTTP/1.1\"$server_attr|" \
        "$dir/base/conf/server.xml"
    cp "$dir/www/index.html" "$dir/www/404.html" "$dir/base/webapps/ROOT/"
    if [ "$variant" = custom-errors ]; then
        mkdir -p "$dir/base/webapps/ROOT/WEB-INF"
        cat >"$dir/base/webapps/ROOT/WEB-INF/web.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<web-app xmlns="https://jakarta.ee/xml/ns/jakartaee" version="6.0">
  <error-page>
    <error-code>404</error-code>
    <location>/404.html</location>
  </error-page>
</web-app>
EOF
    fi
    CATALINA_HOME=/usr/share/tomcat10 CATALINA_BASE=$dir/base CATALINA_TMPDIR=$dir/base/temp \
        CATALINA_PID=$dir/tomcat.pid JAVA_OPTS="-Xmx192m -XX:TieredStopAtLevel=1 -Djava.awt.headless=true" \
        fp_spawn "$dir" "$dir/out.log" /usr/share/tomcat10/bin/catalina.sh run
}

fp_start_jetty() {
    local variant=$1 port=$2 dir=$3 extra=()
    mkdir -p "$dir/base/webapps/ROOT" "$dir/base/start.d" "$dir/base/logs"
    cp "$dir/www/index.html" "$dir/www/404.html" "$dir/base/webapps/ROOT/"
    # The modules of Debian's start.ini that serve static pages.
    printf -- '--module=server,http,deploy\n' >"$dir/base/start.d/zoo.ini"
    [ "$variant" = removed ] && extra=(jetty.httpConfig.sendServerVersion=false)
    if [ "$variant" = custom-errors ]; then
        mkdir -p "$dir/base/webapps/ROOT/WEB-INF"
        cat >"$dir/base/webapps/ROOT/WEB-INF/web.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<web-app xmlns="http://xmlns.jcp.org/xml/ns/javaee" version="3.1">
  <error-page>
    <error-code>404</error-code>
    <location>/404.html</location>
  </error-page>
</web-app>
EOF
    fi
    (cd "$dir/base" && fp_spawn "$dir" "$dir/out.log" java -Xmx192m -XX:TieredStopAtLevel=1 \
        -jar /usr/share/jetty9/start.jar jetty.home=/usr/share/jetty9 jetty.base="$dir/base" \
        jetty.http.host=127.0.0.1 jetty.http.port="$port" "${extra[@]}")
}

# Requests with a method Varnish does not know go through in pipe mode, untouched by VCL: the
# back end's Server header comes back in every variant.
fp_start_varnish() {
    local variant=$1 port=$2 dir=$3 forged=$4 deliver=""
    fp_backend "$dir" "$port" || return 1
    case "$variant" in
    removed) deliver="unset resp.http.Server;" ;;
    forged) deliver="set resp.http.Server = \"$forged\";" ;;
    esac
    local errors=""
    if [ "$variant" = custom-errors ]; then
        # A 404 of the back end becomes Varnish's own error reply with a page of ours.
        errors='sub vcl_backend_response {
    if (beresp.status == 404) { return (error(404, "Not Found")); }
}
sub vcl_backend_error {
    set beresp.http.Content-Type = "text/html; charset=utf-8";
    set beresp.body = {"<!DOCTYPE html>
<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>
"};
    return (deliver);
}'
    fi
    cat >"$dir/default.vcl" <<EOF
vcl 4.1;
backend default {
    .host = "127.0.0.1";
    .port = "$(cat "$dir/backend_port")";
}
sub vcl_deliver { $deliver }
sub vcl_synth { $deliver }
$errors
EOF
    fp_spawn "$dir" "$dir/out.log" varnishd -F -j none -a "127.0.0.1:$port" -T none -n "$dir/varnish" \
        -f "$dir/default.vcl" -s malloc,32m -P "$dir/varnish.pid"
}

fp_start_trafficserver() {
    local variant=$1 port=$2 dir=$3 forged=$4
    fp_backend "$dir" "$port" || return 1
    # A run root of its own: Debian's configuration copied, state and cache in DIR.
    local root=$dir/ts
    local etc=$root/etc
    mkdir -p "$root/cache" "$root/run" "$root/log" "$etc"
    cp -r /etc/trafficserver/. "$etc/"
    cat >"$root/runroot.yaml" <<EOF
prefix: /usr
exec_prefix: /usr
bindir: /usr/bin
sbindir: /usr/sbin
sysconfdir: $etc
datadir: $root/cache
includedir: /usr/include
libdir: /usr/lib/trafficserver
libexecdir: /usr/lib/trafficserver/modules
localstatedir: $root
runtimedir: $root/run
logdir: $root/log
cachedir: $root/cache
EOF
    echo "$root/cache 32M" >"$etc/storage.config"
    sed -i -e '/proxy.config.http.server_ports/d' -e '/proxy.config.admin.user_id/d' "$etc/records.config"
    cat >>"$etc/records.config" <<EOF
CONFIG proxy.config.http.server_ports STRING $port:ip-in=127.0.0.1
CONFIG proxy.config.admin.user_id STRING #-1
EOF
    echo "map / http://127.0.0.1:$(cat "$dir/backend_port")/" >"$etc/remap.config"
    case "$variant" in
    removed)
        printf 'cond %%{SEND_RESPONSE_HDR_HOOK}\nrm-header Server\n' >"$etc/server.conf"
        echo "header_rewrite.so $etc/server.conf" >>"$etc/plugin.config" ;;
    forged)
        printf 'cond %%{SEND_RESPONSE_HDR_HOOK}\nset-header Server "%s"\n' "$forged" >"$etc/server.conf"
        echo "header_rewrite.so $etc/server.conf" >>"$etc/plugin.config" ;;
    esac
    fp_spawn "$dir" "$dir/out.log" traffic_server --run-root="$root/runroot.yaml"
}

fp_start_nghttpx() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    fp_backend "$dir" "$port" || return 1
    [ "$variant" = forged ] && extra=(--server-name="$forged")
    : >"$dir/nghttpx.conf"
    fp_spawn "$dir" "$dir/out.log" nghttpx --conf="$dir/nghttpx.conf" \
        "--frontend=127.0.0.1,$port;no-tls" "--backend=127.0.0.1,$(cat "$dir/backend_port")" \
        --workers=1 --pid-file="$dir/nghttpx.pid" "${extra[@]}"
}

fp_start_haproxy() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=""
    fp_backend "$dir" "$port" || return 1
    case "$variant" in
    removed) extra="http-response del-header Server" ;;
    forged) extra="http-response set-header Server \"$forged\"" ;;
    custom-errors) extra="http-response return status 404 content-type \"text/html\" file $dir/www/404.html if { status 404 }" ;;
    esac
    # Debian's haproxy.cfg global and defaults sections, with one frontend and backend.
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
    server app1 127.0.0.1:$(cat "$dir/backend_port")
EOF
    fp_spawn "$dir" "$dir/out.log" haproxy -W -db -f "$dir/haproxy.cfg"
}

fp_start_squid() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=""
    fp_backend "$dir" "$port" || return 1
    case "$variant" in
    removed) extra="reply_header_access Server deny all" ;;
    forged) extra="reply_header_access Server deny all
reply_header_replace Server $forged" ;;
    esac
    mkdir -p "$dir/squid"
    chown proxy:proxy "$dir/squid"
    cat >"$dir/squid.conf" <<EOF
http_port 127.0.0.1:$port accel defaultsite=localhost no-vhost
cache_peer 127.0.0.1 parent $(cat "$dir/backend_port") 0 no-query originserver name=backend
cache_peer_access backend allow all
http_access allow all
pid_filename $dir/squid/squid.pid
cache_log $dir/squid/cache.log
access_log none
coredump_dir $dir/squid
cache_effective_user proxy
shutdown_lifetime 1 seconds
$extra
EOF
    # A service name of its own keeps its shared memory apart from any other squid.
    fp_spawn "$dir" "$dir/out.log" squid -N -n "zoo$port" -f "$dir/squid.conf"
}

fp_start_python_http_server() {
    local variant=$1 port=$2 dir=$3 forged=$4
    if [ "$variant" = default ]; then
        fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m http.server "$port" --bind 127.0.0.1 --directory "$dir/www"
    else
        fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" "$FP_APPS/python_http_server.py" "$variant" "$port" "$dir/www" "$forged"
    fi
}

fp_start_gunicorn() {
    local port=$2 dir=$3
    fp_spawn "$dir" "$dir/out.log" gunicorn --bind "127.0.0.1:$port" --workers 1 --chdir "$FP_APPS" \
        --pid "$dir/gunicorn.pid" hello_wsgi:app
}

fp_start_uvicorn() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    case "$variant" in
    removed) extra=(--no-server-header) ;;
    forged) extra=(--no-server-header --header "Server:$forged") ;;
    esac
    fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m uvicorn --host 127.0.0.1 --port "$port" \
        --app-dir "$FP_APPS" "${extra[@]}" hello_asgi:app
}

fp_start_waitress() {
    local variant=$1 port=$2 dir=$3 forged=$4 extra=()
    case "$variant" in
    removed) extra=(--ident=) ;;
    forged) extra=("--ident=$forged") ;;
    esac
    (cd "$FP_APPS" && fp_spawn "$dir" "$dir/out.log" "$FP_PYTHON" -m waitress --listen="127.0.0.1:$port" \
        "${extra[@]}" hello_wsgi:app)
}

fp_start_tornado() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_tornado.py" "$1" "$2" "$4"; }
fp_start_twisted() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_twisted.py" "$1" "$2" "$3/www" "$4"; }
# The 400 for a request without Host does not pass through the "/" configuration and keeps
# CherryPy's value.
fp_start_cherrypy() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_cherrypy.py" "$1" "$2" "$3/www" "$4"; }
# aiohttp's own replies to requests it cannot parse (long URI, unknown method, a header line
# without a colon, two Host lines) skip on_response_prepare and keep its Server value.
fp_start_aiohttp() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_aiohttp.py" "$1" "$2" "$4"; }
fp_start_node() { fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_node.js" "$1" "$2" "$4"; }
fp_start_webrick() { fp_spawn "$3" "$3/out.log" ruby "$FP_APPS/hello_webrick.rb" "$1" "$2" "$3/www" "$4"; }
