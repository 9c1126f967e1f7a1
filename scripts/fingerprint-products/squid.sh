# shellcheck shell=bash disable=SC2034,SC2154
# Squid from Debian as an accelerator (reverse proxy) in front of an origin.
FP_PACKAGES[squid]="squid"
FP_FRONT[squid]=yes
FP_VARIANTS[squid]="default removed forged hardened"
FP_CONFIG[squid:hardened]="via off, httpd_suppress_version_string on, no Server, X-Cache or X-Cache-Lookup"
FP_ORIGIN_VARIANTS[squid]="default"

fp_start_squid() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 extra=""
    case "$variant" in
    removed) extra="reply_header_access Server deny all" ;;
    forged) extra="reply_header_access Server deny all
reply_header_replace Server $forged" ;;
    hardened) extra="via off
httpd_suppress_version_string on
reply_header_access Server deny all
reply_header_access X-Cache deny all
reply_header_access X-Cache-Lookup deny all" ;;
    esac
    mkdir -p "$dir/squid"
    chown proxy:proxy "$dir/squid"
    cat >"$dir/squid.conf" <<EOF
http_port 127.0.0.1:$port accel defaultsite=localhost no-vhost
cache_peer 127.0.0.1 parent $origin 0 no-query originserver name=backend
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
