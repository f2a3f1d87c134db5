#!/usr/bin/env python3
"""Holds every include of the rooms to the layer order of rooms.txt.

check_layers.py TREE: reads TREE/rooms.txt, then every .cpp and .h in each room's folder; an
include of a header of a room on the same line or a later one (other than the room's own) is
reported as FILE:LINE, and the exit status is 1. A room named in rooms.txt without a folder is
reported too, so that the list cannot drift from the tree.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')


def layers(tree):
    """Each room's line number in rooms.txt, the lowest 0."""
    found = {}
    lines = (tree / "rooms.txt").read_text(encoding="utf-8").splitlines()
    level = 0
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        for room in line.split():
            found[room] = level
        level += 1
    return found


def breaches(tree):
    order = layers(tree)
    for room, level in order.items():
        folder = tree / room
        if not folder.is_dir():
            yield f"{room}: listed in rooms.txt but no such folder"
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                other = match.group(1)
                if other == room or other not in order:
                    continue
                if order[other] >= level:
                    where = "beside" if order[other] == level else "above"
                    yield (f"{path.relative_to(tree)}:{number}: {room} includes {other}/, "
                           f"a room {where} it")


def main():
    tree = pathlib.Path(sys.argv[1])
    found = list(breaches(tree))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
