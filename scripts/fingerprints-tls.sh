#!/usr/bin/env bash
# Records the TLS probe replies of real server products and rebuilds the TLS databases.
#
#   scripts/fingerprints-tls.sh [--no-install] [PRODUCT...]
#
# Makes a test CA and a certificate for 127.0.0.1 and localhost, then for each product (all
# by default) and each variant it supports starts it on a free loopback port, records every
# TLS probe into tests/identify/transcripts-tls/<product>/<variant>/ with a meta.json (product,
# version, variant, server, stack; backend for a TLS terminator), and stops it. At the end it
# builds data/identify/fingerprints-tls.json from all recordings and prints the evaluation.
# Variants: default, removed (no Server), forged (Server: Apache/2.4.41), tuned (Mozilla's
# "intermediate" TLS settings). The servers' packages are installed by scripts/deps.sh
# (never removing anything); --no-install skips that.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
if [ "${1:-}" = --no-install ]; then
    shift
else
    "$root/scripts/deps.sh" nginx libnginx-mod-http-headers-more-filter apache2 lighttpd \
        lighttpd-mod-openssl lighttpd-mod-gnutls lighttpd-mod-mbedtls lighttpd-mod-wolfssl \
        python3 gnutls-bin openssl golang-go nodejs stunnel4 hitch caddy h2o haproxy \
        nghttp2-proxy gunicorn tomcat10 jetty9 python3-twisted python3-openssl \
        python3-service-identity python3-h2 python3-priority
fi
tool=${HOSTRIX_FINGERPRINT:-$root/build/hostrix-fingerprint}
[ -x "$tool" ] || { echo "build hostrix-fingerprint first (cmake --build build)" >&2; exit 2; }
out_root=$root/tests/identify/transcripts-tls
work=$(mktemp -d /tmp/hostrix-tls-fingerprints.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

FORGED="Apache/2.4.41"
# Mozilla's "intermediate" configuration (TLS 1.2 and 1.3, its cipher list).
MOZ_CIPHERS="ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384"

deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

make_ca() {
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
        -subj "/CN=Hostrix TLS Recording CA" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
        -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
        -extfile ext.cnf -out server.pem 2>/dev/null
    cat server.pem server.key >server-with-key.pem
    mkdir -p www
    echo "hello" >www/index.html
    chmod -R a+rX "$work"
    cd - >/dev/null
}

# record PRODUCT DIR VARIANT STACK PORT VERSION [BACKEND] [FAMILY] [terminator]
record() {
    local product=$1 dir=$2 variant=$3 stack=$4 port=$5 version=$6 backend=${7:-} family=${8:-}
    local terminator=${9:-}
    local out=$out_root/$product/$dir
    # A server that never came up is not recorded (its timeouts would become its fingerprint)
    # and its earlier recording stays.
    wait_for_port "$port" || { echo "$product/$dir: not recorded" >&2; return 1; }
    rm -rf "$out"
    "$tool" record-tls --host 127.0.0.1 --port "$port" --out "$out" --cacert "$work/ca.pem" \
        --probe-timeout 2000 >"$work/last-record.txt"
    local server=null
    case $variant in
    forged) server="\"$FORGED\"" ;;
    esac
    {
        printf '{\n  "product": "%s",\n  "version": "%s",\n  "variant": "%s",\n' \
            "$product" "$version" "$variant"
        printf '  "server": %s,\n  "stack": "%s"' "$server" "$stack"
        [ -n "$backend" ] && printf ',\n  "backend": "%s"' "$backend"
        [ -n "$family" ] && printf ',\n  "family": "%s"' "$family"
        [ -n "$terminator" ] && printf ',\n  "terminator": true' 
        printf '\n}\n'
    } >"$out/meta.json"
    echo "$product/$dir: $(head -n 1 "$work/last-record.txt")"
}

stop_pidfile() {
    [ -f "$1" ] && kill "$(cat "$1")" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$(cat "$1" 2>/dev/null)" 2>/dev/null || break; sleep 0.1; done
    rm -f "$1"
}

stop_child() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

p_nginx() {
    local version; version=$(deb_version nginx)
    for variant in default removed forged tuned; do
        local port; port=$(free_port)
        local extra="" tls=""
        case $variant in
        removed) extra='more_clear_headers Server;' ;;
        forged) extra="more_set_headers \"Server: $FORGED\";" ;;
        tuned) tls="ssl_protocols TLSv1.2 TLSv1.3; ssl_ciphers $MOZ_CIPHERS; ssl_prefer_server_ciphers off; ssl_session_tickets off;" ;;
        esac
        cat >"$work/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;
