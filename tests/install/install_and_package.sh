#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from there; renders
# every manual page; makes the Debian package and checks its control data, its files and its
# stripped programs, and that the README's package command makes it from a Release build; and the
# library's packages beside it (libkalvar1, libkalvar-dev, python3-kalvar).
#
#   install_and_package.sh BUILD_DIR README
set -u
build=$1 readme=$2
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
for p in kalvar rovel rovel-keys kalvar-cli; do
    MANPAGER=cat MANWIDTH=200 man -l "$dir/usr/share/man/man1/$p.1" | sed -n '/^SEE ALSO/,$p' |
        grep -qF "$dir/usr/share/doc/kalvar/guide.md" || fail "$p.1 names no installed guide in SEE ALSO"
done
for f in guide.md signal-files.md json.md README.md; do
    [ -f "$dir/usr/share/doc/kalvar/$f" ] || fail "no document $f"
done
[ -f "$dir/usr/share/kalvar/demo/demo.key" ] || fail "no demonstration"
# The installed command line does its work from the prefix.
(cd "$dir" && usr/bin/kalvar-cli simulate -o a.sig --seed 1 --set deviationMask=0 >/dev/null &&
    usr/bin/kalvar-cli decode a.sig | grep -q "Number 2369168") || fail "the installed kalvar-cli"

# The README's package command: a Release build of its own, packaged where it is built.
package=$(awk '/^```sh/ { inside = 1; next } /^```/ { inside = 0 }
    inside { line = line $0 " "; if ($0 !~ /(&&|\\)[[:space:]]*$/) { if (line ~ /cpack/) print line; line = "" } }' "$readme")
[ -n "$package" ] || fail "the README has no package command"
for part in "cmake -S . -B build-release " "-DCMAKE_BUILD_TYPE=Release" "cmake --build build-release --target installable" \
    "(cd build-release && cpack -G DEB)" "./build-release/kalvar_*.deb"; do
    [[ $package == *"$part"* ]] || fail "the README's package command lacks '$part': $package"
done

(cd "$build" && cpack -G DEB -B "$dir/package" >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; fail "cpack"; }
# This build is the tests' own; cpack says when it is not a Release build.
if ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "$build/CMakeCache.txt"; then
    grep -q "packaging a .* build; the package is meant to" "$dir/cpack.log" || fail "cpack does not warn of a build that is not Release"
fi
deb=$(ls "$dir"/package/kalvar_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb made"
info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I"
echo "$info" | grep -q "Package: kalvar" || fail "package name: $info"
echo "$info" | grep -q "Depends:.*libsdl2" || fail "no SDL2 among the dependencies: $info"
echo "$info" | grep -q "Depends:.*plplot-driver-cairo" || fail "no plotting driver among the dependencies"
files=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c"
for f in ./usr/bin/kalvar ./usr/bin/kalvar-cli ./usr/share/man/man1/kalvar.1 ./usr/share/doc/kalvar/README.md \
    ./usr/share/doc/kalvar/guide.md; do
    echo "$files" | grep -q " $f\$" || fail "the package lacks $f"
done
# The packaged programs are stripped: no symbol table, no debugging sections.
dpkg-deb -x "$deb" "$dir/unpacked" || fail "dpkg-deb -x"
for p in kalvar rovel rovel-keys kalvar-cli; do
    sections=$(readelf -S -W "$dir/unpacked/usr/bin/$p") || fail "readelf $p"
    ! echo "$sections" | grep -qE '\.(symtab|debug_[a-z]+) ' || fail "the packaged $p is not stripped"
done
MANPAGER=cat MANWIDTH=200 man -l "$dir/unpacked/usr/share/man/man1/kalvar.1" | grep -qF "/usr/share/doc/kalvar/guide.md" ||
    fail "the packaged kalvar.1 names no /usr/share/doc/kalvar/guide.md"
# The library's packages beside it, each with its files and Debian's dependencies.
version=$(dpkg-deb -f "$deb" Version)
check_package() { # NAME FILE-PATTERN DEPENDENCY...
    local name=$1 file=$2 p
    shift 2
    p=$(ls "$dir"/package/"${name}"_*.deb 2>/dev/null | head -n1)
    [ -n "$p" ] || fail "no package $name"
    dpkg-deb -c "$p" | grep -qE " $file( ->|$)" || fail "$name lacks $file"
    for d in "$@"; do
        dpkg-deb -f "$p" Depends | grep -qF -- "$d" || fail "$name does not depend on $d: $(dpkg-deb -f "$p" Depends)"
    done
}
check_package libkalvar1 './usr/lib[^ ]*/libkalvar\.so\.1' 'libc6' 'libstdc++6' 'libsamplerate0'
check_package libkalvar-dev './usr/include/kalvar/receiver\.h' "libkalvar1 (= $version)"
check_package libkalvar-dev './usr/lib[^ ]*/pkgconfig/kalvar\.pc'
check_package libkalvar-dev './usr/lib[^ ]*/cmake/kalvar/kalvarConfig\.cmake'
check_package python3-kalvar './usr/lib/python3/dist-packages/kalvar\.cpython-[^ ]*\.so' "libkalvar1 (= $version)" 'python3-numpy' 'python3 (>= 3'
dpkg-deb -c "$deb" | grep -q 'libkalvar' && fail "the programs' package holds the library"
echo "install and package passed"
