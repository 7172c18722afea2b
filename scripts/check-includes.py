#!/usr/bin/env python3
"""Fails when a source file under src/ includes a file of a higher floor, or a
project header that does not exist. The floors (see ARCHITECTURE.md), lowest
first; a file may include its own floor and the floors below it."""
import pathlib
import re
import sys

FLOORS = [
    ("core", ["core/"]),
    ("commands/context", ["commands/context/"]),
    ("subsystems", ["api/", "auth/", "engine/", "install/", "library_cache/", "paths/", "renpy/", "rpa/",
                    "saves/", "sprites/", "startup/", "update/"]),
    ("commands", ["commands/"]),
    ("lib", ["lib/", "main.cpp"]),
]
# Generated at configure time from src/core/build_config.hpp.in.
GENERATED = {"build_config.hpp": "core/build_config.hpp.in"}
SOURCES = (".cpp", ".hpp", ".cpp.in", ".hpp.in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(rel):
    # The longest matching prefix wins, so commands/context/ is not commands/.
    best = None
    for level, (_, prefixes) in enumerate(FLOORS):
        for prefix in prefixes:
            if rel.startswith(prefix) and (best is None or len(prefix) > best[1]):
                best = (level, len(prefix))
    return None if best is None else best[0]


def main():
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or not path.name.endswith(SOURCES):
            continue
        rel = path.relative_to(src).as_posix()
        own = floor_of(rel)
        if own is None:
            problems.append(f"src/{rel}: in no floor of scripts/check-includes.py")
            continue
        text = path.read_text()
        for m in INCLUDE.finditer(text):
            line_no = text.count("\n", 0, m.start()) + 1
            name = m.group(1)
            if name in GENERATED:
                target = GENERATED[name]
            elif (path.parent / name).is_file():
                target = (path.parent / name).relative_to(src).as_posix()
            elif (src / name).is_file():
                target = name
            else:
                problems.append(f"src/{rel}:{line_no}: includes \"{name}\", which does not exist")
                continue
            theirs = floor_of(target)
            if theirs is None or theirs > own:
                problems.append(f"src/{rel}:{line_no}: {FLOORS[own][0]} includes \"{name}\" "
                                f"of {FLOORS[theirs][0] if theirs is not None else 'no floor'}")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include rule violation(s)", file=sys.stderr)
        return 1
    print("Include rules: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
