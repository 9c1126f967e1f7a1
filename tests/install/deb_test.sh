#!/usr/bin/env bash
# Builds the Debian packages with cpack and reads each back: its control fields, its
# contents, and a Depends line that names the package of every shared library its programs
# load. hostrix-cli must pull in nothing graphical.
# Usage: deb_test.sh BUILD_DIR CPACK WITH_WINDOW(ON|OFF) MANUAL_PAGE(path or empty)
set -euo pipefail
build=$1
cpack=$2
with_window=$3
manual=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack did not build the packages"; }
arch=$(dpkg --print-architecture)
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
packages="hostrix-cli libhostrixnet-dev"
[ "$with_window" = ON ] && packages="hostrix $packages"
expected=$(tr ' ' '\n' <<<"$packages" | sed "s/\$/_2.2.1_$arch.deb/" | sort)
made=$(cd "$work" && ls -- *.deb | sort)
[ "$made" = "$expected" ] || fail "cpack made '$made', expected '$expected'"

for name in $packages; do
    deb=$work/${name}_2.2.1_$arch.deb
    # --- Control fields (dpkg-deb -I)
    dpkg-deb -I "$deb" >"$work/$name.info" || fail "dpkg-deb -I cannot read $name"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)', not $name"
    [ "$(field Version)" = 2.2.1 ] || fail "$name: Version is '$(field Version)'"
    [ "$(field Architecture)" = "$arch" ] || fail "$name: Architecture is '$(field Architecture)'"
    [ "$(field Priority)" = optional ] || fail "$name: Priority is '$(field Priority)'"
    field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
        fail "$name: Maintainer '$(field Maintainer)' is not 'name <e-mail>'"
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$name: no long description: '$description'"

    # --- Contents (dpkg-deb -c)
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$name.contents"
    has() { grep -qxF "$1" "$work/$name.contents" || fail "$name lacks $1"; }
    lacks() {
        ! grep -qE "$1" "$work/$name.contents" ||
            fail "$name holds $(grep -E "$1" "$work/$name.contents" | head -n3)"
    }
    lacks '^/usr/local/|^/(etc|opt|home|root|tmp)/'
    lacks '/test_[a-z]+$|gtest|gmock'
    case $name in
    hostrix)
        [ "$(head -n1 <<<"$description")" = "tells which web server software a host runs" ] ||
            fail "hostrix: Description synopsis is '$(head -n1 <<<"$description")'"
        has /usr/bin/hostrix
        has /usr/share/applications/hostrix.desktop
        has /usr/share/icons/hicolor/64x64/apps/hostrix.png
        lacks '/usr/bin/hostrix-cli$|/usr/include/|\.a$'
        ;;
    hostrix-cli)
        has /usr/bin/hostrix-cli
        [ -z "$manual" ] || has "/usr/share/man/man1/$(basename "$manual")"
        lacks '/usr/bin/hostrix$|/usr/include/|\.a$|/usr/share/applications/'
        ;;
    libhostrixnet-dev)
        has "$libdir/libhostrixnet.a"
        has /usr/include/hostrix/http/IdHTTP.h
        has /usr/include/hostrix/core/IdException.h
        has /usr/include/hostrix/tcp/IdTCPClient.h
        has "$libdir/cmake/Hostrix/HostrixConfig.cmake"
        has "$libdir/cmake/Hostrix/HostrixConfigVersion.cmake"
        has "$libdir/cmake/Hostrix/HostrixTargets.cmake"
        has "$libdir/pkgconfig/hostrix.pc"
        lacks '^/usr/bin/|/(IdFinally|IdStackWindows)\.h$'
        [ "$(field Depends)" = "libssl-dev, zlib1g-dev, libnghttp2-dev" ] ||
            fail "libhostrixnet-dev: Depends is '$(field Depends)'"
        dpkg-deb -x "$deb" "$work/dev"
        objdump -h "$work/dev$libdir/libhostrixnet.a" >"$work/sections"
        grep -q '\.text' "$work/sections" || fail "the archive holds no code"
        ! grep -q '\.debug_info' "$work/sections" ||
            fail "the archive keeps its debugging information"
        continue
        ;;
    esac

    # --- Depends of a program package: dpkg-shlibdeps must have named the package of each
    # library its programs need, and hostrix-cli's names nothing graphical.
    depends=$(field Depends)
    # One package name a line, without versions; alternatives count each.
    sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends" >"$work/depends"
    grep -qxF libc6 "$work/depends" || fail "$name: Depends lacks libc6: '$depends'"
    if [ "$name" = hostrix-cli ] && grep -Ei '^(libqt|qt|libx|libgl|libegl|libxcb|libwayland)' "$work/depends"; then
        fail "hostrix-cli depends on graphical packages: '$depends'"
    fi
    rm -rf "$work/root"
    dpkg-deb -x "$deb" "$work/root"
    for program in "$work"/root/usr/bin/*; do
        # The libraries the program names itself (NEEDED), where the loader finds them.
        ldd "$program" >"$work/ldd"
        objdump -p "$program" | awk '$1 == "NEEDED" {print $2}' | while read -r needed; do
            library=$(awk -v n="$needed" '$1 == n && $3 ~ /^\// {print $3}' "$work/ldd")
            [ -n "$library" ] || fail "$(basename "$program") needs $needed, which is not found"
            owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null ||
                dpkg -S "/usr$library" 2>/dev/null || true)
            owner=${owner%%:*}
            [ -n "$owner" ] || fail "no Debian package owns $library"
            grep -qxF "$owner" "$work/depends" ||
                fail "$(basename "$program") needs $library of $owner, Depends is '$depends'"
        done
    done
done

echo "packages $packages: control fields, contents and Depends as expected"
