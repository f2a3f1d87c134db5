#!/usr/bin/env python3
"""No source file of a room (each .cpp and each .h on its own) is longer than 500 lines: a longer
one holds more than one thing, and is split before it grows further.

file_lengths_test.py TREE: the rooms are those of TREE/rooms.txt."""
import pathlib
import sys

MOST_LINES = 500


def main():
    tree = pathlib.Path(sys.argv[1])
    rooms = []
    for line in (tree / "rooms.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            rooms.extend(line.split())
    long_files = []
    for room in rooms:
        for path in sorted((tree / room).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                count = len(path.read_text(encoding="utf-8", errors="replace").splitlines())
                if count > MOST_LINES:
                    long_files.append(f"{path.relative_to(tree)}: {count} lines")
    for line in long_files:
        print(line)
    if not rooms:
        print("rooms.txt names no room")
        return 1
    return 1 if long_files else 0


if __name__ == "__main__":
    sys.exit(main())
