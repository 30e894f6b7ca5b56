#!/usr/bin/env python3
"""Checks the project's includes, as docs/architecture.md lays the layers out, for every C++
file of the project (the build trees aside):

- a quoted include names its file by its path from the root of the project ("base/x.h",
  "tests/unit/x.h"), or is one of the headers the build generates; a path relative to the
  including file ("../runtime/x.h", "x.h" beside it) is refused, so that a file's place in
  the layers can be read off its includes;
- includes run downwards only: each layer of the module includes its own layer and the layers
  before it; each room of the command its own room, the rooms before it and base/; cli/main.cpp
  the rooms and base/; the tests and tools what they test and their own directory.

It also checks that the command keeps no state at file scope unmarked: every non-const
variable at namespace scope in cli/ must follow a comment saying "File-scope state" and what
reaches it without a context argument (docs/architecture.md, "State at file scope in the
command"). Namespace scope is told by the layout clang-format gives (.clang-format): a
definition that starts its line, not indented.

Prints each include that breaks a rule and each unmarked variable, and exits 1 if there is
one. The build runs it (the target layer_check) and so does scripts/test.sh.

Usage: check_layers.py [ROOT]
"""

import os
import pathlib
import re
import sys

# Each layer of the module and what it may include besides itself.
MODULE_LAYERS = {
    "base": [],
    "compare": ["base"],
    "ordered_set": ["base", "compare"],
    "module": ["base", "compare", "ordered_set"],
    "set_reader": ["base", "compare", "ordered_set"],
}
ROOMS = ["messages", "settings", "io", "memory", "runs", "runtime"]
ALL_ROOMS = [f"cli/{room}/" for room in ROOMS]

# The other directories with C++ and what they may include besides their own directory.
ON_TOP = {
    "tests/trees": ["base/", "compare/", "ordered_set/"],
    "tests/unit": ["base/", "compare/", "ordered_set/", "module/", "tests/trees/"],
    "tests/fuzz": ["base/", "compare/", "ordered_set/", "tests/trees/"],
    "tests/cli": ["base/"] + ALL_ROOMS,
    "tools": ["base/"],
    "bench/floor": [],  # peers for the benchmarks, apart from the project's code
}

# Written into the build tree by module/CMakeLists.txt and set_reader/CMakeLists.txt and found
# on the include path there.
GENERATED = {"symbol_index.h", "source_positions.h", "function_names.h",
             "reader_source_positions.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# A definition of a variable that starts its line: specifiers and type, the name, maybe array
# bounds, then an initializer or the end. What comes before the name holds no parenthesis (a
# function) and no keyword that makes it something else.
VARIABLE = re.compile(r"^(?P<declaration>[A-Za-z_][\w:<>,\s*&]*?[\s*&])(?P<name>[A-Za-z_]\w*)"
                      r"\s*(?:\[[^\]]*\]\s*)*(?:=|;|\{)")
NOT_VARIABLES = re.compile(r"^(?:namespace|struct|class|enum|union|using|typedef|template|"
                           r"return|extern|static_assert|friend|public|private|protected)\b")
STATE_MARK = "File-scope state"


def allowed(path):
    """What the file at `path` (relative to the root) may include, as prefixes; None when the
    file is in no directory this check knows."""
    parts = path.parts
    if parts[0] in MODULE_LAYERS:
        return [parts[0] + "/"] + [layer + "/" for layer in MODULE_LAYERS[parts[0]]]
    if path.as_posix() == "cli/main.cpp":
        return ["base/"] + ALL_ROOMS
    if parts[0] == "cli" and len(parts) > 2 and parts[1] in ROOMS:
        below = ROOMS[:ROOMS.index(parts[1]) + 1]
        return ["base/"] + [f"cli/{room}/" for room in below]
    directory = path.parent.as_posix()
    if directory in ON_TOP:
        return [directory + "/"] + ON_TOP[directory]
    return None


def sources(root):
    """The project's C++ files: build trees (a directory holding a CMakeCache.txt, wherever
    it is) and hidden directories left out."""
    found = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = [name for name in subdirectories if not name.startswith(".") and
                             not (pathlib.Path(directory, name, "CMakeCache.txt")).exists()]
        found += [pathlib.Path(directory, name).relative_to(root) for name in files
                  if name.endswith((".h", ".cpp"))]
    return sorted(found)


def include_faults(root, relative, prefixes):
    """What is wrong with the quoted includes of one file."""
    faults = []
    for name in INCLUDE.findall((root / relative).read_text(errors="replace")):
        if name in GENERATED:
            continue
        if ".." in name.split("/") or name.startswith("./") or not (root / name).is_file():
            faults.append(f"{relative}: includes {name}, not a path from the root")
        elif not name.startswith(tuple(prefixes)):
            faults.append(f"{relative}: includes {name}, against the layers")
    return faults


def is_const(declaration):
    """Whether a declaration's specifiers and type (before the name) make the variable itself
    const: `const int`, `constexpr ...`, `const char *const`, but not `const char *`."""
    words = declaration.replace("*", " * ").replace("&", " & ").split()
    if "constexpr" in words:
        return True
    if "*" in words:
        return words[-1] == "const"
    return "const" in words


def unmarked_state(root, relative):
    """The non-const variables at namespace scope in one file of cli/ that follow no comment
    marking them as file-scope state. A group of definitions shares the comment above it."""
    faults = []
    lines = (root / relative).read_text(errors="replace").splitlines()
    for number, line in enumerate(lines):
        match = VARIABLE.match(line)
        if match is None or NOT_VARIABLES.match(line) or "(" in match.group("declaration"):
            continue
        if is_const(match.group("declaration")):
            continue
        above = number - 1
        comment = []
        while above >= 0 and (lines[above].startswith("//") or VARIABLE.match(lines[above])):
            comment.append(lines[above])
            above -= 1
        if not any(STATE_MARK in text for text in comment if text.startswith("//")):
            faults.append(f"{relative}:{number + 1}: {match.group('name')} is state at file "
                          f'scope with no "{STATE_MARK}" comment naming what reaches it')
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    wrong = []
    count = 0
    for relative in sources(root):
        prefixes = allowed(relative)
        if prefixes is None:
            wrong.append(f"{relative}: in no layer or directory the check knows")
            continue
        count += 1
        wrong += include_faults(root, relative, prefixes)
        if relative.parts[0] == "cli":
            wrong += unmarked_state(root, relative)
    for line in wrong:
        print(f"layers: {line}", file=sys.stderr)
    if wrong:
        print(f"layers: {len(wrong)} faults in the includes or the command's file-scope state "
              "(docs/architecture.md)")
        return 1
    print(f"layers: the includes of all {count} C++ files are from the root and run downwards;"
          " the command's state at file scope is all marked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
