# shellcheck shell=bash disable=SC2034,SC2154
# Express on Node, from npm (installed into the cache folder).
FP_PACKAGES[express]="nodejs"
FP_NPM[express]="express"
FP_VARIANTS[express]="default forged hardened"
FP_FAMILY[express]=node-http

fp_version_express() { fp_npm_version express; }

fp_start_express() {
    NODE_PATH=$FP_CACHE/node/node_modules \
        fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_express.js" "$1" "$2" "$4"
}
FP_CONFIG[express:hardened]="app.disable('x-powered-by')"