daemon on; pid $work/nginx.pid; error_log $work/nginx-err.log;
events {}
http { access_log off;
  server { listen 127.0.0.1:$port ssl http2; root $work/www;
    ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key; $tls $extra } }
EOF
        nginx -c "$work/nginx.conf" -p "$work"
        record nginx "$variant" "$variant" openssl "$port" "$version"
        stop_pidfile "$work/nginx.pid"
    done
}

p_lighttpd() {
    local version; version=$(deb_version lighttpd)
    for lib in openssl gnutls mbedtls wolfssl; do
        local variants="default removed forged"
        [ "$lib" = openssl ] && variants="$variants tuned"
        for variant in $variants; do
            local port; port=$(free_port)
            local tag=""
            case $variant in
            removed) tag='server.tag = ""' ;;
            forged) tag="server.tag = \"$FORGED\"" ;;
            tuned) tag="ssl.openssl.ssl-conf-cmd = (\"MinProtocol\" => \"TLSv1.2\", \"CipherString\" => \"$MOZ_CIPHERS\", \"Options\" => \"-ServerPreference,-SessionTicket\")" ;;
            esac
            cat >"$work/lighttpd.conf" <<EOF
server.modules += ( "mod_$lib" )
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$work/lighttpd.pid"
server.errorlog = "$work/lighttpd-err.log"
index-file.names = ( "index.html" )
ssl.engine = "enable"
ssl.pemfile = "$work/server.pem"
ssl.privkey = "$work/server.key"
$tag
EOF
            lighttpd -f "$work/lighttpd.conf"
            local stack=$lib
            record lighttpd "$variant-$lib" "$variant" "$stack" "$port" "$version"
            stop_pidfile "$work/lighttpd.pid"
        done
    done
}

p_apache() {
    local version; version=$(deb_version apache2)
    for variant in default tuned; do
        local port; port=$(free_port)
        local tls=""
        [ "$variant" = tuned ] && tls="SSLProtocol -all +TLSv1.2 +TLSv1.3
SSLCipherSuite $MOZ_CIPHERS
SSLHonorCipherOrder off
SSLSessionTickets off"
        mkdir -p "$work/apache"
        cat >"$work/apache.conf" <<EOF
ServerRoot /etc/apache2
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so
LoadModule socache_shmcb_module /usr/lib/apache2/modules/mod_socache_shmcb.so
LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so
LoadModule http2_module /usr/lib/apache2/modules/mod_http2.so
TypesConfig /etc/mime.types
ServerName localhost
Listen 127.0.0.1:$port
PidFile $work/apache.pid
ErrorLog $work/apache-err.log
DocumentRoot $work/www
User www-data
Group www-data
DirectoryIndex index.html
Protocols h2 http/1.1
SSLEngine on
SSLCertificateFile $work/server.pem
SSLCertificateKeyFile $work/server.key
$tls
EOF
        APACHE_RUN_DIR=$work/apache APACHE_LOCK_DIR=$work/apache apache2 -f "$work/apache.conf" -k start
        record apache "$variant" "$variant" openssl "$port" "$version"
        stop_pidfile "$work/apache.pid"
    done
}

