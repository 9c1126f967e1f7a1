#!/usr/bin/env bash
# Builds the Debian package with cpack and reads it back: its control fields, its contents,
# and a Depends line that names the package of every shared library its programs load.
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
    { cat "$work/cpack.log"; fail "cpack did not build the package"; }
arch=$(dpkg --print-architecture)
deb=$work/hostrix_2.2.1_$arch.deb
[ -f "$deb" ] || { ls "$work"; fail "no $(basename "$deb")"; }

# --- Control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hostrix ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 2.2.1 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
    fail "Maintainer '$(field Maintainer)' is not 'name <e-mail>'"
description=$(field Description)
[ "$(head -n1 <<<"$description")" = "tells which web server software a host runs" ] ||
    fail "Description synopsis is '$(head -n1 <<<"$description")'"
grep -q hostrix-cli <<<"$description" || fail "Description has no long text: '$description'"

# --- Contents
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
has() { grep -qxF "$1" "$work/contents" || fail "the package lacks $1"; }
lacks() { ! grep -qE "$1" "$work/contents" || fail "the package holds $(grep -E "$1" "$work/contents")"; }
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
has /usr/bin/hostrix-cli
has "$libdir/libhostrixnet.a"
has /usr/include/hostrix/http/IdHTTP.h
has /usr/include/hostrix/core/IdException.h
has /usr/include/hostrix/tcp/IdTCPClient.h
has "$libdir/cmake/Hostrix/HostrixConfig.cmake"
has "$libdir/cmake/Hostrix/HostrixConfigVersion.cmake"
has "$libdir/cmake/Hostrix/HostrixTargets.cmake"
has "$libdir/pkgconfig/hostrix.pc"
if [ "$with_window" = ON ]; then
    has /usr/bin/hostrix
    has /usr/share/applications/hostrix.desktop
    has /usr/share/icons/hicolor/64x64/apps/hostrix.png
fi
if [ -n "$manual" ]; then
    has "/usr/share/man/man1/$(basename "$manual")"
fi
lacks '/(IdFinally|IdStackWindows)\.h$'
lacks '^/usr/local/|^/(etc|opt|home|root|tmp)/'
lacks '/test_[a-z]+$|gtest|gmock'

dpkg-deb -x "$deb" "$work/root"
objdump -h "$work/root$libdir/libhostrixnet.a" >"$work/sections"
grep -q '\.text' "$work/sections" || fail "the archive holds no code"
! grep -q '\.debug_info' "$work/sections" || fail "the archive keeps its debugging information"

# --- Depends: dpkg-shlibdeps must have named the package of each library the programs need.
depends=$(field Depends)
# One package name a line, without versions; alternatives count each.
sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends" >"$work/depends"
grep -qxF libc6 "$work/depends" || fail "Depends lacks libc6: '$depends'"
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

echo "package $(basename "$deb"): control fields, contents and Depends as expected"
