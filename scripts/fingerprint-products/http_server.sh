# shellcheck shell=bash disable=SC2034,SC2154
# http-server on Node, from npm (installed into the cache folder), serving the folder.
FP_PACKAGES[http_server]="nodejs"
FP_NPM[http_server]="http-server"
FP_VARIANTS[http_server]="default"
FP_FAMILY[http_server]=node-http

fp_version_http_server() { fp_npm_version http-server; }

fp_start_http_server() {
    fp_spawn "$3" "$3/out.log" node "$FP_CACHE/node/node_modules/http-server/bin/http-server" \
        "$3/www" -a 127.0.0.1 -p "$2" -s -c-1
}
