# shellcheck shell=bash disable=SC2034,SC2154
# Tomcat 10 from Debian; it sends no Server header unless its connector names one.
FP_PACKAGES[tomcat]="tomcat10"
FP_VARIANTS[tomcat]="default forged custom-errors"
# The Java servers take long to start on a busy machine.
FP_WAIT[tomcat]=180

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
