#!/usr/bin/env bash
# Bad inputs, bad environments and kills thrown at every program: kalvar-cli (every command),
# rovel-keys, rovel and kalvar on the offscreen display of a machine of its own.
#
# Every run goes under `timeout` and must end with a clear outcome:
#   - an exit status the program documents (the table names the allowed ones),
#   - for a failure, a message on standard error that starts with the program's name (rovel
#     and kalvar: a message on either stream), unless the status is an answer of its own ("1q": scan found nothing),
#   - no death by a signal (apart from SIGINT/SIGTERM sent by the probe, which the program
#     re-raises), no hang, no sanitizer report, no uncaught exception.
# After a kill, the old output is as it was or the new one is whole (byte for byte the output
# of an undisturbed run), and after SIGINT/SIGTERM no temporary file is left beside it.
#
# usage: probe.sh BIN_DIR [SOURCE_DIR]    exit 0 when every case held, 1 otherwise.
set -u

BIN=$(cd "${1:?usage: probe.sh BIN_DIR [SOURCE_DIR]}" && pwd) || exit 1
CLI=$BIN/kalvar-cli
KEYS=$BIN/rovel-keys
ROVEL=$BIN/rovel
KALVAR=$BIN/kalvar
MKEY=$BIN/kalvar-machine-key

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kalvar-probe.XXXXXX") || exit 1
TAG=probe-$$
MACHINES=()
PROBE_PID=$BASHPID
cleanup() {
    # A child forked for a background run carries these traps until it execs its program; a
    # signal the probe sends it in that moment must not take the probe's folder with it.
    [ "$BASHPID" = "$PROBE_PID" ] || return 0
    local m
    for m in "${MACHINES[@]}"; do rm -f "/dev/shm/$m"; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$WORK" || exit 1

# Nothing of the caller's display, machine or sound reaches the programs.
unset DISPLAY WAYLAND_DISPLAY KALVAR_MACHINE KALVAR_PORT_REPLAY KALVAR_PORT_AUDIO KALVAR_SCREENSHOT_DIR
export KALVAR_VIDEO=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}abort_on_error=0:exitcode=99
# The libraries' own lifelong allocations, as the sanitizer runs of the suites overlook them.
LSAN_SUPPRESSIONS=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp
[ -f "$LSAN_SUPPRESSIONS" ] && export LSAN_OPTIONS=${LSAN_OPTIONS:-}${LSAN_OPTIONS:+:}suppressions=$LSAN_SUPPRESSIONS
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-}${UBSAN_OPTIONS:+:}halt_on_error=1:exitcode=99:print_stacktrace=1

LIMIT=${PROBE_TIMEOUT:-15}
# PROBE_SECTIONS="1 6" runs only those parts of the table (ctest runs each part as a test of
# its own); a part that is not in the table is refused rather than run as nothing.
ALL_SECTIONS="1 2 3 4 5a 5b 6"
SECTIONS=${PROBE_SECTIONS:-$ALL_SECTIONS}
for s in $SECTIONS; do
    case " $ALL_SECTIONS " in *" $s "* | *" ${s}a "*) ;; *) echo "probe: no section '$s' (there are $ALL_SECTIONS)" >&2; exit 1 ;; esac
done
# A part's number alone names all its halves: "5" runs 5a and 5b.
section() { case " $SECTIONS " in *" $1 "* | *" ${1%[ab]} "*) return 0 ;; *) return 1 ;; esac; }
runs=0
failures=0
FAILED=()

# Faults known and not yet mended, by the probe's name of the run (a glob): shown as KNOWN, not
# counted. Empty while every run holds.
KNOWN=()
known=0

fail() {
    local k
    for k in "${KNOWN[@]}"; do
        # shellcheck disable=SC2053
        if [[ $1 == $k ]]; then
            known=$((known + 1))
            echo "KNOWN $1: $2" >&2
            return
        fi
    done
    failures=$((failures + 1))
    FAILED+=("$1")
    echo "FAIL $1: $2" >&2
    if [ -s "$WORK/err" ]; then sed -n '1,6s/^/    stderr: /p' "$WORK/err" >&2; fi
}

# The program's name that its messages start with.
prefix_of() {
    case $(basename "$1") in
        kalvar-cli) echo "kalvar-cli:" ;;
        rovel-keys) echo "rovel-keys:" ;;
        rovel) echo "rovel" ;;
        kalvar) echo "kalvar" ;;
        *) echo "" ;;
    esac
}

