# shellcheck shell=bash disable=SC2034,SC2154
# Node's http module (Debian's or the machine's nodejs); it sends no Server header of its own.
FP_PACKAGES[node]="nodejs"
FP_VARIANTS[node]="default forged"
FP_FAMILY[node]=node-http

fp_start_node() { fp_spawn "$3" "$3/out.log" node "$FP_APPS/hello_node.js" "$1" "$2" "$4"; }
