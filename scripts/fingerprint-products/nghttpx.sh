# shellcheck shell=bash disable=SC2034,SC2154
# nghttpx (nghttp2's proxy) from Debian, in front of an origin; it always writes its
# --server-name value and cannot leave the header out.
FP_PACKAGES[nghttpx]="nghttp2-proxy"
FP_FRONT[nghttpx]=yes
FP_VARIANTS[nghttpx]="default forged no-via"
FP_CONFIG[nghttpx:no-via]="--no-via"
FP_ORIGIN_VARIANTS[nghttpx]="default"

fp_start_nghttpx() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 extra=()
    [ "$variant" = forged ] && extra=(--server-name="$forged")
    [ "$variant" = no-via ] && extra=(--no-via)
    : >"$dir/nghttpx.conf"
    fp_spawn "$dir" "$dir/out.log" nghttpx --conf="$dir/nghttpx.conf" \
        "--frontend=127.0.0.1,$port;no-tls" "--backend=127.0.0.1,$origin" \
        --workers=1 --pid-file="$dir/nghttpx.pid" "${extra[@]}"
}