p_python() {
    local version; version=$(python3 -c 'import platform; print(platform.python_version())')
    for variant in default forged; do
        local port; port=$(free_port)
        local server=""
        [ "$variant" = forged ] && server=$FORGED
        python3 - "$port" "$work" "$server" 2>/dev/null <<'EOF' &
import http.server, ssl, sys, functools
port, work, forged = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    def version_string(self):
        return forged or super().version_string()
handler = functools.partial(Handler, directory=work + "/www")
httpd = http.server.HTTPServer(("127.0.0.1", port), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/server.pem", work + "/server.key")
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
EOF
        local pid=$!
        record python_http_server "$variant" "$variant" openssl "$port" "$version" "" python-basehttp
        stop_child "$pid"
    done
}

p_gnutls_serv() {
    local port; port=$(free_port)
    gnutls-serv --http --port "$port" --x509certfile "$work/server.pem" \
        --x509keyfile "$work/server.key" >/dev/null 2>&1 &
    local pid=$!
    record gnutls-serv default default gnutls "$port" "$(deb_version gnutls-bin)"
    stop_child "$pid"
}

p_openssl_s_server() {
    local port; port=$(free_port)
    (cd "$work/www" && exec openssl s_server -accept "127.0.0.1:$port" -cert "$work/server.pem" \
        -key "$work/server.key" -WWW -quiet) >/dev/null 2>&1 &
    local pid=$!
    record openssl-s_server default default openssl "$port" "$(deb_version openssl)"
    stop_child "$pid"
}

p_go() {
    command -v go >/dev/null || { echo "go: not installed" >&2; return 0; }
    local version; version=$(go version | awk '{print $3}')
    mkdir -p "$work/go"
    cat >"$work/go/main.go" <<'EOF'
package main

import (
	"net/http"
	"os"
)

func main() {
	forged := os.Args[3]
	files := http.FileServer(http.Dir(os.Args[2] + "/www"))
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if forged != "" {
			w.Header().Set("Server", forged)
		}
		files.ServeHTTP(w, r)
	})
	panic(http.ListenAndServeTLS("127.0.0.1:"+os.Args[1], os.Args[2]+"/server.pem",
		os.Args[2]+"/server.key", handler))
}
EOF
    (cd "$work/go" && GOCACHE=$work/go/cache GO111MODULE=off GOFLAGS= go build -o server main.go)
    for variant in default forged; do
        local port; port=$(free_port)
        local server=""
        [ "$variant" = forged ] && server=$FORGED
        "$work/go/server" "$port" "$work" "$server" &
        local pid=$!
        record go_net_http "$variant" "$variant" go "$port" "$version" "" go-net-http
        stop_child "$pid"
    done
}

p_node() {
    command -v node >/dev/null || { echo "node: not installed" >&2; return 0; }
    local port; port=$(free_port)
    node -e '
const https = require("https"), fs = require("fs");
const [port, work] = process.argv.slice(1);
https.createServer({key: fs.readFileSync(work + "/server.key"), cert: fs.readFileSync(work + "/server.pem")},
  (req, res) => { res.writeHead(200, {"Content-Type": "text/plain"}); res.end("hello\n"); })
  .listen(Number(port), "127.0.0.1");' "$port" "$work" &
    local pid=$!
    record node default default openssl "$port" "$(node --version)" "" node-http
    stop_child "$pid"
}

# nginx on a plain port behind a TLS terminator.
origin_nginx() {
    local port=$1
    cat >"$work/origin.conf" <<EOF
daemon on; pid $work/origin.pid; error_log $work/origin-err.log;
events {}
http { access_log off; server { listen 127.0.0.1:$port; root $work/www; } }
EOF
    nginx -c "$work/origin.conf" -p "$work"
}

p_stunnel() {
    local origin; origin=$(free_port)
    local port; port=$(free_port)
    origin_nginx "$origin"
    cat >"$work/stunnel.conf" <<EOF
foreground = yes
pid =
[https]
accept = 127.0.0.1:$port
connect = 127.0.0.1:$origin
cert = $work/server.pem
key = $work/server.key
EOF
    stunnel4 "$work/stunnel.conf" >/dev/null 2>&1 &
    local pid=$!
    record stunnel default default openssl "$port" "$(deb_version stunnel4)" nginx "" terminator
    stop_child "$pid"
    stop_pidfile "$work/origin.pid"
}

p_hitch() {
    local origin; origin=$(free_port)
    local port; port=$(free_port)
    origin_nginx "$origin"
    cat >"$work/hitch.conf" <<EOF
frontend = "[127.0.0.1]:$port"
backend = "[127.0.0.1]:$origin"
pem-file = "$work/server-with-key.pem"
workers = 1
daemon = off
user = "nobody"
EOF
    hitch --config="$work/hitch.conf" >/dev/null 2>&1 &
    local pid=$!
    record hitch default default openssl "$port" "$(deb_version hitch)" nginx "" terminator
    stop_child "$pid"
    stop_pidfile "$work/origin.pid"
}

p_caddy() {
    local version; version=$(deb_version caddy)
    for variant in default removed forged; do
        local port; port=$(free_port)
        local extra=""
        case $variant in
        # Caddy's error handling starts from fresh headers; it gets the same change.
        removed) extra="header -Server
    handle_errors {
        header -Server
    }" ;;
        forged) extra="header Server \"$FORGED\"
    handle_errors {
        header Server \"$FORGED\"
    }" ;;
        esac
        mkdir -p "$work/caddy"
        cat >"$work/caddy/Caddyfile" <<EOF
{
    admin off
    auto_https off
}
https://:$port {
    bind 127.0.0.1
    tls $work/server.pem $work/server.key
    root * $work/www
    $extra
    file_server
}
EOF
        XDG_DATA_HOME=$work/caddy XDG_CONFIG_HOME=$work/caddy HOME=$work/caddy \
            caddy run --config "$work/caddy/Caddyfile" --adapter caddyfile >/dev/null 2>&1 &
        local pid=$!
        record caddy "$variant" "$variant" go "$port" "$version" "" go-net-http
        stop_child "$pid"
    done
}

