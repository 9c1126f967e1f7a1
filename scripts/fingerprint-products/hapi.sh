# shellcheck shell=bash disable=SC2034,SC2154
# hapi on Node, from npm (installed into the cache folder).
FP_PACKAGES[hapi]="nodejs"
FP_NPM[hapi]="@hapi/hapi"
FP_VARIANTS[hapi]="default forged"
FP_FAMILY[hapi]=node-http

fp_version_hapi() { fp_npm_version @hapi/hapi; }

fp_start_hapi() {
    NODE_PATH=$FP_CACHE/node/node_modules \
        fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_hapi.js" "$1" "$2" "$4"
}
