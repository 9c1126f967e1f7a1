# shellcheck shell=bash disable=SC2034,SC2154
# Apache Traffic Server from Debian, as a reverse proxy in front of an origin.
FP_PACKAGES[trafficserver]="trafficserver"
FP_FRONT[trafficserver]=yes
FP_VARIANTS[trafficserver]="default removed forged"
FP_ORIGIN_VARIANTS[trafficserver]="default"

fp_start_trafficserver() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5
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
    echo "map / http://127.0.0.1:$origin/" >"$etc/remap.config"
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
