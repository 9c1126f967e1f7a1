# shellcheck shell=bash disable=SC2034,SC2154
# Fastify on Node, from npm (installed into the cache folder).
FP_PACKAGES[fastify]="nodejs"
FP_NPM[fastify]="fastify"
FP_VARIANTS[fastify]="default forged"
FP_FAMILY[fastify]=node-http

fp_version_fastify() { fp_npm_version fastify; }

fp_start_fastify() {
    NODE_PATH=$FP_CACHE/node/node_modules \
        fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_fastify.js" "$1" "$2" "$4"
}
