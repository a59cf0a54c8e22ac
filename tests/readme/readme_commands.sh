#!/usr/bin/env bash
# Runs every command line of the README's sh blocks that starts with build/bin/, in order and as
# it stands (continuation lines joined), in a scratch folder whose build/ is the build under
# test. The recordings the examples name (line.flac, day1.wav, ...) are made first, from the
# programs themselves. A line that needs what a test machine lacks (a sound card, another host,
# hours) is listed below with the reason, and reported as skipped; any other line must exit 0,
# or with the status the table expects.
#
#   readme_commands.sh README.md BUILD_DIR
set -uo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
ln -s "$build" build
export KALVAR_VIDEO=offscreen SDL_AUDIODRIVER=dummy KALVAR_MACHINE="readme-$$"
unset DISPLAY WAYLAND_DISPLAY

# Lines that are not run here: a pattern (bash glob, matched against the whole joined line) and
# why.
skips=(
  '*kalvar-cli listen*|needs a sound card'
  'ssh *|needs another host'
  '*bench_audio_port*|needs a sound card'
  '*--talk-off --hours 10 *|ten hours of line per row: the long run'
  '*build/bin/bench_*|the benchmarks: minutes of measuring'
  '*SLURM_*|runs as a task of a Slurm job array'
  '*--trials 20000 *|a campaign: 300,000 trials (the shards and their merge have tests of their own)'
  '*merge snr.*|the merge of that campaign'
  '*limits --trials 1000 --shard*|a campaign: every limit at 1000 trials a step'
  '*merge limits-*|the merge of that campaign'
)
# The headerless µ-law recording is made by sox alone.
command -v sox >/dev/null || skips+=('*line.ul*|needs sox to make the µ-law recording')
# Lines whose exit status is not 0 by design: a pattern and the status.
statuses=(
  '*sweep --preset r1*|0 1'
)

# The recordings the examples read.
cli=build/bin/kalvar-cli
prepare() {
  "$cli" simulate -o line.sig --seed 3 --set deviationMask=0 &&
  "$cli" export-wav --analog --seed 3 --number 2369168 --category 3 -o line.wav &&
  cp line.wav day1.wav && cp line.wav day2.wav && cp line.sig night.sig &&
  mkdir -p calls && cp line.sig calls/first.sig && cp line.wav calls/second.wav &&
  mkdir -p recordings/week1 && cp line.wav recordings/week1/mon.wav && cp line.sig recordings/tue.sig &&
  if command -v sox >/dev/null; then sox line.wav line.flac && sox line.wav -r 8000 -t ul line.ul; else cp line.wav line.flac; fi
}
prepare >prepare.log 2>&1 || { echo "could not make the recordings:"; cat prepare.log; exit 1; }

# The sh blocks' lines, continuations joined.
mapfile -t lines < <(awk '
  /^```sh[[:space:]]*$/ { inside = 1; next }
  /^```/ { inside = 0; next }
  inside {
    line = $0
    while (line ~ /\\$/ && (getline more) > 0) { sub(/\\$/, "", line); sub(/^[[:space:]]+/, " ", more); line = line more }
    print line
  }' "$readme")

ran=0 skipped=0 failed=0
for line in "${lines[@]}"; do
  command=${line#"${line%%[![:space:]]*}"}
  [[ $command == build/bin/* || $command == *" build/bin/"* ]] || continue
  reason=""
  for s in "${skips[@]}"; do
    # shellcheck disable=SC2053
    [[ $command == ${s%%|*} ]] && { reason=${s#*|}; break; }
  done
  if [ -n "$reason" ]; then
    echo "skip  $command    ($reason)"
    skipped=$((skipped + 1))
    continue
  fi
  allowed="0"
  for s in "${statuses[@]}"; do
    # shellcheck disable=SC2053
    [[ $command == ${s%%|*} ]] && { allowed=${s#*|}; break; }
  done
  bash -c "$command" </dev/null >out.txt 2>err.txt
  status=$?
  ran=$((ran + 1))
  if [[ " $allowed " == *" $status "* ]]; then
    echo "ok    $command"
  else
    echo "FAIL  $command    (exit $status)"
    sed 's/^/      /' err.txt | head -n 20
    failed=$((failed + 1))
  fi
done
echo "$ran run, $skipped skipped, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
