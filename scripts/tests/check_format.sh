#!/usr/bin/env bash
# check-format.sh fails on a source the root .clang-format would lay out
# otherwise and on nothing else: each case writes one file into a small
# tree with the project's .clang-format and gives the exit status and what
# it must say (empty: nothing).
#   check_format.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"

# file|content|status|what it says
cases=(
  "ok.cpp|int Twice(int x) {\n    return 2 * x;\n}|0|"
  "wide.h|int Sum(int aaaaaaaaaaaaaaaaaaaa, int bbbbbbbbbbbbbbbbbbbbbbbbb, int cccccccccccccccccccccccc, int dddddddddd);|1|wide.h:1:"
  "indent.cpp|void F() {\n  G();\n}|1|indent.cpp:"
  "notes.txt|int   x ;|0|"
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r file content want_status want_text <<<"$c"
  rm -rf "$scratch" && mkdir -p "$scratch/src"
  cp "$source_dir/.clang-format" "$scratch/"
  printf "$content\n" >"$scratch/src/$file"
  out=$(bash "$source_dir/scripts/check-format.sh" "$scratch" 2>&1)
  status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL [$file]: exit $status, want $want_status: $out"
    failures=$((failures + 1))
  elif [ -z "$want_text" ] && [ -n "$out" ]; then
    echo "FAIL [$file]: said '$out', want nothing"
    failures=$((failures + 1))
  elif [ -n "$want_text" ] && [[ "$out" != *"src/$want_text"* ]]; then
    echo "FAIL [$file]: said '$out', want 'src/$want_text'"
    failures=$((failures + 1))
  fi
done

# Bad use: a tree without .clang-format, and --changed outside git.
rm -rf "$scratch" && mkdir -p "$scratch"
for args in "$scratch" "--changed $scratch"; do
  bash "$source_dir/scripts/check-format.sh" $args >/dev/null 2>&1
  [ $? = 2 ] || { echo "FAIL: check-format.sh $args must give 2"; failures=$((failures + 1)); }
done

rm -rf "$scratch"
[ "$failures" = 0 ] && echo "all cases hold"
exit $((failures > 0))
