#!/usr/bin/env python3
"""Checks that the project's includes run downwards only, as docs/architecture.md lays the
layers out: each file of the module may include its own layer and the layers before it, and
each room of the command its own room, the rooms before it and base/. Prints each include
that runs upwards or sideways and exits 1 if there is one.

Usage: check_layers.py [ROOT]
"""

import pathlib
import re
import sys

# Each layer and what it may include besides itself.
MODULE_LAYERS = {
    "base": [],
    "compare": ["base"],
    "ordered_set": ["base", "compare"],
    "module": ["base", "compare", "ordered_set"],
    "set_reader": ["base", "compare", "ordered_set"],
}
ROOMS = ["messages", "settings", "io", "memory", "runs", "runtime"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(path):
    """What the file at `path` (relative to the root) may include, as prefixes; None when the
    file is in no layer this check knows."""
    parts = path.parts
    if parts[0] in MODULE_LAYERS:
        return [parts[0] + "/"] + [layer + "/" for layer in MODULE_LAYERS[parts[0]]]
    if parts[0] == "cli" and len(parts) > 2 and parts[1] in ROOMS:
        below = ROOMS[:ROOMS.index(parts[1]) + 1]
        return ["base/"] + [f"cli/{room}/" for room in below]
    return None


def project_include(root, name):
    """Whether the quoted include names a file of the project's own layers."""
    first = name.split("/")[0]
    return (first in MODULE_LAYERS or first == "cli") and (root / name).exists()


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    wrong = []
    count = 0
    for source in sorted(root.glob("**/*")):
        if source.suffix not in (".h", ".cpp") or "build" in source.relative_to(root).parts[0]:
            continue
        relative = source.relative_to(root)
        prefixes = allowed(relative)
        if prefixes is None:
            continue
        count += 1
        for name in INCLUDE.findall(source.read_text(errors="replace")):
            if project_include(root, name) and not name.startswith(tuple(prefixes)):
                wrong.append(f"{relative}: includes {name}")
    for line in wrong:
        print(f"layers: {line}", file=sys.stderr)
    if wrong:
        print(f"layers: {len(wrong)} includes run against the layers (docs/architecture.md)")
        return 1
    print(f"layers: the includes of {count} files run downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
