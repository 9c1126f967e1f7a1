# shellcheck shell=bash disable=SC2034,SC2154
# Varnish Cache from Debian, in front of an origin. Requests with a method Varnish does not
# know go through in pipe mode, untouched by VCL: the origin's Server header comes back in
# every variant.
FP_PACKAGES[varnish]="varnish"
FP_FRONT[varnish]=yes
FP_VARIANTS[varnish]="default removed forged custom-errors hardened"
FP_CONFIG[varnish:hardened]="vcl_deliver unsets Server, Via, X-Varnish and X-Powered-By"
FP_ORIGIN_VARIANTS[varnish]="default"

fp_start_varnish() {
    local variant=$1 port=$2 dir=$3 forged=$4 origin=$5 deliver="" errors=""
    case "$variant" in
    removed) deliver="unset resp.http.Server;" ;;
    forged) deliver="set resp.http.Server = \"$forged\";" ;;
    hardened) deliver="unset resp.http.Server; unset resp.http.Via; unset resp.http.X-Varnish; unset resp.http.X-Powered-By;" ;;
    custom-errors)
        # A 404 of the origin becomes Varnish's own error reply with a page of ours.
        errors='sub vcl_backend_response {
    if (beresp.status == 404) { return (error(404, "Not Found")); }
}
sub vcl_backend_error {
    set beresp.http.Content-Type = "text/html; charset=utf-8";
    set beresp.body = {"<!DOCTYPE html>
<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>
"};
    return (deliver);
}' ;;
    esac
    cat >"$dir/default.vcl" <<EOF
vcl 4.1;
backend default {
    .host = "127.0.0.1";
    .port = "$origin";
}
sub vcl_deliver { $deliver }
sub vcl_synth { $deliver }
$errors
EOF
    fp_spawn "$dir" "$dir/out.log" varnishd -F -j none -a "127.0.0.1:$port" -T none -n "$dir/varnish" \
        -f "$dir/default.vcl" -s malloc,32m -P "$dir/varnish.pid"
}
