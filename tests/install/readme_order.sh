#!/usr/bin/env bash
# The README's order from a clean build folder: the build of scripts/run.sh (its configure and
# build lines, read out of run.sh), then the README's install command into a temporary prefix;
# the programs, their manual pages and the documents must be there. Before the build, the same
# install must stop and leave nothing in the prefix.
#
#   readme_order.sh SOURCE_DIR [CMAKE_OPTION...]
#
# The options (this build's compilers, build type, flags and compiler launcher) are added to
# run.sh's configure line, so that a compiler cache that served this build serves that one too.
set -u
src=$(cd "$1" && pwd)
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
fresh=$dir/build prefix=$dir/usr

# run.sh's lines that configure and build "build", with the folder replaced by the clean one
# and the output sent to the log.
run_sh=$src/scripts/run.sh
configure=$(grep -E '^cmake -S \. -B build( |$)' "$run_sh") || fail "run.sh configures no build folder"
build=$(grep -E '^cmake --build build( |$)' "$run_sh") || fail "run.sh builds nothing"
install=$(grep -E '^cmake --install build --prefix ' "$src/README.md") ||
  fail "the README has no line 'cmake --install build --prefix ...'"
words() { # the command's words, "build" as the clean folder, redirections dropped
  local w
  for w in $1; do
    case $w in
    build) echo "$fresh" ;;
    '>'* | '2>'*) ;;
    *) echo "$w" ;;
    esac
  done
}
mapfile -t configure < <(words "$configure")
mapfile -t build < <(words "$build")
echo "run.sh's build: ${configure[*]} && ${build[*]}"

cd "$src" || exit 1
"${configure[@]}" "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; fail "configure"; }

# Nothing built yet: the install names what is missing and copies nothing.
if cmake --install "$fresh" --prefix "$prefix" >"$dir/early.log" 2>&1; then
  fail "cmake --install succeeded before anything was built"
fi
grep -q "Nothing installed" "$dir/early.log" || { cat "$dir/early.log"; fail "the failed install says nothing of what is missing"; }
[ -z "$(find "$prefix" -type f 2>/dev/null)" ] || fail "the failed install left files: $(find "$prefix" -type f)"

"${build[@]}" >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; fail "run.sh's build"; }
echo "README's install: ${install%%#*}"
cmake --install "$fresh" --prefix "$prefix" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; fail "the README's install after run.sh's build"; }

for p in kalvar rovel rovel-keys kalvar-cli; do
  [ -x "$prefix/bin/$p" ] || fail "no $p in the prefix"
  page=$prefix/share/man/man1/$p.1
  [ -s "$page" ] || fail "no manual page $p.1"
  grep -qF "$prefix/share/doc/kalvar/guide.md" "$page" || fail "$p.1 does not name the installed guide"
  ! grep -q "@KALVAR_" "$page" || fail "$p.1 keeps a placeholder: $(grep "@KALVAR_" "$page")"
done
for f in README.md docs/guide.md docs/signal-files.md docs/json.md; do
  cmp -s "$src/$f" "$prefix/share/doc/kalvar/${f#docs/}" || fail "the document $f is not installed"
done
[ -f "$prefix/share/kalvar/demo/demo.key" ] || fail "no demonstration"
echo "README order passed"