# Judges a finished run: NAME ALLOWED STATUS PROGRAM. ALLOWED is a list of statuses, e.g. "1 2".
judge() {
    local name=$1 allowed=$2 rc=$3 program=$4 ok=0 a
    runs=$((runs + 1))
    if grep -qE 'AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:|terminate called|Assertion .* failed|std::bad_alloc|Segmentation fault' "$WORK/err"; then
        fail "$name" "a sanitizer report or an uncaught exception"
        return
    fi
    if [ "$rc" -eq 124 ] || { [ "$rc" -eq 137 ] && ! [[ " $allowed " == *" 137 "* ]]; }; then
        fail "$name" "no end within ${LIMIT} s (status $rc)"
        return
    fi
    local quiet=0
    for a in $allowed; do
        [ "$rc" -eq "${a%q}" ] && ok=1 && [ "$a" != "${a%q}" ] && quiet=1
    done
    if [ $ok -eq 0 ]; then
        if [ "$rc" -gt 128 ]; then
            fail "$name" "ended by signal $((rc - 128))"
        else
            fail "$name" "status $rc, allowed: $allowed"
        fi
        return
    fi
    if [ "$rc" -ne 0 ] && [ "$rc" -lt 128 ] && [ $quiet -eq 0 ]; then
        local p
        p=$(prefix_of "$program")
        if [ "$p" = rovel ] || [ "$p" = kalvar ]; then
            # rovel and kalvar speak on their console (standard output) too, as they always have.
            if ! [ -s "$WORK/err" ] && ! [ -s "$WORK/stdout" ]; then fail "$name" "status $rc without a message"; fi
        elif ! grep -qE "^($p|usage: )" "$WORK/err"; then
            fail "$name" "status $rc without a message starting with \"$p\""
        fi
    fi
}

# probe NAME ALLOWED PROGRAM ARGS...: the program with standard input empty.
probe() {
    local name=$1 allowed=$2
    shift 2
    timeout -k 3 "$LIMIT" "$@" </dev/null >"$WORK/stdout" 2>"$WORK/err"
    judge "$name" "$allowed" $? "$1"
}

# probe_env NAME ALLOWED VAR=VALUE... -- PROGRAM ARGS...
probe_env() {
    local name=$1 allowed=$2
    shift 2
    local vars=()
    while [ "$1" != "--" ]; do
        vars+=("$1")
        shift
    done
    shift
    timeout -k 3 "$LIMIT" env "${vars[@]}" "$@" </dev/null >"$WORK/stdout" 2>"$WORK/err"
    judge "$name" "$allowed" $? "$1"
}

# ---------------------------------------------------------------------------------------
# Fixtures: little-endian fields written with printf.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
be16() { printf "\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $(($1 & 255)))"; }
be32() { be16 $((($1 >> 16) & 65535)); be16 $(($1 & 65535)); }

# wav FILE CHANNELS RATE BITS DATA_CLAIMED DATA_PRESENT
wav() {
    {
        printf RIFF; le32 $((36 + $5)); printf WAVEfmt; printf ' '; le32 16
        le16 1; le16 "$2"; le32 "$3"; le32 $(($3 * $2 * $4 / 8)); le16 $(($2 * $4 / 8)); le16 "$4"
        printf data; le32 "$5"
        head -c "$6" /dev/urandom
    } >"$1"
}

mkdir -p in out
F=$WORK/in
"$CLI" simulate --seed 7 -o "$F/good.sig" >/dev/null 2>&1 || { echo "probe: simulate fails on a good run" >&2; exit 1; }
"$CLI" export-wav "$F/good.sig" -o "$F/good.wav" >/dev/null 2>&1 || { echo "probe: export-wav fails on a good run" >&2; exit 1; }
printf 'Enter\nEsc\n' >"$F/good.keys"
"$KEYS" compile "$F/good.keys" -o "$F/good.key" || { echo "probe: rovel-keys fails on a good run" >&2; exit 1; }

