#!/usr/bin/env bash
# Holds the C and C++ sources to the root .clang-format: names the first
# place in each file that the formatter would change, and fails.
#   check-format.sh [--changed [BASE]] [SOURCE_DIR]
# Without --changed every source of the tree is checked; with it, only the
# sources changed since BASE (default: where this branch left main) and
# those not committed yet. Format a file with: clang-format -i FILE
# Exit 0 formatted, 1 not, 2 bad use or no formatter of the right version.
set -uo pipefail

changed=0
base=""
source_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --changed)
      changed=1
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ] && ! [ -d "$2" ]; then base="$2"; shift; fi
      ;;
    -h|--help)
      sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    -*) echo "check-format: unknown option $1" >&2; exit 2 ;;
    *) source_dir="$1" ;;
  esac
  shift
done
source_dir="${source_dir:-$(dirname "${BASH_SOURCE[0]}")/..}"
cd "$source_dir" || { echo "check-format: no folder $source_dir" >&2; exit 2; }

# Formatters of other versions lay the same file out differently.
want=14
fmt="${NV_CLANG_FORMAT:-}"
if [ -z "$fmt" ]; then
  for f in clang-format-$want clang-format; do
    if command -v "$f" >/dev/null; then fmt="$f"; break; fi
  done
fi
if [ -z "$fmt" ] || ! "$fmt" --version 2>/dev/null | grep -q "version $want\."; then
  echo "check-format: needs clang-format $want (found: ${fmt:-none}${fmt:+, $("$fmt" --version 2>/dev/null)})" >&2
  exit 2
fi
if ! [ -f .clang-format ]; then
  echo "check-format: no .clang-format in $(pwd)" >&2
  exit 2
fi

pattern='\.(c|cc|cpp|h|hpp)$'
# A folder inside another tree's git (a scratch folder in the build) is read as plain files.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  if [ "$changed" = 1 ]; then
    if [ -z "$base" ]; then
      for b in origin/main main; do
        if git rev-parse -q --verify "$b" >/dev/null; then base=$(git merge-base HEAD "$b"); break; fi
      done
    fi
    [ -n "$base" ] || { echo "check-format: no base to compare with; name one" >&2; exit 2; }
    files=$( { git diff --name-only --diff-filter=ACMR "$base" -- .; git ls-files --others --exclude-standard; } |
      grep -E "$pattern" | sort -u)
  else
    files=$(git ls-files --cached --others --exclude-standard | grep -E "$pattern")
  fi
else
  [ "$changed" = 0 ] || { echo "check-format: --changed needs a git tree" >&2; exit 2; }
  files=$(find . -type f -regextype posix-extended -regex ".*$pattern" -not -path './build*' | sed 's|^\./||' | sort)
fi

[ -n "$files" ] || exit 0
out=$(printf '%s\n' "$files" | tr '\n' '\0' |
  xargs -0 -P"$(nproc)" -n50 "$fmt" --dry-run -Werror --ferror-limit=1 2>&1 | grep -E ': error: ' | sort)
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "check-format: the files above differ from .clang-format; clang-format -i FILE lays them out" >&2
  exit 1
fi
exit 0
