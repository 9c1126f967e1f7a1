# shellcheck shell=bash disable=SC2034,SC2154
# Apache httpd from Debian. It can shorten its Server value (ServerTokens) or, with
# mod_security, replace it, but it always sends the header ("Server: " stays when empty).
FP_PACKAGES[apache]="apache2 libapache2-mod-security2"
FP_FORGED[apache]="nginx/1.18.0"
FP_VARIANTS[apache]="default forged custom-errors prefork-mpm worker-mpm security-headers hardened keepalive-off timeouts"
FP_ORIGIN_VARIANTS[apache]="proxy"
FP_CONFIG[apache:prefork-mpm]="mpm_prefork instead of mpm_event"
FP_CONFIG[apache:worker-mpm]="mpm_worker instead of mpm_event"
FP_CONFIG[apache:security-headers]="Header always set X-Frame-Options, X-Content-Type-Options and Referrer-Policy; ServerTokens Prod"
FP_CONFIG[apache:hardened]="the security headers, ServerTokens Prod, ServerSignature Off, ErrorDocument 404, TraceEnable Off"
FP_CONFIG[apache:keepalive-off]="KeepAlive Off"
FP_CONFIG[apache:timeouts]="Timeout 30, KeepAliveTimeout 2, RequestReadTimeout header=5-10"
FP_CONFIG[apache:proxy]="mod_proxy_http: ProxyPass / to the origin"

fp_start_apache() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 m mpm=mpm_event
    # The modules a fresh Debian install enables (mods-enabled may hold more on this host).
    local mods=(access_compat alias auth_basic authn_core authn_file authz_core authz_host
        authz_user autoindex deflate dir env filter mime negotiation reqtimeout setenvif status)
    case "$variant" in
    prefork-mpm) mpm=mpm_prefork ;;
    worker-mpm) mpm=mpm_worker ;;
    security-headers | hardened) mods+=(headers) ;;
    proxy) mods+=(proxy proxy_http) ;;
    esac
    mods+=("$mpm")
    local timeout=300 keepalive=On keepalive_timeout=5
    case "$variant" in
    keepalive-off) keepalive=Off ;;
    timeouts) timeout=30 keepalive_timeout=2 ;;
    esac
    {
        echo "ServerRoot /etc/apache2"
        echo "DefaultRuntimeDir $dir"
        echo "PidFile $dir/apache.pid"
        echo "Mutex file:$dir default"
        echo "Timeout $timeout"
        echo "KeepAlive $keepalive"
        echo "MaxKeepAliveRequests 100"
        echo "KeepAliveTimeout $keepalive_timeout"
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
        security-headers | hardened)
            if [ "$variant" = hardened ]; then
                echo "ErrorDocument 404 /404.html"
                echo "TraceEnable Off"
            fi
            echo "ServerTokens Prod"
            echo "ServerSignature Off"
            echo 'Header always set X-Frame-Options "SAMEORIGIN"'
            echo 'Header always set X-Content-Type-Options "nosniff"'
            echo 'Header always set Referrer-Policy "strict-origin-when-cross-origin"'
            ;;
        timeouts) echo "RequestReadTimeout header=5-10,MinRate=500 body=10,MinRate=500" ;;
        proxy)
            echo "ProxyPreserveHost On"
            echo "ProxyPass / http://127.0.0.1:$origin/"
            echo "ProxyPassReverse / http://127.0.0.1:$origin/"
            ;;
        esac
    } >"$dir/apache.conf"
    APACHE_RUN_DIR=$dir APACHE_LOCK_DIR=$dir APACHE_LOG_DIR=$dir APACHE_PID_FILE=$dir/apache.pid \
        APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data \
        fp_spawn "$dir" "$dir/out.log" apache2 -f "$dir/apache.conf" -DFOREGROUND
}
