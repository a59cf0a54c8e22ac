#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the workbench need.
# Idempotent: prints nothing and touches nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libpng-dev zlib1g-dev console-data
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
  clang libclang-rt-14-dev
  clang-format
  libplplot-dev plplot-driver-cairo libsndfile1-dev libsamplerate0-dev sox lame
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  xvfb xdotool
  help2man man-db dpkg-dev
  libspandsp-dev parallel
  libespeak-ng-dev espeak-ng-data
  libgsm1-dev libopus-dev libmp3lame-dev libmpg123-dev libopencore-amrnb-dev
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-matplotlib
  ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi

# While another apt or dpkg runs (often the unattended upgrades of a fresh machine), apt-get
# waits for the package manager's locks, up to lock_wait seconds, instead of stopping at once.
lock_wait=600
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
# lock_holder FILE...: the process id of a holder of a lock on one of the files, from
# /proc/locks (the files' inodes); nothing when none is held.
lock_holder() {
  local f inode
  for f in "$@"; do
    inode=$(stat -c %i "$f" 2>/dev/null) || continue
    # A line of /proc/locks: "1: POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF"; a process
    # that waits for the lock has "->" before POSIX. awk ends with status 1 when it found one.
    awk -v inode="$inode" '$2 != "->" {
      for (k = 3; k <= NF; k++)
        if ($k ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) { split($k, id, ":"); if (id[3] == inode) { print $(k - 1); exit 1 } }
    }' /proc/locks || return 0
  done
}
# wait_for_locks: waits, saying so once, while a lock is held, up to lock_wait seconds in all.
waited=0
wait_for_locks() {
  local pid said=''
  while pid=$(lock_holder "${locks[@]}") && [ -n "$pid" ] && [ "$waited" -lt "$lock_wait" ]; do
    if [ -z "$said" ]; then
      echo "setup: waiting for the package manager's lock, held by process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)): another apt or dpkg, often the unattended upgrades; up to $((lock_wait / 60)) minutes"
      said=1
    fi
    sleep 5
    waited=$((waited + 5))
  done
}
apt_get=("${as_root[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait")

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
wait_for_locks
"${apt_get[@]}" update -qq
wait_for_locks
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
