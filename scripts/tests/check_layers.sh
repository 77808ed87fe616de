#!/usr/bin/env bash
# check-layers.sh fails on an upward include or link and on nothing else:
# each case adds one file to a small tree of three layers (base below the
# side-by-side left and right, app on top) and gives the exit status and
# what it must say (empty: nothing).
#   check_layers.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir="$1"
scratch="$2"

tree() {
  rm -rf "$scratch"
  mkdir -p "$scratch/docs" "$scratch/scripts" "$scratch/base/tests" "$scratch/left" "$scratch/right" "$scratch/app"
  cat >"$scratch/docs/architecture.md" <<'EOF'
# Architecture
## Layers
| layer | library | folders | what |
|---|---|---|---|
| 1 | `base` | `base` | the bottom |
| 2 | `left` | `left` | one side |
| 2 | `right` | `right` | the other side |
| 3 | the programs | `app` | the top |
## Codemap
| 9 | `stray` | `base` | a table of another heading is not read |
EOF
  echo '#pragma once' >"$scratch/base/Base.h"
  echo '#pragma once' >"$scratch/left/Left.h"
  echo '#pragma once' >"$scratch/right/Right.h"
  echo '#pragma once' >"$scratch/app/App.h"
  printf '#include "Base.h"\n#include <vector>\n' >"$scratch/left/Left.cpp"
  printf 'add_library(base STATIC Base.cpp)\n' >"$scratch/base/CMakeLists.txt"
  printf 'add_library(left STATIC Left.cpp)\ntarget_link_libraries(left PUBLIC base)\n' >"$scratch/left/CMakeLists.txt"
  printf 'add_library(right STATIC Right.cpp)\n' >"$scratch/right/CMakeLists.txt"
  printf 'add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE left right base)\n' >"$scratch/app/CMakeLists.txt"
}

# file|content|allow-list|status|what it says
cases=(
  "||||"
  "app/main.cpp|#include \"Left.h\"\n#include \"Right.h\"\n#include \"Base.h\"|||"
  "base/Base.cpp|#include \"Base.h\"\n#include \"App.h\"||1|base/Base.cpp:2: includes App.h of the programs (layer 3) from base (layer 1)"
  "left/More.h|#pragma once\n#include \"Right.h\"||1|left/More.h:2: includes Right.h of right (layer 2) from left (layer 2)"
  "left/Deep.cpp|#include \"../app/App.h\"||1|left/Deep.cpp:1: includes ../app/App.h of the programs (layer 3)"
  "base/tests/Base_test.cpp|#include \"App.h\"|||"
  "base/Mixed.cpp|// #include \"App.h\" is not an include\n#include <App.h>|||"
  "right/CMakeLists.txt|add_library(right STATIC Right.cpp)\ntarget_link_libraries(right\n  PUBLIC base\n  \$<LINK_ONLY:left>)||1|right/CMakeLists.txt:2: right of right (layer 2) links left of left (layer 2)"
  "base/CMakeLists.txt|add_library(base STATIC Base.cpp)\n# links the program\ntarget_link_libraries(base PRIVATE app)||1|base/CMakeLists.txt:3: base of base (layer 1) links app of the programs (layer 3)"
  "base/CMakeLists.txt|add_library(base STATIC Base.cpp)\nset_property(TARGET base PROPERTY LINK_INTERFACE_MULTIPLICITY 3)||1|base/CMakeLists.txt:2: repeats archives on the link line"
  "base/CMakeLists.txt|add_library(base STATIC Base.cpp)\nadd_executable(base_Base_test t.cpp)\ntarget_link_libraries(base_Base_test PRIVATE app)|||"
  "base/Base.cpp|#include \"App.h\"|base/Base.cpp -> App.h||"
  "base/Base.cpp|#include \"Base.h\"|base/Base.cpp -> App.h|1|'base/Base.cpp -> App.h' no longer occurs"
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r file content allow want_status want_text <<<"$c"
  tree
  [ -n "$file" ] && printf "$content\n" >"$scratch/$file"
  [ -n "$allow" ] && printf '# known\n%s\n' "$allow" >"$scratch/scripts/layers-allowed.txt"
  out=$(bash "$source_dir/scripts/check-layers.sh" "$scratch" 2>&1)
  status=$?
  want_status="${want_status:-0}"
  if [ "$status" != "$want_status" ]; then
    echo "FAIL [$file]: exit $status, want $want_status: $out"
    failures=$((failures + 1))
  elif [ -z "$want_text" ] && [ -n "$out" ]; then
    echo "FAIL [$file]: said '$out', want nothing"
    failures=$((failures + 1))
  elif [ -n "$want_text" ] && [[ "$out" != *"$want_text"* ]]; then
    echo "FAIL [$file]: said '$out', want '$want_text'"
    failures=$((failures + 1))
  fi
done

# Bad use: a tree without the table.
rm -rf "$scratch" && mkdir -p "$scratch"
bash "$source_dir/scripts/check-layers.sh" "$scratch" >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: a tree without docs/architecture.md must give 2"; failures=$((failures + 1)); }

rm -rf "$scratch"
[ "$failures" = 0 ] && echo "all cases hold"
exit $((failures > 0))