: >"$F/empty"
printf '\x01' >"$F/one-byte"
printf '\x10\x00\x98' >"$F/three-bytes"
{ le16 65535; le16 15000; head -c 10 /dev/zero; } >"$F/claims-more.sig"
{ le16 100; le16 0; head -c 100 /dev/zero; } >"$F/rate-zero.sig"
{ le16 0; le16 15000; } >"$F/no-samples.sig"
{ le16 100; le16 65535; head -c 100 /dev/urandom; } >"$F/rate-max.sig"
head -c 5000 /dev/urandom >"$F/garbage"
{ printf '\xff\xfb\x90\x64'; head -c 4000 /dev/urandom; } >"$F/mpeg-sync"
{ printf '\xff\xff'; head -c 4000 /dev/zero; } >"$F/ff-ff.sig"
head -c $((12 * 1024 * 1024)) /dev/zero >"$F/huge"
head -c 6000 "$F/good.sig" >"$F/truncated.sig"
wav "$F/lying.wav" 1 8000 16 100000 3000
wav "$F/no-channels.wav" 0 8000 16 2000 2000
wav "$F/rate-zero.wav" 1 0 16 2000 2000
wav "$F/rate-absurd.wav" 1 4000000000 16 2000 2000
wav "$F/bits-zero.wav" 1 8000 0 2000 2000
wav "$F/many-channels.wav" 65535 8000 16 2000 2000
wav "$F/data-huge.wav" 1 8000 16 4294967295 4000
head -c 30 "$F/good.wav" >"$F/cut-header.wav"
head -c 44 "$F/good.wav" >"$F/header-only.wav"
{ printf fLaC; head -c 3000 /dev/urandom; } >"$F/garbage.flac"
{ printf fLaC; printf '\x80\x00\x00\x22'; head -c 34 /dev/zero; } >"$F/zero-streaminfo.flac"
{ printf FORM; be32 4000; printf AIFFCOMM; be32 18; be16 0; be32 1000; be16 16
  printf '\x40\x0b\xfa\x00\x00\x00\x00\x00\x00\x00'; printf SSND; be32 100000; head -c 2000 /dev/urandom; } >"$F/no-channels.aiff"
{ printf FORM; be32 4000; printf AIFFCOMM; be32 18; be16 1; be32 1000; be16 16
  printf '\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff'; printf SSND; be32 2008; le32 0; le32 0; head -c 2000 /dev/urandom; } >"$F/rate-inf.aiff"
{ printf 'OggS\x00\x02'; head -c 3000 /dev/urandom; } >"$F/garbage.ogg"
mkdir "$F/folder"
mkfifo "$F/fifo"
ln -s "$F/loop-b" "$F/loop-a"
ln -s "$F/loop-a" "$F/loop-b"
ln -s "$F/nothing-there" "$F/dangling"
CTRL="$F/$(printf 'ctl\033[31m\n\a\r')"
cp "$F/good.sig" "$CTRL"
LONGNAME=$(printf 'n%.0s' $(seq 1 300))
LONGPATH=$F$(printf '/d%.0s' $(seq 1 2100))
printf 'no key here\n' >"$F/bad.keys"
seq 1 20000 | sed 's/.*/Enter/' >"$F/too-many.keys"
UNREADABLE=
if [ "$(id -u)" -ne 0 ]; then
    cp "$F/good.sig" "$F/unreadable.sig"
    chmod 000 "$F/unreadable.sig"
    UNREADABLE=$F/unreadable.sig
fi

# The inputs that are no good signal file, audio file or key list.
BAD_INPUTS=(empty one-byte three-bytes claims-more.sig rate-zero.sig no-samples.sig rate-max.sig garbage
    mpeg-sync ff-ff.sig huge truncated.sig lying.wav no-channels.wav rate-zero.wav rate-absurd.wav
    bits-zero.wav many-channels.wav data-huge.wav cut-header.wav header-only.wav garbage.flac
    zero-streaminfo.flac no-channels.aiff rate-inf.aiff garbage.ogg folder fifo loop-a dangling
    missing bad.keys)