p_h2o() {
    local version; version=$(deb_version h2o)
    for variant in default removed; do
        local port; port=$(free_port)
        local extra=""
        [ "$variant" = removed ] && extra="send-server-name: OFF"
        mkdir -p "$work/h2o"
        chown nobody "$work/h2o"
        cat >"$work/h2o/h2o.conf" <<EOF
listen:
  host: 127.0.0.1
  port: $port
  ssl:
    certificate-file: $work/server.pem
    key-file: $work/server.key
pid-file: $work/h2o/h2o.pid
error-log: $work/h2o/err.log
$extra
hosts:
  default:
    paths:
      /:
        file.dir: $work/www
EOF
        h2o -c "$work/h2o/h2o.conf" >/dev/null 2>&1 &
        local pid=$!
        record h2o "$variant" "$variant" openssl "$port" "$version"
        stop_child "$pid"
    done
}

p_haproxy() {
    local version; version=$(deb_version haproxy)
    for variant in default removed forged; do
        local origin; origin=$(free_port)
        local port; port=$(free_port)
        local extra=""
        case $variant in
        removed) extra="http-response del-header Server" ;;
        forged) extra="http-response set-header Server \"$FORGED\"" ;;
        esac
        origin_nginx "$origin"
        cat >"$work/haproxy.cfg" <<EOF
global
    pidfile $work/haproxy.pid
defaults
    mode http
    timeout connect 5s
    timeout client 10s
    timeout server 10s
frontend web
    bind 127.0.0.1:$port ssl crt $work/server-with-key.pem alpn h2,http/1.1
    $extra
    default_backend origin
backend origin
    server origin 127.0.0.1:$origin
EOF
        haproxy -db -f "$work/haproxy.cfg" >/dev/null 2>&1 &
        local pid=$!
        record haproxy "$variant" "$variant" openssl "$port" "$version" nginx
        stop_child "$pid"
        stop_pidfile "$work/origin.pid"
    done
}

p_nghttpx() {
    local version; version=$(deb_version nghttp2-proxy)
    for variant in default forged; do
        local origin; origin=$(free_port)
        local port; port=$(free_port)
        local extra=()
        [ "$variant" = forged ] && extra=(--server-name="$FORGED")
        origin_nginx "$origin"
        : >"$work/nghttpx.conf"
        nghttpx --conf="$work/nghttpx.conf" "--frontend=127.0.0.1,$port" \
            "--backend=127.0.0.1,$origin" --workers=1 "${extra[@]}" \
            "$work/server.key" "$work/server.pem" >/dev/null 2>&1 &
        local pid=$!
        record nghttpx "$variant" "$variant" openssl "$port" "$version" nginx
        stop_child "$pid"
        stop_pidfile "$work/origin.pid"
    done
}

p_gunicorn() {
    local port; port=$(free_port)
    (cd "$root/scripts/fingerprint-apps" && exec gunicorn --bind "127.0.0.1:$port" --workers 1 \
        --certfile "$work/server.pem" --keyfile "$work/server.key" hello_wsgi:app) >/dev/null 2>&1 &
    local pid=$!
    record gunicorn default default openssl "$port" "$(deb_version gunicorn)"
    stop_child "$pid"
}

# Twisted's own twistd is twistd3 on Debian; the starter serves the same site through the same
# "ssl:" endpoint (pyOpenSSL; h2 with python3-h2) and can drop or forge Server, as the plain
# recordings do.
p_twisted() {
    local version; version=$(deb_version python3-twisted)
    for variant in default removed forged; do
        local port; port=$(free_port)
        "$LIB_PYTHON" "$root/scripts/fingerprint-apps/hello_twisted.py" "$variant" "$port" \
            "$work/www" "$FORGED" "$work/server.pem" "$work/server.key" >"$work/twisted.log" 2>&1 &
        local pid=$!
        record twisted "$variant" "$variant" openssl "$port" "$version"
        stop_child "$pid"
    done
}

