#!/usr/bin/env bash
# Plays the unattended demonstration on the offscreen display and leaves its screenshots behind.
#
#   demo/play.sh BUILD_DIR OUT_DIR
#
# BUILD_DIR holds bin/kalvar, bin/rovel and demo/demo.key (the build of demo/demo.keys). rovel
# is loaded with the demo on a machine of its own, `kalvar d` runs on the offscreen display in
# OUT_DIR (screenshots and signal files land there), and rovel is unloaded again, also when
# anything fails. Needs no display, no terminal and no standard input.
#
# Exit code 0 when kalvar ended through Quit (its exit code 1) and every screenshot of the demo
# is there; 1 otherwise. A demo that does not end within KALVAR_DEMO_TIMEOUT seconds (default
# 120) is killed by the watchdog and reported as failed.
set -uo pipefail
exec </dev/null

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 2 ]; then
  echo "usage: demo/play.sh BUILD_DIR OUT_DIR" >&2
  exit 1
fi
build=$(cd "$1" 2>/dev/null && pwd) || { echo "demo: no build folder $1" >&2; exit 1; }
mkdir -p "$2" && out=$(cd "$2" && pwd) || { echo "demo: cannot make the folder $2" >&2; exit 1; }
kalvar=$build/bin/kalvar
rovel=$build/bin/rovel
script=$build/demo/demo.key
list=$here/demo.keys
limit=${KALVAR_DEMO_TIMEOUT:-120}
# rovel's pace in timer ticks (18.2 a second): the first key comes 23 ticks (1.3 s) after
# loading, long after kalvar has started, then one every 5 ticks (0.27 s): menus and dialogs
# are drawn in a few milliseconds, and a processing run that takes longer only holds the next
# key back, since rovel types into an empty buffer only.
pace=(d=18 p=4)

for f in "$kalvar" "$rovel"; do
  [ -x "$f" ] || { echo "demo: $f is missing (build the targets kalvar and rovel)" >&2; exit 1; }
done
[ -f "$script" ] || { echo "demo: $script is missing (build the target demo_keys)" >&2; exit 1; }
case $limit in '' | *[!0-9]*) echo "demo: KALVAR_DEMO_TIMEOUT must be a number of seconds" >&2; exit 1 ;; esac

# What the screenshots show: the comments of the lines that hold only F12, in order.
descriptions=()
while IFS= read -r line; do
  descriptions+=("$line")
done < <(awk '$1 == "F12" && (NF == 1 || $2 ~ /^#/) {
  d = $0; sub(/^[ \t]*F12[ \t]*#?[ \t]*/, "", d); print (d == "" ? "(no description)" : d) }' "$list")

# Screenshots take the first free number, so old ones go; so do the signal files of a last run.
rm -f "$out"/kalvar-[0-9][0-9][0-9].png "$out"/c.___ "$out"/c2369168.___ "$out"/kalvar.log

# A machine of our own: nothing else types into its keyboard buffer. Only the programs started
# here carry its name, so a leftover resident copy can be told by it.
machine=/kalvar-demo-$$
machine_env=(-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER KALVAR_MACHINE="$machine" KALVAR_VIDEO=offscreen
  SDL_AUDIODRIVER=dummy KALVAR_SCREENSHOT_DIR="$out")
on_machine() { env "${machine_env[@]}" "$@"; }

kalvar_pid=
loaded=0
cleanup() {
  if [ -n "$kalvar_pid" ] && kill -0 "$kalvar_pid" 2>/dev/null; then
    kill -KILL "$kalvar_pid" 2>/dev/null
    wait "$kalvar_pid" 2>/dev/null
  fi
  if [ "$loaded" = 1 ]; then
    unloadMessage=$(on_machine "$rovel" l- 2>&1)
    case $unloadMessage in
    *unloaded* | *"not been loading"*) ;;
    *)
      # The resident copy did not leave: it is ended by its process id (only the programs
      # started here carry this machine's name).
      echo "demo: rovel l-: $unloadMessage" >&2
      for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" = $$ ] && continue
        grep -qzx "KALVAR_MACHINE=$machine" "$p/environ" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
      done
      ;;
    esac
  fi
  rm -f "/dev/shm/${machine#/}"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# rovel keeps 79 characters of a file name, so it is given the script's name in its folder.
if ! loadMessage=$(cd "$(dirname "$script")" && on_machine "$rovel" l+ "$(basename "$script")" "${pace[@]}" 2>&1); then
  echo "demo: rovel could not load the demo: $loadMessage" >&2
  exit 1
fi
loaded=1

started=$(date +%s.%N)
(cd "$out" && exec env "${machine_env[@]}" "$kalvar" d) >"$out/kalvar.log" 2>&1 &
kalvar_pid=$!
deadline=$((SECONDS + limit))
while kill -0 "$kalvar_pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    kill -KILL "$kalvar_pid" 2>/dev/null
    wait "$kalvar_pid" 2>/dev/null
    kalvar_pid=
    echo "demo: FAILED: kalvar did not end within $limit s and was killed (log: $out/kalvar.log)" >&2
    exit 1
  fi
  sleep 0.2
done
wait "$kalvar_pid"
code=$?
kalvar_pid=
seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

failed=0
if [ "$code" -ne 1 ] || grep -q 'Program aborted' "$out/kalvar.log"; then
  echo "demo: FAILED: kalvar ended with exit code $code after $seconds s (log: $out/kalvar.log)" >&2
  sed 's/^/  | /' "$out/kalvar.log" >&2
  failed=1
else
  echo "demo: kalvar ended with exit code 1 through Quit after $seconds s"
fi

echo "Screenshots in $out:"
for i in "${!descriptions[@]}"; do
  name=$(printf 'kalvar-%03d.png' "$i")
  if [ -f "$out/$name" ]; then
    echo "  $name  ${descriptions[$i]}"
  else
    echo "  $name  MISSING: ${descriptions[$i]}"
    failed=1
  fi
done
if [ -f "$out/c2369168.___" ]; then
  echo "Signal file: $out/c2369168.___ (the simulated answer, renamed after its decoded number)"
fi
[ "$failed" = 0 ] || { echo "demo: FAILED" >&2; exit 1; }
exit 0