input_path() {
    case $1 in
        /*) echo "$1" ;;
        *) echo "$F/$1" ;;
    esac
}
ALL_INPUTS=("${BAD_INPUTS[@]}" /dev/zero /dev/null "$CTRL" "$F/$LONGNAME" "$LONGPATH/x.sig" good.sig good.wav)
[ -n "$UNREADABLE" ] && ALL_INPUTS+=("$UNREADABLE")

# ---------------------------------------------------------------------------------------
if section 1; then
# 1. Every command that reads a file, on every bad input. Exit statuses as documented: a
#    refusal is 1, 2 or 3 by command; a found answer 0 and none 1 (scan).
for input in "${ALL_INPUTS[@]}"; do
    p=$(input_path "$input")
    short=$(basename "$input" | cut -c1-20)
    probe "decode $short" "0 1 2 3" "$CLI" decode "$p"
    probe "decode --json $short" "0 1 2 3" "$CLI" decode --json "$p"
    probe "render $short" "0 1 2 3" "$CLI" render "$p" -o out/r.png
    probe "scan $short" "0 1q 2 3" "$CLI" scan "$p"
    probe "scan --json --mix $short" "0 1q 2 3" "$CLI" scan --json --mix "$p"
    probe "import-wav $short" "0 1 2 3" "$CLI" import-wav "$p" -o out/i.sig
    probe "import-wav --mix $short" "0 1 2 3" "$CLI" import-wav --mix "$p" -o out/i.sig
    probe "export-wav $short" "0 1 2 3" "$CLI" export-wav "$p" -o out/e.wav
    probe "rovel-keys compile $short" "0 1 3" "$KEYS" compile "$p" -o out/k.key
    probe "rovel-keys list $short" "0 1 3" "$KEYS" list "$p"
done
probe "scan many bad at once" "0 1q 2 3" "$CLI" scan -j 4 "$F/empty" "$F/garbage" "$F/lying.wav" "$F/fifo" "$F/folder" /dev/zero "$F/good.sig"
probe "rovel-keys too many keys" "1" "$KEYS" compile "$F/too-many.keys" -o out/k.key

fi
if section 2; then
# 2. Outputs that cannot be written, for every command that writes one.
BAD_OUTPUTS=(/dev/null /dev/full "$F/folder" "$F/fifo" "$F/dangling" "$F/loop-a" "$F/missing-dir/x"
    "$LONGPATH/x" "$F/$LONGNAME" "" /proc/version)
for o in "${BAD_OUTPUTS[@]}"; do
    short=$(basename "$o" | cut -c1-20)
    probe "simulate -o $short" "0 2 3" "$CLI" simulate --seed 1 -o "$o"
    probe "render -o $short" "0 2 3" "$CLI" render "$F/good.sig" -o "$o"
    probe "import-wav -o $short" "0 2 3" "$CLI" import-wav "$F/good.wav" -o "$o"
    probe "export-wav -o $short" "0 2 3" "$CLI" export-wav "$F/good.sig" -o "$o"
    probe "rovel-keys -o $short" "0 3" "$KEYS" compile "$F/good.keys" -o "$o"
    probe "sweep --csv $short" "0 2 3" "$CLI" sweep --vary devLevel=0:10:10 --trials 3 --no-progress --csv "$o"
    probe "sweep --json $short" "0 2 3" "$CLI" sweep --vary devLevel=0:10:10 --trials 3 --no-progress --json "$o"
    probe "sweep --plot $short" "0 2 3" "$CLI" sweep --vary devLevel=0:10:10 --trials 3 --no-progress --plot "$o"
done
probe "simulate -o - to a full device" "3" sh -c "exec \"$CLI\" simulate --seed 1 -o - >/dev/full"
probe "decode to a full device" "3" sh -c "exec \"$CLI\" decode \"$F/good.sig\" >/dev/full"
probe "rovel-keys list to a full device" "3" sh -c "exec \"$KEYS\" list \"$F/good.key\" >/dev/full"

# The disk filling up mid-write (a file size limit): an error, never a death by SIGXFSZ, and
# no temporary file left.
mkdir -p out/limited
for cmd in "simulate --seed 1 -o out/limited/x.sig" "export-wav $F/good.sig -o out/limited/x.wav" \
    "render $F/good.sig -o out/limited/x.png" "import-wav $F/good.wav -o out/limited/x.sig"; do
    # render may not even get its offscreen screen under the limit (1, with a message).
    probe "file size limit: ${cmd%% *}" "$([ "${cmd%% *}" = render ] && echo "1 3" || echo 3)" sh -c "ulimit -f 2; exec \"$CLI\" $cmd"
    if ls -A out/limited | grep -q .; then
        runs=$((runs + 1))
        fail "file size limit: ${cmd%% *}" "left $(ls -A out/limited | head -1)"
        rm -f out/limited/.[!.]* out/limited/*
    fi
done
seq 1 900 | sed 's/.*/Enter/' >"$F/many.keys"
probe "file size limit: rovel-keys" "3" sh -c "ulimit -f 1; exec \"$KEYS\" compile \"$F/many.keys\" -o out/limited/k.key"
if ls -A out/limited | grep -q .; then runs=$((runs + 1)); fail "file size limit: rovel-keys" "left a file"; fi

fi
if section 3; then
# 3. Bad option values.
NUMBERS=(nan NaN inf -inf -1 0 1e308 -1e308 99999999999999999999 '' abc 0x10 1e-320 ' 5' 5x)
for v in "${NUMBERS[@]}"; do
    probe "simulate --seed '$v'" "0 2" "$CLI" simulate --seed "$v" -o out/s.sig
    probe "simulate --set sampleRate='$v'" "0 2" "$CLI" simulate --seed 1 --set "sampleRate=$v" -o out/s.sig
    probe "simulate --set devLevel='$v'" "0 2" "$CLI" simulate --seed 1 --set "devLevel=$v" -o out/s.sig
    probe "simulate --set signalInterval='$v'" "0 2" "$CLI" simulate --seed 1 --set "signalInterval=$v" -o out/s.sig
    probe "decode --set activeBit='$v'" "0 1 2" "$CLI" decode --set "activeBit=$v" "$F/good.sig"
    probe "render --set signalScale='$v'" "0 1 2" "$CLI" render --set "signalScale=$v" "$F/good.sig" -o out/r.png
    probe "scan --rate '$v'" "0 1q 2 3" "$CLI" scan --rate "$v" "$F/good.wav"
    probe "scan --threshold '$v'" "0 1q 2" "$CLI" scan --threshold "$v" "$F/good.wav"
    probe "scan --channel '$v'" "0 1q 2 3" "$CLI" scan --channel "$v" "$F/good.wav"
    probe "scan -j '$v'" "0 1q 2" "$CLI" scan -j "$v" "$F/good.wav" "$F/good.sig"
    probe "import-wav --rate '$v'" "0 2 3" "$CLI" import-wav --rate "$v" "$F/good.wav" -o out/i.sig
    probe "import-wav --threshold '$v'" "0 2 3" "$CLI" import-wav --threshold "$v" "$F/good.wav" -o out/i.sig
    probe "import-wav --start '$v'" "0 2 3" "$CLI" import-wav --start "$v" "$F/good.wav" -o out/i.sig
    probe "import-wav --duration '$v'" "0 2 3" "$CLI" import-wav --duration "$v" "$F/good.wav" -o out/i.sig
    probe "import-wav --channel '$v'" "0 2 3" "$CLI" import-wav --channel "$v" "$F/good.wav" -o out/i.sig
    probe "export-wav --set activeBit='$v'" "0 2" "$CLI" export-wav --set "activeBit=$v" "$F/good.sig" -o out/e.wav
    probe "sweep --trials '$v'" "0 2" "$CLI" sweep --vary devLevel=0:10:10 --trials "$v" --no-progress
    probe "sweep --seed '$v'" "0 2" "$CLI" sweep --vary devLevel=0:10:10 --trials 2 --seed "$v" --no-progress
    probe "sweep -j '$v'" "0 2" "$CLI" sweep --vary devLevel=0:10:10 --trials 2 -j "$v" --no-progress
    probe "sweep --vary devLevel=0:'$v':1" "0 2" "$CLI" sweep --vary "devLevel=0:$v:1" --trials 1 --no-progress
    probe "sweep --vary devLevel='$v'" "0 2" "$CLI" sweep --vary "devLevel=$v" --trials 1 --no-progress
    # 0x10 and " 5" are hours of material to scan: a long run, not a bad value.
    [ "$v" != 0x10 ] && [ "$v" != ' 5' ] && probe "sweep --hours '$v'" "0 1 2" "$CLI" sweep --talk-off silence --hours "$v" --no-progress
    probe "listen --threshold '$v'" "0 1q 2 3" "$CLI" listen --seconds 0.1 --threshold "$v"
done
# listen --seconds: 0 (or nothing) listens until Ctrl+C, a large figure as long as it says.
for v in nan NaN inf -inf -1 1e308 -1e308 99999999999999999999 abc 1e-320 0.05 5x; do
    probe "listen --seconds '$v'" "0 1q 2 3" timeout --preserve-status -s INT 3 "$CLI" listen --seconds "$v"
done
probe "sweep two 1000-value axes" "0 2" "$CLI" sweep --vary devLevel=0:999:1 --vary devTime=0:999:1 --trials 1 --no-progress
probe "sweep a huge step count" "0 2" "$CLI" sweep --vary devLevel=0:1e15:1e-9 --trials 1 --no-progress
probe "sweep --trials huge" "0 2" "$CLI" sweep --vary devLevel=0:10:10 --trials 2147483647 --no-progress --seed 1 -j 1 --talk-off silence --hours 0
probe "sweep -j 100000" "0 2" "$CLI" sweep --vary devLevel=0:10:10 --trials 2 -j 100000 --no-progress
probe "scan -j 100000" "0 1q 2" "$CLI" scan -j 100000 "$F/good.sig"
probe "sweep --preset nothing" "2" "$CLI" sweep --preset nothing --no-progress
probe "sweep --talk-off nothing" "2" "$CLI" sweep --talk-off nothing --no-progress
probe "sweep --csv F --json F" "2" "$CLI" sweep --vary devLevel=0:10:10 --trials 2 --no-progress --csv out/same --json out/same
probe "import-wav in = out" "2 3" "$CLI" import-wav "$F/good.wav" -o "$F/good.wav"
probe "export-wav in = out" "2 3" "$CLI" export-wav "$F/good.sig" -o "$F/good.sig"
probe "simulate --number garbage" "2" "$CLI" simulate --number "$(printf 'x\033[2J')" --category 1 -o out/s.sig
probe "simulate --number long" "2" "$CLI" simulate --number "$(head -c 5000 /dev/zero | tr '\0' 9)" --category 1 -o out/s.sig
probe "simulate --category 99" "2" "$CLI" simulate --number 1234567 --category 99 -o out/s.sig
probe "simulate --set without =" "2" "$CLI" simulate --set devLevel -o out/s.sig
probe "simulate --set unknown" "2" "$CLI" simulate --set "$(printf 'x\001y')=1" -o out/s.sig
probe "decode two files" "0 1 2" "$CLI" decode "$F/good.sig" "$F/good.sig"
probe "unknown command" "2" "$CLI" "$(printf 'decod\033[1m')"
probe "no command" "2" "$CLI"
probe "unknown option" "2" "$CLI" decode --frobnicate "$F/good.sig"
probe "rovel-keys no arguments" "2" "$KEYS"
probe "rovel-keys bad command" "2" "$KEYS" frobnicate x -o y
probe "rovel no arguments" "0 2" "$ROVEL"
probe "rovel bad word" "2" "$ROVEL" "$(printf 'x\033')"

fi
if section 4; then
# 4. rovel: bad scripts and options, on a machine of its own (nobody else on it).
M=/$TAG-rovel
MACHINES+=("${M#/}")
for input in "${ALL_INPUTS[@]}"; do
    p=$(input_path "$input")
    case $input in good.sig | good.wav) continue ;; esac
    # A key script is any run of words up to the end word 0: a file that happens to be one (or
    # whose stray last byte is left over) loads, as it always has, and is unloaded again.
    probe_env "rovel l+ $(basename "$input" | cut -c1-20)" "0 2" KALVAR_MACHINE=$M -- "$ROVEL" l+ "$p"
    KALVAR_MACHINE=$M "$ROVEL" l- </dev/null >/dev/null 2>&1
