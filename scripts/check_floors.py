#!/usr/bin/env python3
"""Fails when a source file includes a header its floor may not reach.

The floors, the files each holds and the floors right below each are the
build's own table (cmake/floors.cmake): a graph, so a floor reaches its own
files and those of the floors below it, of theirs below them, and no more.
Both include forms are read. Outside the floors, tools/ stands apart (it
includes only tools/, and no floor includes it); tests/, fuzz/, bench/ and
soak/ may include anything, and no floor includes them. In every file,
floors or not, <windows.h> (in any letter case) is included only by
platform/windows_api.h, which sets the macros the program relies on.

  check_floors.py [ROOT]           prints file:line: includes X (why) for
                                   each such line; exit 1 if any
  check_floors.py --plants [ROOT]  the check on a scratch copy of ROOT with
                                   each of the upward includes it must catch
                                   planted in turn; exit 1 if one passes
"""
import os
import pathlib
import re
import shutil
import sys
import tempfile

TABLE = "cmake/floors.cmake"
FLOOR = re.compile(r'vendrix_floor\(\s*(\w+)\s+FILES\s+"([^"]*)"(?:\s+BELOW\s+([^)]*))?\)')
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# Top folders outside the floors: tools/ apart, the rest above everything.
TOOLS = "tools"
ABOVE = ("tests", "fuzz", "bench", "soak")
SOURCE_SUFFIXES = (".h", ".cpp")
# The one file that includes <windows.h>.
WINDOWS_HEADER = "windows.h"
WINDOWS_API = "platform/windows_api.h"


def read_table(root):
    """[(floor, files regex)] in the table's order, and floor -> floors it reaches."""
    text = re.sub(r"#[^\n]*", "", (pathlib.Path(root) / TABLE).read_text(encoding="utf-8"))
    files, below = [], {}
    for name, pattern, under in FLOOR.findall(text):
        files.append((name, re.compile(pattern)))
        below[name] = under.split()
    if not files:
        raise SystemExit(f"{TABLE}: no floors found")
    reaches = {}

    def reach(name, path=()):
        if name in path:
            raise SystemExit(f"{TABLE}: floors in a circle: {' -> '.join(path + (name,))}")
        if name not in reaches:
            found = {name}
            for under in below.get(name, []):
                if under not in below:
                    raise SystemExit(f"{TABLE}: {name} stands on {under}, not a floor")
                found |= reach(under, path + (name,))
            reaches[name] = found
        return reaches[name]

    for name in below:
        reach(name)
    return files, reaches


def place_of(path, files):
    """A floor's name, "tools", "above" or None (a system header, not ours)."""
    top = pathlib.PurePosixPath(path).parts[0] if "/" in path else None
    if top == TOOLS:
        return TOOLS
    if top in ABOVE:
        return "above"
    floor = None
    for name, pattern in files:
        if pattern.match(path):
            floor = name
    return floor


def sources(root):
    """The tree's .h and .cpp files as paths from the root, sorted; build
    folders and hidden ones left out."""
    found = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not (d.startswith(".") or
                                           (folder == str(root) and d.startswith("build")))]
        found += [pathlib.Path(folder, n).relative_to(root).as_posix()
                  for n in names if n.endswith(SOURCE_SUFFIXES)]
    return sorted(found)


def check(root):
    root = pathlib.Path(root)
    files, reaches = read_table(root)
    faults = []
    for rel in sources(root):
        file = root / rel
        own = place_of(rel, files)
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1) or match.group(2)
            if included.lower() == WINDOWS_HEADER and rel != WINDOWS_API:
                faults.append(f"{rel}:{number}: includes {included} (only {WINDOWS_API} includes it)")
                continue
            if own is None or own == "above":
                continue
            theirs = place_of(included, files)
            if theirs is None:
                continue
            if own == TOOLS:
                why = None if theirs == TOOLS else f"{theirs}, from tools/ that stands apart"
            elif theirs in (TOOLS, "above"):
                why = f"outside the floors, from floor {own}"
            else:
                why = None if theirs in reaches[own] else f"floor {theirs}, not below floor {own}"
            if why:
                faults.append(f"{rel}:{number}: includes {included} ({why})")
    return faults


# The upward includes and the stray <windows.h> the check must catch, each
# planted in a copy of the tree on its own: the file, the line added to its
# end, the fault expected.
PLANTS = [
    ("polish/cp1250.cpp", "#include <runcontrol/unattended.h>",
     "includes runcontrol/unattended.h (floor vendrix_run, not below floor vendrix_polish)"),
    ("tools/collector-sim/sim_line.cpp", '#include "ui/unit1.h"',
     "includes ui/unit1.h (vendrix_app, from tools/ that stands apart)"),
    ("ui/unit1.cpp", '#include "ui/qt/main_window.h"',
     "includes ui/qt/main_window.h (floor vendrix_qt, not below floor vendrix_app)"),
    ("dbase/xbase.cpp", '#include "runcontrol/settings.h"',
     "includes runcontrol/settings.h (floor vendrix_settings, not below floor vendrix_dbase)"),
    ("link/wire.cpp", '#include "tests/support/sim_platform.h"',
     "includes tests/support/sim_platform.h (outside the floors, from floor vendrix_link)"),
    ("ui/win32/main_window.cpp", "#include <windows.h>",
     "includes windows.h (only platform/windows_api.h includes it)"),
    ("tests/win32/win32_comm_test.cpp", '#include "Windows.h"',
     "includes Windows.h (only platform/windows_api.h includes it)"),
]


def check_plants(root):
    """True when the copy passes as it is and fails on each plant alone."""
    root = pathlib.Path(root)
    good = True
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / "tree"
        for rel in sources(root) + [TABLE]:
            target = copy / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(root / rel, target)
        found = check(copy)
        if found:
            print("plants: the copy fails before any plant:", *found, sep="\n  ")
            good = False
        for name, line, expected in PLANTS:
            target = copy / name
            before = target.read_text(encoding="utf-8")
            target.write_text(before + line + "\n", encoding="utf-8")
            number = len(before.splitlines()) + 1
            found = check(copy)
            target.write_text(before, encoding="utf-8")
            want = [f"{name}:{number}: {expected}"]
            if found != want:
                print(f"plants: {name} with {line}: expected", want, "found", found, sep="\n  ")
                good = False
    return good


def main(args):
    plants = "--plants" in args
    args = [a for a in args if a != "--plants"]
    root = args[0] if args else pathlib.Path(__file__).resolve().parent.parent
    if plants:
        return 0 if check_plants(root) else 1
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
