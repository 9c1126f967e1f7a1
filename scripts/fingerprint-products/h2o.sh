# shellcheck shell=bash disable=SC2034,SC2154
# H2O from Debian. h2o 2.2 can drop its Server header (send-server-name) but has no
# setting for its value, and header.set refuses it ("the named header cannot be rewritten").
FP_PACKAGES[h2o]="h2o"
FP_VARIANTS[h2o]="default removed custom-errors"

fp_start_h2o() {
    local variant=$1 port=$2 dir=$3 extra=""
    case "$variant" in
    removed) extra="send-server-name: OFF" ;;
    custom-errors) extra="error-doc:
  status: 404
  url: /404.html" ;;
    esac
    # h2o writes its pid file after it has become nobody.
    mkdir -p "$dir/run"
    chown nobody "$dir/run"
    cat >"$dir/h2o.conf" <<EOF
listen:
  host: 127.0.0.1
  port: $port
pid-file: $dir/run/h2o.pid
error-log: $dir/run/err.log
$extra
hosts:
  default:
    paths:
      /:
        file.dir: $dir/www
EOF
    fp_spawn "$dir" "$dir/out.log" h2o -c "$dir/h2o.conf"
}