done
for opt in d=-1 d= d=abc d=nan d=99999999999999999999 p=-1 p=0 p=1e9 p=99999999999999999999 s- x=1 "$(printf 'd=\033')"; do
    # A delay or pace beyond its range is clamped to it and a word it does not know is passed
    # over, as rovel always did: such a load succeeds and is unloaded again.
    probe_env "rovel l+ good.key $opt" "0 2" KALVAR_MACHINE=$M -- "$ROVEL" l+ "$F/good.key" "$opt"
    KALVAR_MACHINE=$M "$ROVEL" l- </dev/null >/dev/null 2>&1
done
probe_env "rovel l- with nothing loaded" "0 2" KALVAR_MACHINE=$M -- "$ROVEL" l-
probe_env "rovel l+ then l-" "0" KALVAR_MACHINE=$M -- "$ROVEL" l+ "$F/good.key" d=1000
probe_env "rovel l- after l+" "0" KALVAR_MACHINE=$M -- "$ROVEL" l-

fi
# 5. Bad environments, in two halves that run side by side (5a and 5b; "5" is both).
# kalvar with a bad value in one variable: it either refuses at once (status 1 with a
# message) or starts, then SIGTERM ends it as Quit does (re-raised: 143).
n=0
KALVAR_ARGS=()
kalvar_env() {
    local name=$1
    shift
    n=$((n + 1))
    local m=/$TAG-k$n
    MACHINES+=("${m#/}")
    env --default-signal=INT,TERM,HUP KALVAR_MACHINE=$m KALVAR_SCREENSHOT_DIR="$WORK/out" "$@" "$KALVAR" "${KALVAR_ARGS[@]}" </dev/null >"$WORK/out/kout" 2>"$WORK/err" &
    local pid=$! waited=0 rc
    while kill -0 $pid 2>/dev/null && [ $waited -lt 15 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    # Still running: it has started; a screenshot asked for through the machine's keyboard.
    if kill -0 $pid 2>/dev/null; then
        KALVAR_MACHINE=$m timeout 5 "$MKEY" 5800 >/dev/null 2>&1
        sleep 0.3
        kill -TERM $pid 2>/dev/null
    fi
    waited=0
    while kill -0 $pid 2>/dev/null && [ $waited -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 $pid 2>/dev/null; then
        kill -KILL $pid
        wait $pid 2>/dev/null
        runs=$((runs + 1))
        fail "kalvar $name" "no end within 10 s of SIGTERM"
        return
    fi
    wait $pid
    rc=$?
    judge "kalvar $name" "1 143" $rc "$KALVAR"
}
if section 5a || section 5b; then mkdir -p out/shots; fi
if section 5a; then
# A machine name no segment can have, for every program that joins one.
for m in "a/b" "/a/b" "$(printf 'x%.0s' $(seq 1 300))" "/$(printf 'x%.0s' $(seq 1 300))" "" "/" ".." "$(printf '/\033x')"; do
    short=$(printf %s "$m" | cut -c1-12)
    probe_env "rovel KALVAR_MACHINE='$short'" "0 2" "KALVAR_MACHINE=$m" -- "$ROVEL" l-
done

for v in "" 0 -1 nan inf 1e9 99999999999999999999 abc 3x 1000; do
    kalvar_env "KALVAR_SCALE='$v'" KALVAR_SCALE="$v"
done
for p in /nonexistent "$F/folder" "$F/fifo" /dev/zero "$F/empty" "$F/garbage" "$F/huge" "$F/claims-more.sig" \
    "$F/rate-zero.sig" "$F/no-samples.sig" "$F/loop-a" "$CTRL" "$LONGPATH/x.sig" ""; do
    kalvar_env "KALVAR_PORT_REPLAY=$(basename "$p" | cut -c1-20)" KALVAR_PORT_REPLAY="$p"
done
for v in "" nonexistent-device "$(printf 'x\033y')"; do
    kalvar_env "KALVAR_PORT_AUDIO='$v'" KALVAR_PORT_AUDIO="$v"
done
fi
if section 5b; then
for v in nan inf -5 5 abc "" 1e400; do
    kalvar_env "KALVAR_PORT_AUDIO_THRESHOLD='$v'" KALVAR_PORT_AUDIO=default KALVAR_PORT_AUDIO_THRESHOLD="$v"
    kalvar_env "KALVAR_PORT_AUDIO_DELAY_MS='$v'" KALVAR_PORT_AUDIO=default KALVAR_PORT_AUDIO_DELAY_MS="$v"
done
kalvar_env "KALVAR_PORT_AUDIO_DELAY_MS=1e12" KALVAR_PORT_AUDIO=default KALVAR_PORT_AUDIO_DELAY_MS=1e12
kalvar_env "KALVAR_PORT_AUDIO_DELAY_MS=-1" KALVAR_PORT_AUDIO=default KALVAR_PORT_AUDIO_DELAY_MS=-1
for d in "$F/missing-dir" "$F/good.sig" /dev/null "$F/fifo" "$LONGPATH" ""; do
    kalvar_env "KALVAR_SCREENSHOT_DIR=$(basename "$d" | cut -c1-20)" KALVAR_SCREENSHOT_DIR="$d"
done
kalvar_env "KALVAR_VIDEO=garbage" KALVAR_VIDEO=garbage
KALVAR_ARGS=(frobnicate "$(printf 'd\033')")
kalvar_env "an unknown argument"
KALVAR_ARGS=()
for m in "a/b" "/a/b" "$(printf 'x%.0s' $(seq 1 300))" "/$(printf 'x%.0s' $(seq 1 300))" "/" ".." "$(printf '/\033x')"; do
    kalvar_env "KALVAR_MACHINE='$(printf %s "$m" | cut -c1-12)'" KALVAR_MACHINE="$m"
done

# The demonstration's watchdog with a bad limit.
SRC=${2:-}
[ -n "$SRC" ] && SRC=$(cd "$SRC" && pwd)
if [ -n "$SRC" ] && [ -x "$SRC/demo/play.sh" ]; then
    for v in abc -1 "1.5" "$(printf '\033')"; do
        probe_env "play.sh KALVAR_DEMO_TIMEOUT='$v'" "1" "KALVAR_DEMO_TIMEOUT=$v" -- "$SRC/demo/play.sh" "$BIN/.." "$WORK/out/demo"
    done
fi

fi
# ---------------------------------------------------------------------------------------
if section 6; then
# 6. Kills mid-run. The target held an old file: afterwards it is that file or the whole new
#    one; after SIGINT or SIGTERM nothing else is left in its folder.
sig_number() { kill -l "$1" 2>/dev/null; }
# kill_case NAME TARGET_NAME DELAYS -- ARGS (with @OUT@ for the target)
kill_case() {
    local name=$1 target=$2 delays=$3
    shift 4
    local dir=$WORK/kill ref=$WORK/ref
    rm -rf "$dir" "$ref"
    mkdir -p "$dir" "$ref"
    local args=() a
    for a in "$@"; do args+=("${a//@OUT@/$ref/$target}"); done
    if ! timeout "$LIMIT" "${args[@]}" >/dev/null 2>&1 </dev/null; then
        runs=$((runs + 1))
        fail "$name" "the undisturbed run failed"
        return
    fi
    local sig delay pid rc
    for sig in INT TERM KILL; do
        for delay in $delays; do
            rm -rf "$dir"
            mkdir -p "$dir"
            printf 'old contents\n' >"$dir/$target"
            args=()
            for a in "$@"; do args+=("${a//@OUT@/$dir/$target}"); done
            # A background job starts with SIGINT ignored: the program gets the defaults back.
            env --default-signal=INT,TERM,HUP "${args[@]}" </dev/null >/dev/null 2>"$WORK/err" &
            pid=$!
            sleep "$delay"
            kill -s "$sig" $pid 2>/dev/null
            local waited=0
            while kill -0 $pid 2>/dev/null && [ $waited -lt 200 ]; do
                sleep 0.05
                waited=$((waited + 1))
            done
            if kill -0 $pid 2>/dev/null; then
                kill -KILL $pid
                wait $pid 2>/dev/null
                runs=$((runs + 1))
                fail "$name SIG$sig after ${delay}s" "no end within 10 s of the signal"
                continue
            fi
            wait $pid 2>/dev/null
            rc=$?
            local allowed="0 1 $((128 + $(sig_number "$sig")))"
            judge "$name SIG$sig after ${delay}s" "$allowed" $rc "${args[0]}"
            if ! cmp -s "$dir/$target" <(printf 'old contents\n') && ! cmp -s "$dir/$target" "$ref/$target"; then
                fail "$name SIG$sig after ${delay}s" "the target is neither the old file nor the whole new one"
            fi
            # A machine of its own (render's offscreen screen) leaves nothing in /dev/shm; only
            # SIGKILL in the moment between making it and letting go of its name can.
            local segment
            segment=$(ls /dev/shm 2>/dev/null | grep "^kalvar-test-$pid-" | head -1)
            [ "$sig" = KILL ] && [ -n "$segment" ] && rm -f "/dev/shm/$segment" && segment=
            if [ -n "$segment" ]; then
                fail "$name SIG$sig after ${delay}s" "left /dev/shm/$segment"
                rm -f "/dev/shm/$segment"
            fi
            if [ "$sig" != KILL ]; then
                local left
                left=$(ls -A "$dir" | grep -vxF "$target" | head -1)
                [ -n "$left" ] && fail "$name SIG$sig after ${delay}s" "left $(printf %q "$left")"
            fi
        done
    done
}
FAST="0 0.001 0.002 0.004 0.006 0.008 0.01 0.015 0.02"
sox_long=$F/long.wav
# A minute of noise: long enough that a kill lands inside the import or the scan.
{ printf RIFF; le32 $((36 + 2880000)); printf WAVEfmt; printf ' '; le32 16
  le16 1; le16 1; le32 48000; le32 96000; le16 2; le16 16; printf data; le32 2880000
  head -c 2880000 /dev/urandom; } >"$sox_long"
kill_case "kill simulate" x.sig "$FAST" -- "$CLI" simulate --seed 3 -o @OUT@
kill_case "kill export-wav" x.wav "$FAST" -- "$CLI" export-wav "$F/good.sig" -o @OUT@
kill_case "kill render" x.png "$FAST 0.03 0.05" -- "$CLI" render --process "$F/good.sig" -o @OUT@
kill_case "kill import-wav" x.sig "$FAST 0.03 0.05" -- "$CLI" import-wav "$sox_long" -o @OUT@
kill_case "kill rovel-keys" x.key "0 0.001 0.002 0.004" -- "$KEYS" compile "$F/good.keys" -o @OUT@
kill_case "kill sweep --csv" x.csv "0 0.02 0.05 0.1 0.2" -- "$CLI" sweep --vary devLevel=0:40:10 --trials 40 -j 2 --no-progress --csv @OUT@
kill_case "kill sweep --json" x.json "0 0.02 0.05 0.1 0.2" -- "$CLI" sweep --vary devLevel=0:40:10 --trials 40 -j 2 --no-progress --json @OUT@
kill_case "kill sweep --plot" x.png "0 0.02 0.05 0.1 0.2" -- "$CLI" sweep --vary devLevel=0:40:10 --trials 40 -j 2 --no-progress --plot @OUT@
# scan writes only to standard output: a kill must end it cleanly, nothing left behind.
for sig in INT TERM; do
    for delay in 0 0.005 0.02; do
        env --default-signal=INT,TERM,HUP "$CLI" scan "$sox_long" "$sox_long" </dev/null >/dev/null 2>"$WORK/err" &
        pid=$!
        sleep $delay
        kill -s $sig $pid 2>/dev/null
        wait $pid
        judge "kill scan SIG$sig after ${delay}s" "0 1 $((128 + $(sig_number $sig)))" $? "$CLI"
    done
done

fi
# ---------------------------------------------------------------------------------------
echo "probe: $runs runs, $failures failed, $known known faults"
if [ $runs -eq 0 ]; then
    echo "probe: sections $SECTIONS ran nothing" >&2
    exit 1
fi
if [ $failures -gt 0 ]; then
    printf '  %s\n' "${FAILED[@]}" | sort -u >&2
    exit 1
fi
exit 0
