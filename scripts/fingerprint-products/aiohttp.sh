# shellcheck shell=bash disable=SC2034,SC2154
# aiohttp from Debian. Its own replies to requests it cannot parse (long URI, unknown
# method, a header line without a colon, two Host lines) skip on_response_prepare and keep
# its Server value.
FP_PACKAGES[aiohttp]="python3-aiohttp"
FP_VARIANTS[aiohttp]="default removed forged"

fp_start_aiohttp() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/hello_aiohttp.py" "$1" "$2" "$4"; }
