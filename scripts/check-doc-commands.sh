#!/usr/bin/env bash
# Runs the examples of README.md, docs/*.md and tools/*/README.md as a
# newcomer pastes them into a fresh clone. Every ```sh block, and every line
# that starts with "Example: `COMMAND`", says what the check does with it in
# an HTML comment (the renderer shows nothing of it): right above the block's
# fence, or at the end of the Example line:
#   <!-- runnable -->                 the test command runs it (a minute at most)
#   <!-- runnable: long -->           only --long runs it (the report program)
#   <!-- runnable: selection -->      its ctest lines run with -N, and each must
#                                     select a test (the tests themselves are
#                                     the test command's)
#   <!-- not runnable: REASON -->     never run (a window, a device, ...)
#   <!-- output of the block above --> right above a ```text block: what the
#                                     page's last block that ran printed, "..."
#                                     standing for any lines in between
# The runnable examples of a page run in order, each with bash -e, in one
# scratch folder per page that plays the clone: it holds the source tree's
# top-level folders (links) and the build folder as build/, with the build's
# programs on PATH; "/tmp/" in a block stands for the page's own scratch
# folder (so runs beside each other never meet). An example fails on a
# non-zero exit, on a path it names (build/..., data/..., /tmp/...) that is
# not there once it has run, on a file it leaves in the clone, and on output
# that differs from what the page shows. Prints FILE:LINE: why for each.
#   scripts/check-doc-commands.sh [--long] [--list] [SOURCE_DIR [BUILD_DIR [SCRATCH_DIR]]]
# --list only names each example with what the check does with it.
# BUILD_DIR defaults to SOURCE_DIR/build, SCRATCH_DIR to a new temporary
# folder (removed at the end; a given one is left for a look, with each
# example's output in PAGE/block-LINE.out).
# exit status: 0 when every example runs, 1 when one does not, 2 for bad use
set -uo pipefail

long=0
list=0
while (($#)); do
  case "$1" in
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --long) long=1; shift ;;
    --list) list=1; shift ;;
    -*) echo "check-doc-commands: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
# Seconds an example may take: a net for one that never ends, not a measure.
limit=$(nv_env_whole NV_DOC_COMMAND_LIMIT "$(((long)) && echo 7200 || echo 600)" 1 86400) || exit 2
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
[ -d "$root" ] || { echo "check-doc-commands: $root: no such folder" >&2; exit 2; }
root=$(cd "$root" && pwd)

