# shellcheck shell=bash disable=SC2034,SC2154
# Koa on Node, from npm (installed into the cache folder).
FP_PACKAGES[koa]="nodejs"
FP_NPM[koa]="koa"
FP_VARIANTS[koa]="default forged"
FP_FAMILY[koa]=node-http

fp_version_koa() { fp_npm_version koa; }

fp_start_koa() {
    NODE_PATH=$FP_CACHE/node/node_modules \
        fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_koa.js" "$1" "$2" "$4"
}
