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
nl=$'\n'
fence='```'
mark='<!-- runnable -->'
block() { printf '%s\n%ssh\n%s\n%s' "$mark" "$fence" "$1" "$fence"; }
cases=(
  "$(block 'cp data/in.txt /tmp/out.txt')|0|"
  "$(block 'build/tools/hello/hello there >/tmp/said && grep -q there /tmp/said')|0|"
  "$(block 'hello by name # the build'"'"'s programs are on PATH')|0|"
  "$(block 'test -z "$(ls "$TMPDIR")" # each run starts from an empty scratch folder')|0|"
  "$(block 'test "$XDG_RUNTIME_DIR" != "${XDG_RUNTIME_DIR#$PWD}"')|0|"
  "${fence}sh${nl}false # not marked${nl}${fence}|0|"
  "$mark${nl}${nl}${fence}sh${nl}false # the marker is not right above${nl}${fence}|0|"
  "$(block 'cp data/in.txt /tmp/a')${nl}${nl}$(block 'test -e /tmp/a # blocks of a page share a folder')|0|"
  "$(block 'false')|1|README.md:3: the block exited with status 1"
  "$(block 'echo the last words; exit 3')|1|the last words"
  "$(block 'false; echo a failing line stops the block')|1|README.md:3: the block exited with status 1"
  "$(block 'cat data/none.txt')|1|README.md:3: the block exited with status 1"
  "$(block ': data/none.txt')|1|README.md:3: data/none.txt: no such file or folder"
  "$(block 'touch /tmp/made; : /tmp/made /tmp/never')|1|README.md:3: /tmp/never: no such file"
  "$(block 'build/tools/none/none')|1|status 127"
  "$mark${nl}${fence}text${nl}out${nl}${fence}|1|README.md:3: a runnable block must be a"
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
rm -rf "$scratch"
exit $failed
