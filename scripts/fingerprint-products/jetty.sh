# shellcheck shell=bash disable=SC2034,SC2154
# Jetty 9 from Debian; it can drop its Server header (sendServerVersion) but not rename it.
FP_PACKAGES[jetty]="jetty9"
FP_VARIANTS[jetty]="default removed custom-errors"
FP_WAIT[jetty]=180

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
