# shellcheck shell=bash disable=SC2034,SC2154
# WEBrick from Debian's Ruby; it fills in its ServerSoftware setting whenever no value is set.
FP_PACKAGES[webrick]="ruby ruby-webrick"
FP_VERSION_OF[webrick]=ruby-webrick
FP_VARIANTS[webrick]="default forged custom-errors"

fp_start_webrick() { fp_spawn "$3" "$3/out.log" ruby "$FP_APPS/hello_webrick.rb" "$1" "$2" "$3/www" "$4"; }
