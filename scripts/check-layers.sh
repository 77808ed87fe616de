#!/usr/bin/env bash
# Holds the layers of docs/architecture.md: a source file includes, and a
# library links, only its own library's code and what lies on a lower layer.
# Reads the table under "## Layers" (layer, libraries, folders); prints
# FILE:LINE: what crosses upward, for each include and link that does.
# Tests (tests/ folders) are left out: they reach for fakes and references.
# Known crossings still to be mended are listed in scripts/layers-allowed.txt
# (FILE -> HEADER or FILE -> LIBRARY); an entry that no longer occurs fails
# too, so the list only shrinks.
#   scripts/check-layers.sh [SOURCE_DIR]
# exit status: 0 when the layers hold, 1 when a file or library crosses, 2 for bad use
set -uo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
[ -d "$root" ] || { echo "check-layers: $root: no such folder" >&2; exit 2; }

exec python3 - "$root" <<'EOF'
import os, re, sys

root = os.path.abspath(sys.argv[1])
table_path = os.path.join(root, "docs/architecture.md")
allow_path = os.path.join(root, "scripts/layers-allowed.txt")


def fail_use(msg):
    print("check-layers: " + msg, file=sys.stderr)
    sys.exit(2)


# The table: | layer | `lib`, `lib` | `folder`, `folder` | what |
rows = []
try:
    lines = open(table_path, encoding="utf-8").read().splitlines()
except OSError:
    fail_use("docs/architecture.md: no such file")
in_layers = False
for n, line in enumerate(lines, 1):
    if line.startswith("## "):
        in_layers = line.strip() == "## Layers"
        continue
    if not in_layers or not line.startswith("|"):
        continue
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) < 3 or not cells[0].isdigit():
        continue
    libs = re.findall(r"`([^`]+)`", cells[1])
    folders = [f.rstrip("/") for f in re.findall(r"`([^`]+)`", cells[2])]
    if not folders:
        fail_use("docs/architecture.md:%d: a layer row names no folder" % n)
    name = libs[0] if len(libs) == 1 else re.sub(r"\s*\(.*", "", cells[1])
    rows.append({"layer": int(cells[0]), "name": name, "libs": libs,
                 "folders": folders})
if not rows:
    fail_use("docs/architecture.md: no layer table under '## Layers'")


def row_of(path):
    """The row whose folder holds path (the longest folder wins)."""
    best, best_len = None, -1
    for r in rows:
        for f in r["folders"]:
            if (path == f or path.startswith(f + "/")) and len(f) > best_len:
                best, best_len = r, len(f)
    return best


def in_tests(path):
    return "/tests/" in "/" + path


allowed = {}
if os.path.exists(allow_path):
    for n, line in enumerate(open(allow_path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].strip()
        if line:
            allowed[line] = 0

problems = []


def report(path, line, key, text):
    if key in allowed:
        allowed[key] += 1
    else:
        problems.append("%s:%d: %s" % (path, line, text))


def describe(r):
    return "%s (layer %d)" % (r["name"], r["layer"])


# Every file below a table folder, by name, for the includes.
sources, headers = [], {}
for r in rows:
    for f in r["folders"]:
        top = os.path.join(root, f)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = [d for d in dirnames if d not in ("tests", "build") and not d.startswith(".")]
            for name in filenames:
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                if name.endswith((".h", ".hpp")):
                    headers.setdefault(name, set()).add(rel)
                if name.endswith((".h", ".hpp", ".c", ".cpp")):
                    sources.append(rel)

include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
for rel in sorted(set(sources)):
    if in_tests(rel):
        continue
    mine = row_of(rel)
    here = os.path.dirname(rel)
    for n, line in enumerate(open(os.path.join(root, rel), encoding="utf-8", errors="replace"), 1):
        m = include_re.match(line)
        if not m:
            continue
        inc = m.group(1)
        beside = os.path.normpath(os.path.join(here, inc))
        if os.path.exists(os.path.join(root, beside)):
            homes = {beside}
        else:
            homes = headers.get(os.path.basename(inc), set())
        targets = [row_of(h) for h in homes]
        targets = [t for t in targets if t is not None]
        if not targets or any(t is mine or t["layer"] < mine["layer"] for t in targets):
            continue
        t = min(targets, key=lambda t: t["layer"])
        report(rel, n, "%s -> %s" % (rel, os.path.basename(inc)),
               "includes %s of %s from %s" % (inc, describe(t), describe(mine)))

# Links: target_link_libraries(TARGET ... ITEM ...) in every CMakeLists.txt.
# A target or item named in the table takes its row; any other declared
# target the row of the folder that declares it. Test programs are left out.
declared = {}
cmake_files = []
for dirpath, dirnames, filenames in os.walk(root):
    dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
    if "CMakeLists.txt" in filenames:
        cmake_files.append(os.path.relpath(os.path.join(dirpath, "CMakeLists.txt"), root))


def calls(rel, name):
    text = open(os.path.join(root, rel), encoding="utf-8").read()
    for m in re.finditer(r"(?im)^\s*%s\s*\(" % name, text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = re.sub(r"#[^\n]*", "", text[m.end():i - 1])
        yield text.count("\n", 0, m.start()) + 1, body.split()


by_lib = {lib: r for r in rows for lib in r["libs"]}
for rel in cmake_files:
    folder_row = row_of(os.path.dirname(rel))
    for kind in ("add_library", "nv_add_library", "add_executable"):
        for _, args in calls(rel, kind):
            if args and "$" not in args[0]:
                declared.setdefault(args[0], by_lib.get(args[0], folder_row))

for rel in cmake_files:
    for n, args in calls(rel, "target_link_libraries"):
        if not args or "$" in args[0] or args[0].endswith("_test") or args[0] not in declared:
            continue
        mine = declared[args[0]]
        if mine is None:
            continue
        for item in args[1:]:
            name = re.sub(r"^\$<[A-Z_]+:([^>]+)>$", r"\1", item)
            t = declared.get(name)
            if t is None or t is mine or t["layer"] < mine["layer"]:
                continue
            report(rel, n, "%s -> %s" % (args[0], name),
                   "%s of %s links %s of %s" % (args[0], describe(mine), name, describe(t)))

# Archives repeated on the link line only ever hold a link cycle together.
for rel in cmake_files:
    for n, line in enumerate(open(os.path.join(root, rel), encoding="utf-8"), 1):
        if "LINK_INTERFACE_MULTIPLICITY" in line.split("#", 1)[0]:
            report(rel, n, "%s -> LINK_INTERFACE_MULTIPLICITY" % rel,
                   "repeats archives on the link line (a link cycle)")

for key, seen in allowed.items():
    if not seen:
        problems.append("scripts/layers-allowed.txt: '%s' no longer occurs: take it off the list" % key)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF
