#!/usr/bin/env python3
"""Writes cmake/NvUnityGroups.cmake: for each target named, units of at most
eight of its files in which no two files share a name at file scope (static,
anonymous namespace, a type or alias), a macro one defines and the other
names, or a file-scope using-directive. A file that shares a name with every
unit compiles alone. The test is on names only, so that two files never meet
in a unit where one's helper could take the other's call.
  scripts/unity-groups.py BUILD_DIR TARGET...
BUILD_DIR is a configured build folder (its compile_commands.json)."""
import json
import os
import re
import sys

UNIT = 8
KEYWORDS = set("if for while return switch sizeof const constexpr static struct class enum "
               "namespace using public private protected operator case default std".split())


def strip(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def top_level(body):
    out, depth = [], 0
    for c in body:
        if c == "{":
            depth += 1
            out.append(" { ")
        elif c == "}":
            depth -= 1
            out.append(" } ")
        elif depth == 0:
            out.append(c)
    return "".join(out)


def file_scope_names(src):
    names = set()
    for m in re.finditer(r"^\s*static\s+(?:inline\s+|constexpr\s+|const\s+)*[\w:<>,\s\*&]+?\b(\w+)\s*(\(|=|\[|;|\{)",
                         src, re.M):
        names.add(m.group(1))
    for m in re.finditer(r"namespace\s*\{", src):
        start = end = m.end() - 1
        depth = 0
        while end < len(src):
            depth += {"{": 1, "}": -1}.get(src[end], 0)
            if depth == 0:
                break
            end += 1
        flat = top_level(src[start + 1:end])
        names.update(w for w, _ in re.findall(r"\b([A-Za-z_]\w*)\s*(\(|=|\[|;|\{|:)", flat) if w not in KEYWORDS)
        names.update(re.findall(r"\b(?:struct|class|enum(?:\s+class)?|using|typedef\s+[\w:<>\s\*]+?)\s+(\w+)", flat))
    return names


def sources_of(build, target):
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    files = []
    for e in entries:
        if f"/CMakeFiles/{target}.dir/" not in e.get("output", e["command"]):
            continue
        f = e["file"]
        if re.search(r"/Unity/unity_\w+\.cxx$", f):
            files += re.findall(r'#include "([^"]+)"', open(f).read())
        else:
            files.append(f)
    # Qt's generated moc files stay out of the units.
    return sorted(f for f in set(files) if "_autogen/" not in f)


def groups_of(files):
    info = {}
    for f in files:
        src = strip(open(f, errors="replace").read())
        info[f] = (file_scope_names(src), set(re.findall(r"^\s*#\s*define\s+(\w+)", src, re.M)),
                   set(re.findall(r"\b[A-Za-z_]\w*\b", src)), bool(re.search(r"^using\s+namespace\b", src, re.M)))

    def clash(f, g):
        nf, mf, idf, uf = info[f]
        ng, mg, idg, ug = info[g]
        return bool(nf & ng or mf & idg or mg & idf or uf or ug)

    groups = []
    for f in files:
        for g in groups:
            if len(g) < UNIT and not any(clash(f, h) for h in g):
                g.append(f)
                break
        else:
            groups.append([f])
    return [g for g in groups if len(g) > 1]


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(argv) < 3:
        print("unity-groups: a build folder and at least one target are needed (see --help)", file=sys.stderr)
        return 2
    build, targets = argv[1], argv[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = ["# Written by scripts/unity-groups.py: the units of the targets whose files",
           "# share names at file scope. A file in no unit compiles alone."]
    for t in targets:
        files = sources_of(build, t)
        if any(os.path.relpath(f, root).startswith("..") for f in files):
            print(f"unity-groups: {build} is a build of another tree than {root}", file=sys.stderr)
            return 1
        if not files:
            print(f"unity-groups: no sources of target '{t}' in {build}/compile_commands.json", file=sys.stderr)
            return 1
        out.append(f"nv_unity_groups({t}")
        for g in groups_of(files):
            out.append('  "' + ";".join(os.path.relpath(f, root) for f in g) + '"')
        out.append(")")
    with open(os.path.join(root, "cmake", "NvUnityGroups.cmake"), "w") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
