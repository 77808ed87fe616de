#!/usr/bin/env bash
# check-doc-commands.sh runs the marked blocks and nothing else, and fails on
# what a reader would trip on: each row is a README.md for a small tree with
# a build folder, the exit status and a phrase of what it says (empty: it
# says nothing).
#   doc_commands.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
tree="$scratch/tree"
mkdir -p "$tree/docs" "$tree/data" "$tree/build/tools/hello"
echo "a file of the tree" >"$tree/data/in.txt"
printf '#!/bin/sh\necho hello "$@"\n' >"$tree/build/tools/hello/hello"
chmod +x "$tree/build/tools/hello/hello"
# A ctest that selects tests unless asked for "none".
mkdir -p "$tree/build/bin"
printf '#!/bin/sh\ncase "$*" in *none*) echo "Total Tests: 0" ;; *-N*) echo "Total Tests: 3" ;; *) exit 7 ;; esac\n' \
  >"$tree/build/bin/ctest"
chmod +x "$tree/build/bin/ctest"
nl=$'\n'
fence='```'
mark='<!-- runnable -->'
block() { printf '%s\n%ssh\n%s\n%s' "${2:-$mark}" "$fence" "$1" "$fence"; }
shown() { printf '<!-- output of the block above -->\n%stext\n%s\n%s' "$fence" "$1" "$fence"; }
unmarked="a \`\`\`sh block says whether it runs"
cases=(
  "$(block 'cp data/in.txt /tmp/out.txt')|0|"
  "$(block 'build/tools/hello/hello there >/tmp/said && grep -q there /tmp/said')|0|"
  "$(block 'hello by name # the build'"'"'s programs are on PATH')|0|"
  "$(block 'test -z "$(ls "$TMPDIR")" # each run starts from an empty scratch folder')|0|"
  "$(block 'test "$XDG_RUNTIME_DIR" != "${XDG_RUNTIME_DIR#$PWD}"')|0|"
  "${fence}sh${nl}false # not marked${nl}${fence}|1|README.md:2: $unmarked"
  "$mark${nl}${nl}${fence}sh${nl}false # the marker is not right above${nl}${fence}|1|README.md:4: $unmarked"
  "$(block 'false # a window' '<!-- not runnable: a window to click -->')|0|"
  "$(block 'false # takes an hour' '<!-- runnable: long -->')|0|"
  "$(block 'true' '<!-- runnable soon -->')|1|README.md:3: a marker this check does not know"
  "${fence}text${nl}out${nl}${fence}${nl}${fence}cmake${nl}not an example${nl}${fence}|0|"
  "Example: \`hello there\` <!-- runnable -->|0|"
  "Example: \`hello there; false\` <!-- runnable -->|1|README.md:2: the block exited with status 1"
  "Example: \`false\` <!-- not runnable: a real device -->|0|"
  "Example: \`hello there\`|1|README.md:2: an Example line ends with"
  "$(block 'printf "one\ntwo\nthree\nfour\n"')${nl}$(shown "one${nl}...${nl}four")|0|"
  "$(block 'echo /dev/pts/7 said 4.1 m')${nl}$(shown '/dev/pts/2 said 4.1 m')|0|"
  "$(block 'printf "one\ntwo\n"')${nl}$(shown "one${nl}three")|1|README.md:7: the output shown is not today's: shown line 2 \"three\" differs from today's \"two\""
  "$(block 'echo one')${nl}$(shown "one${nl}...${nl}five")|1|shown line 3 \"five\" is not in today's output after \"one\""
  "$(block 'echo one')${nl}${fence}text${nl}out${nl}${fence}|0|"
  "$(block 'touch /tmp/out.txt && echo wrote /tmp/out.txt')${nl}$(shown 'wrote /tmp/out.txt')|0|"
  "$(shown 'nothing ran before')|0|"
  "<!-- output of the block above -->${nl}${fence}sh${nl}true${nl}${fence}|1|an output marker goes right above a"
  "$(block 'touch left.txt')|1|README.md:3: the block leaves left.txt in the clone"
  "$(block 'mkdir build-other')|0|"
  "$(block ': --port-link /tmp/link; : /tmp/link # a port link goes with its run')|0|"
  "$(block 'ctest --test-dir build -R some -j3   # a comment' '<!-- runnable: selection -->')|0|"
  "$(block "false${nl}ctest -L gui -R x${nl}ls build/none" '<!-- runnable: selection -->')|0|"
  "$(block "ctest -R some${nl}ctest -R none" '<!-- runnable: selection -->')|1|ctest -R none selects no test"
  "$(block 'mkdir -p /tmp/own && touch /tmp/own/kept.txt')|0|"
  "$(block 'cp data/in.txt /tmp/a')${nl}${nl}$(block 'test -e /tmp/a # blocks of a page share a folder')|0|"
  "$(block 'false')|1|README.md:3: the block exited with status 1"
  "$(block 'echo the last words; exit 3')|1|the last words"
  "$(block 'false; echo a failing line stops the block')|1|README.md:3: the block exited with status 1"
  "$(block 'cat data/none.txt')|1|README.md:3: the block exited with status 1"
  "$(block ': data/none.txt')|1|README.md:3: data/none.txt: no such file or folder"
  "$(block 'touch /tmp/made; : /tmp/made /tmp/never')|1|README.md:3: /tmp/never: no such file"
  "$(block 'build/tools/none/none')|1|status 127"
  "$mark${nl}${fence}text${nl}out${nl}${fence}|1|README.md:3: a runnable marker goes right above a"
  "$(block 'sleep 30')|1|README.md:3: the block did not end within 2 s"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r -d '' readme want phrase <<<"$row"
  phrase="${phrase%$'\n'}"
  printf '# The readme\n%s\n' "$readme" >"$tree/README.md"
  # Only the block that never ends gets the short limit: on a loaded machine
  # (or under a sanitizer) a quick block can take more than 2 s.
  limit=600
  [[ $phrase == *"did not end within"* ]] && limit=2
  text=$(NV_DOC_COMMAND_LIMIT=$limit bash "$source_dir/scripts/check-doc-commands.sh" "$tree" \
    "$tree/build" "$scratch/run" 2>&1)
  got=$?
  if [ "$got" != "$want" ] || { [ -z "$phrase" ] && [ -n "$text" ]; } || [[ $text != *"$phrase"* ]]; then
    echo "README.md holding: $readme"
    echo "  status $got (want $want), said: ${text:-nothing} (want: ${phrase:-nothing})"
    failed=1
  fi
done
# What an example leaves running ends with it.
printf '# The readme\n%s\n' "$(block 'sleep 600 & echo $! >/tmp/sleeper')" >"$tree/README.md"
text=$(bash "$source_dir/scripts/check-doc-commands.sh" "$tree" "$tree/build" "$scratch/run" 2>&1)
sleeper=$(cat "$scratch/run/README_md/tmp/sleeper" 2>/dev/null)
# Gone, or a zombie its new parent has not reaped yet (a net of 10 s for the
# signal to land on a loaded machine). A busy machine hands a freed pid to
# another process within seconds: only the sleeper itself counts.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ] &&
    [ "$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)" = "sleep 600 " ]
}
for _ in $(seq 100); do [ -n "$sleeper" ] && alive "$sleeper" || break; sleep 0.1; done
if [ -z "$sleeper" ] || alive "$sleeper"; then
  echo "a sleeper left running by a block: ${sleeper:-not started} (said ${text:-nothing})"
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  failed=1
fi
# --long runs the long examples too; --list names every example.
printf '# The readme\n%s\n\n%s\n' "$(block 'echo quick')" \
  "$(block 'echo long >/tmp/long; exit 5' '<!-- runnable: long -->')" >"$tree/README.md"
text=$(bash "$source_dir/scripts/check-doc-commands.sh" --long "$tree" "$tree/build" 2>&1)
if [ $? != 1 ] || [[ $text != *"README.md:8: the block exited with status 5"* ]]; then
  echo "--long with a failing long block: said ${text:-nothing}"
  failed=1
fi
text=$(bash "$source_dir/scripts/check-doc-commands.sh" --list "$tree" 2>&1)
want="README.md:3: runs in the test command${nl}README.md:8: runs with --long"
if [ $? != 0 ] || [ "$text" != "$want" ]; then
  echo "--list said: ${text:-nothing}; want: $want"
  failed=1
fi
# A page of docs/ runs as README.md does, and names itself.
printf '# The readme\n' >"$tree/README.md"
printf '# B\n\n%s\n' "$(block 'cat data/in.txt >/dev/null; exit 4')" >"$tree/docs/b.md"
text=$(bash "$source_dir/scripts/check-doc-commands.sh" "$tree" "$tree/build" 2>&1)
if [ $? != 1 ] || [[ $text != *"docs/b.md:4: the block exited with status 4"* ]]; then
  echo "a failing block in docs/b.md: said ${text:-nothing}"
  failed=1
fi
[ -d "$tree/data" ] && [ "$(cat "$tree/data/in.txt")" = "a file of the tree" ] ||
  { echo "a block changed the tree"; failed=1; }
# A SCRATCH_DIR of other files is refused, never emptied.
mkdir -p "$scratch/mine"
echo "kept" >"$scratch/mine/notes.txt"
text=$(bash "$source_dir/scripts/check-doc-commands.sh" "$tree" "$tree/build" "$scratch/mine" 2>&1)
if [ $? != 2 ] || [[ $text != *"SCRATCH_DIR $scratch/mine: a folder this check did not make"* ]] ||
  [ "$(cat "$scratch/mine/notes.txt" 2>/dev/null)" != kept ]; then
  echo "a SCRATCH_DIR of other files: said ${text:-nothing}"
  failed=1
fi
rm -rf "$scratch"
exit $failed
