# shellcheck shell=bash disable=SC2034,SC2154
# nginx from Debian; also recorded as a reverse proxy and as the front of a PHP application.
FP_PACKAGES[nginx]="nginx libnginx-mod-http-headers-more-filter php-fpm"
FP_VARIANTS[nginx]="default removed forged custom-errors tokens-off security-headers hardened keepalive-off timeouts php-fpm"
FP_ORIGIN_VARIANTS[nginx]="proxy"
FP_CONFIG[nginx:tokens-off]="server_tokens off"
FP_CONFIG[nginx:security-headers]="add_header X-Frame-Options, X-Content-Type-Options and Referrer-Policy, always"
FP_CONFIG[nginx:hardened]="server_tokens off, the three security headers, error_page 404"
FP_CONFIG[nginx:keepalive-off]="keepalive_timeout 0"
FP_CONFIG[nginx:timeouts]="client_header_timeout 10s, client_body_timeout 10s, keepalive_timeout 5s, send_timeout 10s"
FP_CONFIG[nginx:php-fpm]="a PHP front controller (index.php for every path) through php-fpm"
FP_CONFIG[nginx:proxy]="proxy_pass to the origin"

fp_start_nginx() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 modules="" extra="" location
    location="location / { try_files \$uri \$uri/ =404; }"
    case "$variant" in
    removed)
        modules="load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;"
        extra="server_tokens off; more_clear_headers Server;" ;;
    forged)
        modules="load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;"
        extra="server_tokens off; more_set_headers 'Server: $forged';" ;;
    custom-errors) extra="error_page 404 /404.html;" ;;
    security-headers | hardened)
        extra="add_header X-Frame-Options SAMEORIGIN always;
    add_header X-Content-Type-Options nosniff always;
    add_header Referrer-Policy strict-origin-when-cross-origin always;"
        [ "$variant" = hardened ] && extra="$extra
    server_tokens off;
    error_page 404 /404.html;" ;;
    tokens-off) extra="server_tokens off;" ;;
    keepalive-off) extra="keepalive_timeout 0;" ;;
    timeouts) extra="client_header_timeout 10s; client_body_timeout 10s; keepalive_timeout 5s; send_timeout 10s;" ;;
    proxy)
        location="location / {
            proxy_pass http://127.0.0.1:$origin;
            proxy_set_header Host \$host;
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
        }" ;;
    php-fpm)
        fp_php_fpm "$dir" || return 1
        # Debian's snippet includes fastcgi.conf relative to the configuration's folder.
        ln -sf /etc/nginx/snippets "$dir/snippets"
        ln -sf /etc/nginx/fastcgi.conf "$dir/fastcgi.conf"
        location="location / { try_files \$uri /index.php\$is_args\$args; }
        location ~ \\.php\$ {
            include snippets/fastcgi-php.conf;
            fastcgi_pass unix:$dir/php-fpm.sock;
        }" ;;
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
        $location
    }
}
EOF
    fp_spawn "$dir" "$dir/out.log" nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/err.log"
}

# php-fpm with Debian's php.ini and one static pool on a socket in DIR; DIR/www/index.php
# is the application: "hello" at /, its own 404 elsewhere.
fp_php_fpm() {
    local dir=$1 fpm
    fpm=$(ls /usr/sbin/php-fpm* | head -n 1)
    rm -f "$dir/www/index.html"
    cp "$FP_APPS/index.php" "$dir/www/index.php"
    chmod 644 "$dir/www/index.php"
    cat >"$dir/php-fpm.conf" <<EOF
[global]
pid = $dir/php-fpm.pid
error_log = $dir/php-fpm.log
daemonize = no
[www]
user = www-data
group = www-data
listen = $dir/php-fpm.sock
listen.owner = www-data
listen.group = www-data
pm = static
pm.max_children = 2
EOF
    fp_spawn "$dir" "$dir/php-fpm.log" "$fpm" -F -R -y "$dir/php-fpm.conf"
    local i
    for ((i = 0; i < 100; i++)); do
        [ -S "$dir/php-fpm.sock" ] && return 0
        sleep 0.1
    done
    echo "php-fpm made no socket" >&2
    return 1
}
