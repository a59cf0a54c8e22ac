#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end suites, then the unit suites
# again under the address and undefined-behaviour sanitizers, the threaded tests under the
# thread sanitizer, then a short fuzzing pass. The main build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== format =="
scripts/format.sh --check

jobs=$(nproc)
export KALVAR_VIDEO=offscreen      # tests never need a display
export SDL_AUDIODRIVER=dummy       # nor a sound card
unset DISPLAY WAYLAND_DISPLAY || true

# The test builds carry no full debug information: it doubles the compile time of the template-
# heavy commands, and a sanitizer's report needs only the line tables (-g1).
echo "== build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVAR_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$jobs"
echo "== tests =="
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== sanitizer build (address, undefined) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVAR_SANITIZE=ON -DKALVAR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under the sanitizers =="
# The long statistical runs (limit searches, hours of talk-off material, whole presets) repeat
# paths that shorter tests take under the sanitizers too; they run in the main pass only.
heavy='^(LimitsCli\.(SameSeed|ShardsMerge|AShortRun)|SignFit\.(StreamReceiverTakesNoTalkOff|ReadsTwisted)|SweepOutputs\.APresetGives|SweepTalkOff\.NoMaterial)'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE e2e -E "$heavy"

echo "== thread sanitizer build (the threaded tests only) =="
# -O1 keeps the instrumented tests quick; only the tests with threads are built, in one program
# (test_threads) that runs in the command-line suite's folder, as ctest runs that suite.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DKALVAR_TSAN=ON -DKALVAR_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target test_threads
echo "== threaded tests under the thread sanitizer =="
tsan_options="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
(cd build-tsan/tests/cli && TSAN_OPTIONS="$tsan_options" ../../bin/test_threads --gtest_filter='*Threads*')

if command -v clang++ >/dev/null; then
  echo "== fuzzing (short) =="
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVAR_FUZZ=ON -DKALVAR_TESTS=OFF \
    -DKALVAR_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fuzzers=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | sort -u)
  if [ -n "$fuzzers" ]; then
    # shellcheck disable=SC2086
    cmake --build build-fuzz -j"$jobs" --target $fuzzers
    mkdir -p build-fuzz/corpus
    for f in $fuzzers; do
      mkdir -p "build-fuzz/corpus/$f"
      echo "-- $f"
      "$(find build-fuzz -type f -name "$f" -perm -u+x | head -n1)" -max_total_time="${KALVAR_FUZZ_SECONDS:-10}" \
        -print_final_stats=0 "build-fuzz/corpus/$f" 2>&1 | tail -n 2
    done
  fi
fi
echo "== all tests passed =="
