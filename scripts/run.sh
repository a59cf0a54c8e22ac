#!/usr/bin/env bash
# Sets up, builds and runs the workbench. With a display (DISPLAY or WAYLAND_DISPLAY set, and
# KALVAR_VIDEO not "offscreen") kalvar opens its window; the arguments go to kalvar. Without
# one the unattended demonstration plays on the offscreen display and its screenshots land in
# out/demo; it needs no terminal and no standard input and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== build =="
cmake -S . -B build -G Ninja >/dev/null
# The programs by name (installable holds them too, with the manual pages and the demonstration).
cmake --build build --target installable kalvar kalvar-cli rovel rovel-keys

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KALVAR_VIDEO:-}" != offscreen ]; then
  exec build/bin/kalvar "$@"
fi

echo "== demonstration (no display: offscreen, screenshots in out/demo) =="
exec demo/play.sh build out/demo