p_tomcat() {
    local version; version=$(deb_version tomcat10)
    for variant in default forged; do
        local port; port=$(free_port)
        local server_attr=""
        [ "$variant" = forged ] && server_attr=" server=\"$FORGED\""
        local base=$work/tomcat
        rm -rf "$base"
        mkdir -p "$base/conf" "$base/logs" "$base/temp" "$base/work" "$base/webapps/ROOT"
        cp -r /etc/tomcat10/. "$base/conf/"
        cp "$work/www/index.html" "$base/webapps/ROOT/"
        python3 - "$base/conf/server.xml" "$port" "$work" "$server_attr" <<'EOF'
import re, sys
path, port, work, attr = sys.argv[1:]
text = open(path).read()
text = re.sub(r'<Connector port="8080".*?/>', '', text, flags=re.S)
connector = (f'<Connector port="{port}" address="127.0.0.1" '
             f'protocol="org.apache.coyote.http11.Http11NioProtocol" SSLEnabled="true"{attr}>\n'
             '  <UpgradeProtocol className="org.apache.coyote.http2.Http2Protocol" />\n'
             f'  <SSLHostConfig><Certificate certificateFile="{work}/server.pem" '
             f'certificateKeyFile="{work}/server.key" type="RSA" /></SSLHostConfig>\n'
             '</Connector>\n')
engine = '<Engine name="Catalina" defaultHost="localhost">'
text = text.replace(engine, connector + engine, 1)
open(path, 'w').write(text)
EOF
        CATALINA_HOME=/usr/share/tomcat10 CATALINA_BASE=$base CATALINA_TMPDIR=$base/temp \
            JAVA_OPTS="-Xmx192m -XX:TieredStopAtLevel=1 -Djava.awt.headless=true" \
            /usr/share/tomcat10/bin/catalina.sh run >"$work/tomcat.log" 2>&1 &
        local pid=$!
        for _ in $(seq 1 300); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            sleep 0.2
        done
        record tomcat "$variant" "$variant" jsse "$port" "$version"
        stop_child "$pid"
    done
}

p_jetty() {
    local version; version=$(deb_version jetty9)
    local base=$work/jetty
    rm -rf "$base"
    mkdir -p "$base/start.d" "$base/webapps/ROOT" "$base/etc"
    cp "$work/www/index.html" "$base/webapps/ROOT/"
    openssl pkcs12 -export -in "$work/server.pem" -inkey "$work/server.key" \
        -out "$base/etc/keystore.p12" -passout pass:hostrix
    printf -- '--module=server,http,deploy,ssl,https,http2\n' >"$base/start.d/zoo.ini"
    for variant in default removed; do
        local port; port=$(free_port)
        local plain; plain=$(free_port)
        local extra=()
        [ "$variant" = removed ] && extra=(jetty.httpConfig.sendServerVersion=false)
        (cd "$base" && exec java -Xmx192m -XX:TieredStopAtLevel=1 -jar /usr/share/jetty9/start.jar \
            jetty.home=/usr/share/jetty9 jetty.base="$base" jetty.http.host=127.0.0.1 \
            jetty.http.port="$plain" jetty.ssl.host=127.0.0.1 jetty.ssl.port="$port" \
            jetty.sslContext.keyStorePath=etc/keystore.p12 jetty.sslContext.keyStoreType=PKCS12 \
            jetty.sslContext.keyStorePassword=hostrix jetty.sslContext.keyManagerPassword=hostrix \
            jetty.sslContext.trustStorePath=etc/keystore.p12 \
            jetty.sslContext.trustStoreType=PKCS12 jetty.sslContext.trustStorePassword=hostrix \
            "${extra[@]}") >/dev/null 2>&1 &
        local pid=$!
        for _ in $(seq 1 300); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            sleep 0.2
        done
        record jetty "$variant" "$variant" jsse "$port" "$version"
        stop_child "$pid"
    done
}

PRODUCTS=(nginx lighttpd apache python gnutls_serv openssl_s_server go node stunnel hitch caddy h2o
    haproxy nghttpx gunicorn twisted tomcat jetty)
[ $# -gt 0 ] && PRODUCTS=("$@")
make_ca
for p in "${PRODUCTS[@]}"; do
    "p_$p" || echo "$p: failed" >&2
done
"$tool" build-tls --transcripts "$out_root" --out "$root/data/identify/fingerprints-tls.json"
"$tool" evaluate-tls --transcripts "$out_root"
