#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher floor.

Floors from the ground up (README.md, "Building"). runcontrol/ spans two:
its unattended run sits above the link and dbase, the rest below the link.
Prints file:line: includes X (floor A above floor B) for each such line.
"""
import pathlib
import re
import sys
import tempfile

FLOORS = ["platform", "polish", "files", "settings", "link", "dbase", "run", "app", "tools"]
RUN_FILES = re.compile(r"^(unattended|interrupts)[^/]*$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def floor_of(path):
    """The floor of a path relative to the root; None outside the floors."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) < 2:
        return None
    top = parts[0]
    if top == "runcontrol":
        return "run" if RUN_FILES.match(parts[-1]) else "settings"
    if top == "ui":
        return "app"
    if top in FLOORS:
        return top
    return None


def check(root):
    root = pathlib.Path(root)
    faults = []
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        own = floor_of(rel)
        if own is None:
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            theirs = floor_of(match.group(1))
            if theirs is not None and FLOORS.index(theirs) > FLOORS.index(own):
                faults.append(f"{rel}:{number}: includes {match.group(1)} (floor {theirs} above floor {own})")
    return faults


def self_test():
    """The check finds an arrow running up and passes the ones running down."""
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp)
        sources = {
            "polish/text.cpp": '#include "platform/windows_api.h"\n#include "link/comm.h"\n',
            "runcontrol/settings.cpp": '#include "files/file_names.h"\n',
            "runcontrol/recordlist.h": '#include "runcontrol/unattended.h"\n',
            "runcontrol/unattended.cpp": '#include "dbase/xbase.h"\n#include "runcontrol/settings.h"\n',
            "dbase/xbase.cpp": '#include "ui/unit1.h"\n',
        }
        for name, text in sources.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        expected = [
            "dbase/xbase.cpp:1: includes ui/unit1.h (floor app above floor dbase)",
            "polish/text.cpp:2: includes link/comm.h (floor link above floor polish)",
            "runcontrol/recordlist.h:1: includes runcontrol/unattended.h (floor run above floor settings)",
        ]
        found = check(tree)
        if found != expected:
            print("self-test: expected", expected, "found", found, sep="\n  ")
            return False
    return True


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    if not self_test():
        return 2
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
