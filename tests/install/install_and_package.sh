#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from there; renders
# every manual page; makes the Debian package and checks its control data and its files.
set -u
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$dir/usr" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; fail "cmake --install"; }
for p in kalvar rovel rovel-keys kalvar-cli; do
    [ -x "$dir/usr/bin/$p" ] || fail "no $p in the prefix"
    "$dir/usr/bin/$p" --version | grep -q "^$p 1\." || fail "$p --version from the prefix"
    page="$dir/usr/share/man/man1/$p.1"
    [ -f "$page" ] || fail "no manual page $p.1"
    out=$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $p.1: $out"
    echo "$out" | grep -q "NAME" || fail "$p.1 has no NAME section"
done
MANPAGER=cat man -l "$dir/usr/share/man/man1/kalvar.1" | grep -q "KALVAR_MACHINE" || fail "kalvar.1 names no environment"
MANPAGER=cat man -l "$dir/usr/share/man/man1/kalvar-cli.1" | grep -qiE "exit +status" || fail "kalvar-cli.1 gives no exit status"
[ -f "$dir/usr/share/doc/kalvar/json.md" ] || fail "no documents"
[ -f "$dir/usr/share/kalvar/demo/demo.key" ] || fail "no demonstration"
# The installed command line does its work from the prefix.
(cd "$dir" && usr/bin/kalvar-cli simulate -o a.sig --seed 1 --set deviationMask=0 >/dev/null &&
    usr/bin/kalvar-cli decode a.sig | grep -q "Number 2369168") || fail "the installed kalvar-cli"

(cd "$build" && cpack -G DEB -B "$dir/package" >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; fail "cpack"; }
deb=$(ls "$dir"/package/*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb made"
info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I"
echo "$info" | grep -q "Package: kalvar" || fail "package name: $info"
echo "$info" | grep -q "Depends:.*libsdl2" || fail "no SDL2 among the dependencies: $info"
echo "$info" | grep -q "Depends:.*plplot-driver-cairo" || fail "no plotting driver among the dependencies"
files=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c"
for f in ./usr/bin/kalvar ./usr/bin/kalvar-cli ./usr/share/man/man1/kalvar.1 ./usr/share/doc/kalvar/README.md; do
    echo "$files" | grep -q " $f\$" || fail "the package lacks $f"
done
echo "install and package passed"
