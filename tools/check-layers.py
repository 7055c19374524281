#!/usr/bin/env python3
"""Checks that every #include "FOLDER/name.h" under a source folder goes
down the table of layers (src/layers.txt): a file of folder A may include
FOLDER/... only when FOLDER is A or lies below A in the table.

Usage: check-layers.py [SRC [TABLE]]  (default: the repository's src/ and
src/layers.txt). Prints one line per include against the table and exits 1
when there is one, 0 otherwise."""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.MULTILINE)


def read_table(path):
    below = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, sep, rest = line.partition(":")
        if not sep or not folder.strip():
            sys.exit(f"{path}:{number}: expected 'FOLDER: FOLDERS BELOW IT'")
        below[folder.strip()] = rest.split()
    for folder, names in below.items():
        for name in names:
            if name not in below:
                sys.exit(f"{path}: {folder} lies over {name}, which is not in the table")
    return below


def reachable(below):
    """Every folder's folders below it, directly or not; exits on a circle."""
    closure = {}

    def visit(folder, path):
        if folder in path:
            sys.exit("the table of layers goes round: " + " -> ".join(path + [folder]))
        if folder not in closure:
            found = set()
            for name in below[folder]:
                found.add(name)
                found |= visit(name, path + [folder])
            closure[folder] = found
        return closure[folder]

    for folder in below:
        visit(folder, [])
    return closure


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src"
    table = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else src / "layers.txt"
    allowed = reachable(read_table(table))
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in allowed:
            faults.append(f"{folder.name}/: a folder that the table of layers ({table.name}) does not name")
            continue
        for file in sorted(folder.rglob("*")):
            if file.suffix not in (".h", ".cpp") or not file.is_file():
                continue
            text = file.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target == folder.name or target in allowed[folder.name]:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = file.relative_to(src)
                if target not in allowed:
                    faults.append(f"{where}:{line}: includes {target}/, which is no folder of the table")
                else:
                    faults.append(f"{where}:{line}: {folder.name}/ may not include {target}/ "
                                  f"(it lies over: {' '.join(sorted(allowed[folder.name])) or 'nothing'})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
