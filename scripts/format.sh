#!/usr/bin/env bash
# Formats every tracked C and C++ source with clang-format 14 and the project's .clang-format.
#
#   scripts/format.sh           rewrites the files that are not formatted
#   scripts/format.sh --check   changes nothing; names every file that is not formatted (with the
#                               place of its first difference) and exits 1 when there is one
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  '') ;;
  --check) check=1 ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# Another version lays some lines out differently; Debian 12's clang-format is 14.
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "format: clang-format is missing (scripts/setup.sh installs it)" >&2; exit 2; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "format: not a git checkout, so no tracked sources to format" >&2; exit 0; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
[ ${#files[@]} -eq 0 ] && exit 0

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$format" -i --style=file
  exit 0
fi

# One clang-format per file, in parallel; a file that is not formatted prints FILE:LINE:COLUMN of
# its first difference (or its name alone, should clang-format say something else).
one='out=$("$0" --dry-run -Werror --style=file "$1" 2>&1 >/dev/null) && exit 0
     where=$(printf "%s\n" "$out" | sed -n "1s/: error: .*//p"); echo "${where:-$1}"'
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c "$one" "$format" | sort)
if [ -n "$unformatted" ]; then
  echo "format: not formatted (scripts/format.sh rewrites them; clang-format --dry-run FILE shows every place):" >&2
  sed 's/^/  /' <<<"$unformatted" >&2
  exit 1
fi
