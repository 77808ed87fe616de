#!/usr/bin/env bash
# Runs every command block of README.md and docs/*.md marked as runnable:
# a ```sh block whose opening fence comes right after the line
# "<!-- runnable -->". The marked blocks of a page run in order, each with
# bash -e, in one scratch folder per page that holds the source tree's
# top-level folders (links) and the build folder as build/, with the build's
# programs on PATH; "/tmp/" in a block stands for the page's own scratch
# folder (so runs beside each other never meet). A block fails on a non-zero
# exit, or when a path it names (build/..., data/..., /tmp/...) is not there
# once it has run. Prints FILE:LINE: why for each failure.
#   scripts/check-doc-commands.sh [SOURCE_DIR [BUILD_DIR [SCRATCH_DIR]]]
# BUILD_DIR defaults to SOURCE_DIR/build, SCRATCH_DIR to a new temporary
# folder (removed at the end; a given one is left for a look).
# exit status: 0 when every block runs, 1 when one does not, 2 for bad use
set -uo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
[ -d "$root" ] || { echo "check-doc-commands: $root: no such folder" >&2; exit 2; }
root=$(cd "$root" && pwd)
build="${2:-$root/build}"
[ -d "$build" ] || { echo "check-doc-commands: build folder $build: no such folder" >&2; exit 2; }
build=$(cd "$build" && pwd)
if [ -n "${3:-}" ]; then
  scratch="$3"
  rm -rf "$scratch"
  mkdir -p "$scratch" || exit 2
  keep=1
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/doc-commands.XXXXXX") || exit 2
  keep=0
fi
scratch=$(cd "$scratch" && pwd)
limit="${NV_DOC_COMMAND_LIMIT:-600}"  # seconds a block may take: a safety net only

# The build's programs by their names, as the docs' tables give them.
programs="$build/bin:$build/pc/romcrc"
for d in "$build"/tools/*/; do programs="$programs:${d%/}"; done

# The marked blocks of a page, each as "LINE<TAB>" then its lines joined by
# a unit separator; a marker before anything but a ```sh fence is reported.
blocks() {
  awk '
    /^[ \t]*(```|~~~)/ {
      if (inside) {
        inside = 0
        if (take) { printf "%d\t%s\n", start, body; take = 0 }
        marked = 0
        next
      }
      inside = 1
      if (marked) {
        if ($0 ~ /^```sh[ \t]*$/) { take = 1; start = NR; body = "" }
        else { printf "%d\t!\n", NR }
      }
      next
    }
    inside { if (take) body = body $0 "\037"; next }
    { marked = ($0 ~ /^<!-- runnable -->[ \t]*$/) }
  ' "$1"
}

# The paths a block names: words that start with a top-level folder of the
# tree, or with the scratch folder's tmp/.
named_paths() {
  local word
  for word in $1; do
    word="${word#[\"\']}"
    word="${word%[\"\';,)]}"
    case "$word" in
      *'$'* | *'*'* | *'<'* | *'>'* | *'='* | -*) continue ;;
    esac
    if [[ $word == "$2"/tmp/?* ]]; then
      echo "$word"
    elif [[ $word == */* ]] && [ -e "$root/${word%%/*}" ] && [[ ${word%%/*} != . && ${word%%/*} != .. ]]; then
      echo "$word"
    elif [[ $word == build/* ]]; then
      echo "$word"
    fi
  done
}

status=0
pages=(README.md)
for page in "$root"/docs/*.md; do [ -f "$page" ] && pages+=("docs/${page##*/}"); done
for page in "${pages[@]}"; do
  [ -f "$root/$page" ] || continue
  work="$scratch/$(echo "$page" | tr '/.' '__')"
  while IFS=$'\t' read -r line body; do
    if [ "$body" = "!" ]; then
      echo "$page:$line: a runnable block must be a \`\`\`sh block"
      status=1
      continue
    fi
    if [ ! -d "$work" ]; then
      mkdir -p "$work/tmp" "$work/run" "$work/home"
      chmod 700 "$work/run"
      for entry in "$root"/*; do
        name="${entry##*/}"
        [[ $name == build* ]] && continue
        ln -s "$entry" "$work/$name"
      done
      ln -s "$build" "$work/build"
    fi
    text="${body//$'\037'/$'\n'}"
    text="${text//\/tmp\//$work/tmp/}"
    out="$work/block-$line.out"
    (
      cd "$work" &&
        HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
          QT_QPA_PLATFORM=offscreen PATH="$programs:$PATH" \
          timeout -k 10 "$limit" bash -e -o pipefail -c "$text"
    ) </dev/null >"$out" 2>&1
    code=$?
    if [ $code -ne 0 ]; then
      what="exited with status $code"
      [ $code -eq 124 ] && what="did not end within $limit s"
      echo "$page:$line: the block $what; it wrote:"
      tail -n 15 "$out" | sed 's/^/  /'
      status=1
      continue
    fi
    while IFS= read -r path; do
      [ -n "$path" ] || continue
      [[ $path == /* ]] || path="$work/$path"
      if [ ! -e "$path" ]; then
        shown="${path#"$work"/}"
        [[ $shown == tmp/* ]] && shown="/$shown"
        echo "$page:$line: $shown: no such file or folder"
        status=1
      fi
    done < <(cd "$work" && named_paths "$text" "$work")
  done < <(blocks "$root/$page")
done
((keep)) || rm -rf "$scratch"
exit $status
