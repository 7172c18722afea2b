#!/usr/bin/env python3
"""Fails when a source file under src/ includes a file of a higher floor, a
project header that does not exist, or when modules include each other in a
loop. The floors (see ARCHITECTURE.md), lowest first; a file may include its
own floor and the floors below it. The subsystems floor is kept as sub-floors
in the same way. A module is a file without its extension (a .cpp and its
.hpp are one node); no chain of includes may lead from a module back to it."""
import pathlib
import re
import sys

# (name, prefixes): the longest matching prefix of a file's path below src/
# names its floor, so "engine/manifest" is a record while the rest of
# "engine/" is the engine.
FLOORS = [
    ("core", ["core/"]),
    ("commands/context", ["commands/context/"]),
    # Subsystems, lowest first.
    ("subsystems/records", ["engine/manifest", "engine/progress", "engine/download", "engine/inflate64",
                            "engine/zip", "paths/", "rpa/", "renpy/", "api/", "library_cache/",
                            "sprites/sprite_store"]),
    ("subsystems/stores", ["install/index", "saves/"]),
    ("subsystems/lease", ["saves/lease"]),
    ("subsystems/install", ["install/"]),
    ("subsystems/operations", ["engine/", "saves/commands", "saves/before_update", "auth/", "startup/"]),
    # Subsystems built on all of the above: sprites/ holds the sprite scheme
    # and the published-sprites request (its cache file, sprites/sprite_store,
    # is a record: log-out removes it with the library cache), update/ the
    # launcher's own update.
    ("subsystems/features", ["sprites/", "update/"]),
    ("commands", ["commands/"]),
    ("lib", ["lib/", "main.cpp"]),
]
# Generated at configure time from src/core/build_config.hpp.in.
GENERATED = {"build_config.hpp": "core/build_config.hpp.in"}
SOURCES = (".cpp", ".hpp", ".cpp.in", ".hpp.in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(rel):
    best = None
    for level, (_, prefixes) in enumerate(FLOORS):
        for prefix in prefixes:
            if rel.startswith(prefix) and (best is None or len(prefix) > best[1]):
                best = (level, len(prefix))
    return None if best is None else best[0]


def module_of(rel):
    for ext in SOURCES:
        if rel.endswith(ext):
            return rel[: -len(ext)]
    return rel


def cycles(edges):
    """The strongly connected components of more than one module (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        # Iterative, so deep graphs do not meet Python's recursion limit.
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    edges = {}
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
            if module_of(target) != module_of(rel):
                edges.setdefault(module_of(rel), set()).add(module_of(target))
    for component in cycles(edges):
        problems.append("modules include each other in a loop: " + ", ".join(component))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include rule violation(s)", file=sys.stderr)
        return 1
    print("Include rules: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
