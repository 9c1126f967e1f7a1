# shellcheck shell=bash disable=SC2034,SC2154
# PHP's built-in web server (Debian's php-cli): the folder as it is, or a front controller.
FP_PACKAGES[php_builtin]="php-cli"
FP_VARIANTS[php_builtin]="default router forged"
FP_CONFIG[php_builtin:router]="a router script (index.php) for every path"

fp_start_php_builtin() {
    local variant=$1 port=$2 dir=$3 forged=$4 router=()
    if [ "$variant" != default ]; then
        cp "$FP_APPS/index.php" "$dir/www/index.php"
        router=("$dir/www/index.php")
    fi
    [ "$variant" = forged ] || forged=""
    HOSTRIX_FORGED=$forged fp_spawn "$dir" "$dir/out.log" php -S "127.0.0.1:$port" -t "$dir/www" "${router[@]}"
}

fp_version_php_builtin() {
    dpkg-query -W -f='${Version}' \
        "$(dpkg-query -W -f='${Depends}' php-cli | grep -o 'php[0-9.]*-cli' | head -n 1)"
}
