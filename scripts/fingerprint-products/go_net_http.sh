# shellcheck shell=bash disable=SC2034,SC2154
# Go's net/http (Debian's golang-go): a tiny server the script builds into the cache folder.
# It sends no Server header of its own.
FP_PACKAGES[go_net_http]="golang-go"
FP_VARIANTS[go_net_http]="default forged"
FP_FAMILY[go_net_http]=go-net-http

fp_version_go_net_http() { go env GOVERSION 2>/dev/null || dpkg-query -W -f='${Version}' golang-go; }

fp_start_go_net_http() {
    local variant=$1 port=$2 dir=$3 forged=$4 bin=$FP_CACHE/go/hello_go
    if [ ! -x "$bin" ] || [ "$FP_APPS/hello_go.go" -nt "$bin" ]; then
        mkdir -p "$FP_CACHE/go"
        GOCACHE=$FP_CACHE/go/build GOPATH=$FP_CACHE/go/path GO111MODULE=off \
            go build -o "$bin" "$FP_APPS/hello_go.go" || return 1
    fi
    fp_spawn "$dir" "$dir/out.log" "$bin" "$variant" "$port" "$forged"
}