# The examples of a page, one a line: LINE<TAB>KIND<TAB>BODY, the body's
# lines joined by a unit separator. KIND is quick, long, skip, output, or !
# and what is wrong with the marking.
examples() {
  awk '
    function kind(line) {
      if (line ~ /<!-- runnable -->[ \t]*$/) return "quick"
      if (line ~ /<!-- runnable: long -->[ \t]*$/) return "long"
      if (line ~ /<!-- runnable: selection -->[ \t]*$/) return "selection"
      if (line ~ /<!-- not runnable: [^ ].* -->[ \t]*$/) return "skip"
      if (line ~ /^<!-- output of the block above -->[ \t]*$/) return "output"
      if (line ~ /<!--/ && line ~ /runnable|output/) return "!bad"
      return ""
    }
    /^[ \t]*(```|~~~)/ {
      if (inside) {
        inside = 0
        if (take) { printf "%d\t%s\t%s\n", start, what, body; take = 0 }
        marked = ""
        next
      }
      inside = 1
      sh = ($0 ~ /^[ \t]*```sh[ \t]*$/)
      text = ($0 ~ /^[ \t]*```text[ \t]*$/)
      if (marked == "!bad") { printf "%d\t!a marker this check does not know\t\n", NR }
      else if (marked == "output") {
        if (text) { take = 1; what = "output"; start = NR; body = "" }
        else printf "%d\t!an output marker goes right above a ```text block\t\n", NR
      } else if (marked != "") {
        if (sh) { take = 1; what = marked; start = NR; body = "" }
        else printf "%d\t!a runnable marker goes right above a ```sh block\t\n", NR
      } else if (sh) {
        printf "%d\t!a ```sh block says whether it runs: <!-- runnable -->, <!-- runnable: long --> or <!-- not runnable: why --> right above it\t\n", NR
      }
      next
    }
    inside { if (take) body = body $0 "\037"; next }
    /^Example: `/ {
      command = $0
      sub(/^Example: `/, "", command)
      sub(/`.*/, "", command)
      what = kind($0)
      if (what == "" || what == "output" || what == "!bad")
        printf "%d\t!an Example line ends with <!-- runnable -->, <!-- runnable: long --> or <!-- not runnable: why -->\t\n", NR
      else printf "%d\t%s\t%s\037\n", NR, what, command
      marked = ""
      next
    }
    { marked = kind($0) }
  ' "$1"
}

pages=(README.md)
for page in "$root"/docs/*.md; do [ -f "$page" ] && pages+=("docs/${page##*/}"); done
for page in "$root"/tools/*/README.md; do [ -f "$page" ] && pages+=("${page#"$root"/}"); done

if ((list)); then
  for page in "${pages[@]}"; do
    while IFS=$'\t' read -r line what body; do
      case "$what" in
        quick) echo "$page:$line: runs in the test command" ;;
        long) echo "$page:$line: runs with --long" ;;
        selection) echo "$page:$line: its ctest lines list the tests they select" ;;
        skip) echo "$page:$line: not run: $(sed -n "$((line - 1))p;${line}p" "$root/$page" |
          grep -o '<!-- not runnable: .* -->' | sed 's/<!-- not runnable: //; s/ -->$//')" ;;
        output) echo "$page:$line: output of the block above" ;;
        *) echo "$page:$line: ${what#!}" ;;
      esac
    done < <(examples "$root/$page")
  done
  exit 0
fi

build="${2:-$root/build}"
[ -d "$build" ] || { echo "check-doc-commands: build folder $build: no such folder" >&2; exit 2; }
build=$(cd "$build" && pwd)
if [ -n "${3:-}" ]; then
  scratch="$3"
  # It is made afresh: a folder of other files is never emptied. One check
  # at a time in it.
  if [ -d "$scratch" ] && [ ! -e "$scratch/.made-by-check-doc-commands" ] &&
    [ -n "$(ls -A "$scratch")" ]; then
    echo "check-doc-commands: SCRATCH_DIR $scratch: a folder this check did not make, whose files it would remove; name a new or empty folder" >&2
    exit 2
  fi
  mkdir -p "$(dirname "$scratch")" || exit 2
  source "$(dirname "${BASH_SOURCE[0]}")/lib/hold.sh"
  nv_hold "$scratch" "name another SCRATCH_DIR"
  rm -rf "$scratch"
  mkdir -p "$scratch" || exit 2
  : >"$scratch/.made-by-check-doc-commands"
  keep=1
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/doc-commands.XXXXXX") || exit 2
  keep=0
fi
scratch=$(cd "$scratch" && pwd)

# The build's programs by their names, as the docs' tables give them.
programs="$build/bin:$build/pc/romcrc"
for d in "$build"/tools/*/; do programs="$programs:${d%/}"; done

# The paths a block names: words that start with a top-level folder of the
# tree, or with the scratch folder's tmp/; each once. A port's link goes with
# the run that made it.
named_paths() {
  local word previous="" transient=" "
  for word in $1; do
    word="${word%[\"\';,)]}"
    [ "$previous" = --port-link ] && transient+="${word#[\"\']} "
    previous="$word"
  done
  for word in $1; do
    word="${word#[\"\']}"
    word="${word%[\"\';,)]}"
    case "$word" in
      *'$'* | *'*'* | *'<'* | *'>'* | *'='* | -*) continue ;;
    esac
    [[ $transient == *" $word "* ]] && continue
    if [[ $word == "$2"/tmp/?* ]]; then
      echo "$word"
    elif [[ $word == */* && $word != /* ]] && [ -e "$root/${word%%/*}" ] && [[ ${word%%/*} != . && ${word%%/*} != .. ]]; then
      echo "$word"
    elif [[ $word == build/* ]]; then
      echo "$word"
    fi
  done
}

# What a clone holds beyond its tracked files (git's view; nothing outside a
# git checkout), and what the page's folder holds besides what this check
# made: an example must leave neither.
leftovers() {
  git -C "$root" status --porcelain --untracked-files=all 2>/dev/null | grep -v '^ M\|^M ' || true
  (cd "$1" && ls -A) | grep -v -x -e tmp -e run -e home -e 'block-[0-9]*\.out' -e 'build.*' |
    while IFS= read -r name; do [ -L "$1/$name" ] || echo "?? $name"; done
}

# The shown output against what the block printed: each shown line in order,
# "..." for any lines between; terminal numbers, trailing blanks and the
# page's own scratch folder for /tmp/ aside. Prints why when they differ.
compare_output() {
  awk -v shown="$1" -v tmp="$3" '
    function norm(s) {
      gsub(/\/dev\/pts\/[0-9]+/, "/dev/pts/N", s); sub(/[ \t\r]+$/, "", s)
      while ((at = index(s, tmp)) > 0) s = substr(s, 1, at - 1) "/tmp/" substr(s, at + length(tmp))
      return s
    }
    BEGIN { n = split(shown, want, "\037"); if (want[n] == "") n--; i = 1; skip = 0 }
    {
      got = norm($0)
      while (i <= n && want[i] == "...") { skip = 1; i++ }
      if (i > n) next
      if (got == norm(want[i])) { i++; skip = 0; last = got; next }
      if (!skip) { printf "shown line %d \"%s\" differs from today'"'"'s \"%s\"\n", i, want[i], got; bad = 1; exit }
    }
    END {
      if (bad) exit 1
      while (i <= n && want[i] == "...") i++
      if (i <= n) { printf "shown line %d \"%s\" is not in today'"'"'s output%s\n", i, want[i], last == "" ? "" : " after \"" last "\""; exit 1 }
    }
  ' "$2"
}

status=0
pid=""
# Stopped itself, it stops the example under way.
trap '[ -z "$pid" ] || kill -- -"$pid" 2>/dev/null; exit 2' INT TERM HUP
for page in "${pages[@]}"; do
  [ -f "$root/$page" ] || continue
  work="$scratch/$(echo "$page" | tr '/.' '__')"
  last_out=""
  while IFS=$'\t' read -r line what body; do
    case "$what" in
      !*) echo "$page:$line: ${what#!}"; status=1; continue ;;
      skip) continue ;;
      long) ((long)) || { last_out=""; continue; } ;;
      output)
        [ -n "$last_out" ] || continue
        if ! why=$(compare_output "$body" "$last_out" "$work/tmp/"); then
          echo "$page:$line: the output shown is not today's: $why (today's in ${last_out#"$scratch"/})"
          status=1
        fi
        continue ;;
    esac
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
    if [ "$what" = selection ]; then
      # Each ctest line lists what it selects; an empty selection fails.
      text=$(printf '%s\n' "$text" | sed -n 's/[[:space:]]#.*//; s/^[[:space:]]*\(ctest .*\)$/\1/p' |
        while IFS= read -r command; do
          printf 'n=$(%s -N | sed -n "s/^Total Tests: //p")\n' "$command"
          printf '[ "${n:-0}" -gt 0 ] || { echo "%s selects no test"; exit 1; }\n' "${command//\"/\\\"}"
        done)
    fi
    out="$work/block-$line.out"
    last_out=""
    before=$(leftovers "$work")
    # A session of its own: what the example leaves running ends with it.
    (
      cd "$work" &&
        exec setsid env HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
          QT_QPA_PLATFORM=offscreen PATH="$programs:$PATH" \
          timeout -k 10 "$limit" bash -e -o pipefail -c "$text"
    ) </dev/null >"$out" 2>&1 &
    pid=$!
    wait $pid
    code=$?
    kill -- -$pid 2>/dev/null
    pid=""
    if [ $code -ne 0 ]; then
      what="exited with status $code"
      [ $code -eq 124 ] && what="did not end within $limit s"
      echo "$page:$line: the block $what; it wrote:"
      tail -n 15 "$out" | sed 's/^/  /'
      status=1
      continue
    fi
    last_out="$out"
    while IFS= read -r path; do
      [ -n "$path" ] || continue
      [[ $path == /* ]] || path="$work/$path"
      if [ ! -e "$path" ]; then
        shown="${path#"$work"/}"
        [[ $shown == tmp/* ]] && shown="/$shown"
        echo "$page:$line: $shown: no such file or folder"
        status=1
      fi
    done < <(cd "$work" && named_paths "$text" "$work" | sort -u)
    while IFS= read -r left; do
      echo "$page:$line: the block leaves ${left#?? } in the clone"
      status=1
    done < <(comm -13 <(echo "$before" | sort) <(leftovers "$work" | sort))
  done < <(examples "$root/$page")
done
((keep)) || rm -rf "$scratch"
exit $status
