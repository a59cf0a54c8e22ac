#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end suites, then the unit suites
# again under the address and undefined-behaviour sanitizers, the threaded tests under the
# thread sanitizer, then a short fuzzing pass. The main build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export KALVAR_VIDEO=offscreen      # tests never need a display
export SDL_AUDIODRIVER=dummy       # nor a sound card
unset DISPLAY WAYLAND_DISPLAY || true

# Each stage ends with its wall-clock time and the processor time (user and system) of the
# processes that ended in it, a build beside the tests included, so that a slow stage shows in
# CI's log.
ticks=$(getconf CLK_TCK)
stage_name='' stage_start=0 stage_ticks=0
spent_ticks() {
  local stat
  read -ra stat </proc/$$/stat
  echo $((stat[13] + stat[14] + stat[15] + stat[16]))
}
stage() {
  local now=$SECONDS spent
  spent=$(spent_ticks)
  if [ -n "$stage_name" ]; then
    echo "== $stage_name: $((now - stage_start)) s, processor $(((spent - stage_ticks) / ticks)) s =="
  fi
  stage_name=$1 stage_start=$now stage_ticks=$spent
  if [ -n "$1" ]; then echo "== $1 =="; fi
}

stage "setup"
scripts/setup.sh

stage "format"
scripts/format.sh --check

# ccache, where it is installed, compiles for every build: a second run compiles only what
# changed. The depend mode takes the compiler's own list of headers, so that a first run (CI's
# clean clone, an empty cache) costs no second preprocessor pass per file. Without ccache the
# launcher is cleared, in case an earlier configuration had it.
launcher=
if command -v ccache >/dev/null; then
  launcher=ccache
  export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
fi
launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")

# The later builds compile beside the tests before them, at the lowest priority: they take only
# the processor time that the tests leave (many tests wait on programs, timers and signals), so
# that the tests run nearly as they would alone. A build's output is shown when the script
# waits for it. KALVAR_BUILD_BESIDE=0 runs each build in its turn instead, before the tests.
background=()
end_background() {
  local p
  # The group, or the process itself while it has not yet made its group.
  for p in "${background[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
}
trap end_background EXIT
# beside LOG COMMAND...: starts COMMAND in a process group of its own (one at a time, ended with
# the script); its pid is left in $beside. A session of its own gets a scheduling group of its
# own where the kernel groups by session, and the lowest priority must be that group's too, or it
# would share the processors equally with the tests.
beside() {
  local log=$1
  shift
  if [ "${KALVAR_BUILD_BESIDE:-1}" = 0 ]; then
    beside=''
    "$@" >"$log" 2>&1 </dev/null || { cat "$log"; echo "test.sh: the build failed" >&2; exit 1; }
    return
  fi
  setsid -w bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' beside "$@" \
    >"$log" 2>&1 </dev/null &
  beside=$!
  background+=("$beside")
}
# await PID LOG: waits for a build started by beside and shows its output; stops on its failure.
await() {
  local status=0
  if [ -z "$1" ]; then cat "$2"; return; fi
  wait "$1" || status=$?
  background=()
  cat "$2"
  if [ $status -ne 0 ]; then
    echo "test.sh: the build in the background failed (status $status)" >&2
    exit $status
  fi
}

# The test builds carry no full debug information: it doubles the compile time of the template-
# heavy commands, and a sanitizer's report needs only the line tables (-g1).
stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVAR_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "${launch[@]}" >/dev/null
cmake --build build -j"$jobs"

stage "tests (the sanitizer build beside them)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVAR_SANITIZE=ON -DKALVAR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 "${launch[@]}" >/dev/null
beside build-asan/build.log cmake --build build-asan -j"$jobs"
asan_build=$beside
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

stage "sanitizer build (address, undefined): the rest"
await "$asan_build" build-asan/build.log

# The thread sanitizer's build: -O1 keeps the instrumented tests quick; only the tests with
# threads are built, in one program (test_threads) that runs in the command-line suite's folder,
# as ctest runs that suite. The fuzzers' build: only the fuzz targets, with clang.
later_builds() {
  set -eo pipefail
  local launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
  echo "-- thread sanitizer build (the threaded tests only)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DKALVAR_TSAN=ON -DKALVAR_BENCH=OFF "${launch[@]}" >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_threads
  if command -v clang++ >/dev/null; then
    echo "-- fuzz build"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVAR_FUZZ=ON -DKALVAR_TESTS=OFF \
      -DKALVAR_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launch[@]}" >/dev/null
    local fuzzers
    fuzzers=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | sort -u)
    # shellcheck disable=SC2086
    if [ -n "$fuzzers" ]; then cmake --build build-fuzz -j"$jobs" --target $fuzzers; fi
  fi
}
export -f later_builds
export jobs launcher

stage "tests under the sanitizers (the thread sanitizer and fuzz builds beside them)"
mkdir -p build-tsan
beside build-tsan/later-builds.log bash -c later_builds
later=$beside
# The long statistical runs (limit searches, hours of talk-off material, whole presets; labelled
# heavy where their suites are defined) repeat paths that shorter tests take under the
# sanitizers too; they run in the main pass only.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE '^(e2e|heavy)$'

stage "thread sanitizer and fuzz builds: the rest"
await "$later" build-tsan/later-builds.log

stage "threaded tests under the thread sanitizer"
tsan_options="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
(cd build-tsan/tests/cli && TSAN_OPTIONS="$tsan_options" ../../bin/test_threads --gtest_filter='*Threads*')

if command -v clang++ >/dev/null; then
  stage "fuzzing (short)"
  fuzzers=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | sort -u)
  if [ -n "$fuzzers" ]; then
    rm -f build-fuzz/corpus/failed
    # Each fuzzer grows its corpus in build-fuzz/corpus/<name>, starting from the committed seeds
    # in tests/fuzz_seeds/<name> (read, never written); as many run at once as there are
    # processors, each for the same seconds.
    run_fuzzer() {
      local f=$1 bin seeds=()
      bin=$(find build-fuzz -type f -name "$f" -perm -u+x | head -n1)
      mkdir -p "build-fuzz/corpus/$f"
      [ -d "tests/fuzz_seeds/$f" ] && seeds=("tests/fuzz_seeds/$f")
      "$bin" -max_total_time="${KALVAR_FUZZ_SECONDS:-10}" -print_final_stats=0 \
        "build-fuzz/corpus/$f" "${seeds[@]}" >"build-fuzz/corpus/$f.log" 2>&1
    }
    export -f run_fuzzer
    fuzz_status=0
    # shellcheck disable=SC2086,SC2016
    printf '%s\n' $fuzzers | xargs -P "$jobs" -I{} bash -c 'run_fuzzer "$1" || echo "$1" >>build-fuzz/corpus/failed' _ {}
    for f in $fuzzers; do
      echo "-- $f"
      if grep -qxF "$f" build-fuzz/corpus/failed 2>/dev/null; then
        cat "build-fuzz/corpus/$f.log"
        fuzz_status=1
      else
        tail -n 2 "build-fuzz/corpus/$f.log"
      fi
    done
    [ $fuzz_status -eq 0 ]
  fi
fi
stage ""
echo "== all tests passed =="
