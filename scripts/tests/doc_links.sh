#!/usr/bin/env bash
# check-doc-links.sh finds a broken link or image and nothing else: each row
# is a README.md for a small tree of pages, the exit status and a phrase of
# what it says (empty: it says nothing).
#   doc_links.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/docs/images" "$scratch/tools/x" "$scratch/scripts/tests"
cat >"$scratch/docs/a.md" <<'EOF'
# A page
## A heading
## A heading
## What `x` does, and why?
```sh
# not a heading
```
EOF
: >"$scratch/docs/images/p.png"
: >"$scratch/tools/x/notes.txt"
printf '#!/bin/sh\n' >"$scratch/scripts/ready.sh"
chmod +x "$scratch/scripts/ready.sh"
cp "$scratch/scripts/ready.sh" "$scratch/scripts/plain.sh"
chmod -x "$scratch/scripts/plain.sh"
nl=$'\n'
fence='```'
cases=(
  "[a page](docs/a.md)|0|"
  "[a folder](tools/x)|0|"
  "![a picture](docs/images/p.png)|0|"
  "[a heading](docs/a.md#a-heading)|0|"
  "[the second of two](docs/a.md#a-heading-1)|0|"
  "[punctuation dropped](docs/a.md#what-x-does-and-why)|0|"
  "[on this page](#the-readme)|0|"
  "[titled](docs/a.md \"A page\")|0|"
  "[angled](<docs/a.md>)|0|"
  "[elsewhere](https://example.org/none.md) and [mail](mailto:x@example.org)|0|"
  "\`[in code](none.md)\` and \`\`[two](none.md)\`\`|0|"
  "${fence}sh${nl}[fenced](none.md)${nl}${fence}|0|"
  "[a broken link](docs/none.md)|1|README.md:2: docs/none.md: no such file or folder"
  "![a broken picture](docs/images/none.png)|1|README.md:2: docs/images/none.png: no such file"
  "<img src=\"docs/images/none.png\">|1|README.md:2: docs/images/none.png: no such file"
  "[ref]: docs/none.md|1|README.md:2: docs/none.md: no such file"
  "[no such heading](docs/a.md#no-heading)|1|docs/a.md has no such heading"
  "[a comment is no heading](docs/a.md#not-a-heading)|1|has no such heading"
  "[not on this page](#elsewhere)|1|README.md:2: #elsewhere: README.md has no such heading"
  "[a heading of no page](tools/x/notes.txt#top)|1|a heading of a file that is not a page"
  "[fine](docs/a.md)${nl}${nl}[then broken](docs/b.md)|1|README.md:4: docs/b.md"
  "\`scripts/ready.sh --help\` and \`bash scripts/tests/any.sh\`|0|"
  "${fence}sh${nl}scripts/plain.sh x${nl}${fence}|1|README.md:3: scripts/plain.sh: not executable"
  "run ./scripts/none.sh|1|README.md:2: scripts/none.sh: no such script"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r -d '' readme want phrase <<<"$row"
  phrase="${phrase%$'\n'}"
  printf '# The readme\n%s\n' "$readme" >"$scratch/README.md"
  text=$(bash "$source_dir/scripts/check-doc-links.sh" "$scratch" 2>&1)
  got=$?
  if [ "$got" != "$want" ] || { [ -z "$phrase" ] && [ -n "$text" ]; } || [[ $text != *"$phrase"* ]]; then
    echo "README.md holding: $readme"
    echo "  status $got (want $want), said: ${text:-nothing} (want: ${phrase:-nothing})"
    failed=1
  fi
done
# A page of docs/ is checked as README.md is, from its own folder.
printf '# The readme\n' >"$scratch/README.md"
printf '# B\n![up and over](../tools/none.txt)\n' >"$scratch/docs/b.md"
text=$(bash "$source_dir/scripts/check-doc-links.sh" "$scratch" 2>&1)
if [ $? != 1 ] || [[ $text != *"docs/b.md:2: ../tools/none.txt: no such file"* ]]; then
  echo "a broken link in docs/b.md: said ${text:-nothing}"
  failed=1
fi
rm -rf "$scratch"
exit $failed
