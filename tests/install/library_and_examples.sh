#!/usr/bin/env bash
# libkalvar from an installation: installs the build into a temporary prefix; the library
# exports only its API under its SONAME; examples/scan_wav.c builds with pkg-config alone and
# reads the answer from a WAV that sox made; a program finds the library with find_package(kalvar);
# the Python module answers from the prefix and examples/snr_curve.py draws its PNG.
#
#   library_and_examples.sh BUILD_DIR SOURCE_DIR PYTHON
set -u
build=$1 src=$(cd "$2" && pwd) python=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$dir/usr
cmake --install "$build" --prefix "$prefix" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; fail "cmake --install"; }
libdir=$(ls -d "$prefix"/lib*/pkgconfig/.. 2>/dev/null | head -n1)
[ -n "$libdir" ] || fail "no pkgconfig folder in the prefix"
libdir=$(cd "$libdir" && pwd)
[ -f "$prefix/include/kalvar/receiver.h" ] || fail "no kalvar/receiver.h in the prefix"
so=$(ls "$libdir"/libkalvar.so.1.* 2>/dev/null | head -n1)
[ -n "$so" ] && [ -L "$libdir/libkalvar.so.1" ] && [ -L "$libdir/libkalvar.so" ] || fail "no libkalvar.so, .so.1, .so.1.x.y in $libdir"
readelf -d "$so" | grep -q 'SONAME.*\[libkalvar\.so\.1\]' || fail "libkalvar's SONAME is not libkalvar.so.1"
others=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ && $3 !~ /^kalvar_/ { print $3 }')
[ -z "$others" ] || fail "libkalvar exports more than its API: $(echo $others | head -c 300)"
nm -D --defined-only "$so" | grep -q ' T kalvar_rx_open@@KALVAR_1$' || fail "libkalvar exports no kalvar_rx_open"

# The C example, built with pkg-config alone, on a WAV that sox made from the module's line.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kalvar)" = "$(sed -n 's/^#define KALVAR_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/kalvar/receiver.h")" ] ||
    fail "kalvar.pc's version is not the header's"
cc -std=c99 -Wall -Wextra -Werror "$src/examples/scan_wav.c" $(pkg-config --cflags --libs kalvar sndfile) \
    -o "$dir/scan_wav" 2>"$dir/cc.log" || { cat "$dir/cc.log"; fail "scan_wav.c with pkg-config --cflags --libs kalvar sndfile"; }
# The module finds the library by its RPATH; the example by LD_LIBRARY_PATH.
export PYTHONPATH=$prefix/lib/python3/dist-packages
"$python" -c "
import kalvar, sys
line = kalvar.synthesize(number='5550123', category='7', rate=8000, seed=4, devNoiseOn=1, devSnrDb=20)
line.astype('<f4').tofile(sys.argv[1])
assert kalvar.__version__ == '$(pkg-config --modversion kalvar)', kalvar.__version__
assert kalvar.__file__.startswith('$prefix'), kalvar.__file__
whole = kalvar.scan(line, 8000)
assert [(a['category'], a['number'], a['complete'], a['consistent']) for a in whole] == [('7', '5550123', True, True)], whole
# A stream in 20 ms pieces reads what the whole array reads.
rx = kalvar.Receiver(8000)
pieces = [a for k in range(0, len(line), 160) for a in rx.feed(line[k:k + 160])] + rx.flush()
assert pieces == whole, (pieces, whole)
for bad in ({'noSuchField': 1}, {'receiver': 6}):
    try:
        kalvar.Receiver(8000, **bad)
    except ValueError as e:
        assert str(list(bad)[0]) in str(e), e
    else:
        raise AssertionError(bad)
" "$dir/line.f32" || fail "the module from the prefix"
sox -t raw -r 8000 -e floating-point -b 32 -c 1 "$dir/line.f32" -b 16 "$dir/line.wav" rate 11025 || fail "sox"
out=$(LD_LIBRARY_PATH=$libdir "$dir/scan_wav" "$dir/line.wav") || fail "scan_wav line.wav: $out"
echo "$out" | grep -q "category 7  number 5550123  complete, consistent  packets 2 agreed 2" ||
    fail "scan_wav read no complete answer from line.wav: $out"
LD_LIBRARY_PATH=$libdir "$dir/scan_wav" 2>/dev/null && fail "scan_wav without a file succeeded"

# A program of its own finds the library by its CMake package.
mkdir -p "$dir/user"
cat >"$dir/user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(user C)
find_package(kalvar 1 REQUIRED)
add_executable(user user.c)
target_link_libraries(user PRIVATE kalvar::kalvar)
CMAKE
cat >"$dir/user/user.c" <<'C'
#include <kalvar/receiver.h>
#include <stdio.h>
#include <string.h>
int main(void) { puts(kalvar_version()); return strcmp(kalvar_version(), KALVAR_VERSION_STRING) != 0; }
C
(cmake -S "$dir/user" -B "$dir/user/build" -DCMAKE_PREFIX_PATH="$prefix" >"$dir/user.log" 2>&1 &&
    cmake --build "$dir/user/build" >>"$dir/user.log" 2>&1 && "$dir/user/build/user" >>"$dir/user.log") ||
    { cat "$dir/user.log"; fail "find_package(kalvar) from the prefix"; }

# The Python example, on the Agg backend.
(cd "$dir" && MPLBACKEND=Agg "$python" "$src/examples/snr_curve.py" --trials 2 --out "$dir/curve.png" >"$dir/curve.log" 2>&1) ||
    { cat "$dir/curve.log"; fail "snr_curve.py"; }
[ -s "$dir/curve.png" ] && [ "$(head -c 8 "$dir/curve.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "snr_curve.py drew no PNG"
grep -q "S/N +15 dB: 2/2 read" "$dir/curve.log" || { cat "$dir/curve.log"; fail "snr_curve.py read no answer at 15 dB"; }
echo "library and examples passed"
