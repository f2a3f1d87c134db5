#!/usr/bin/env python3
"""The layer check on small trees of its own (each case: rooms.txt, files, what it must find),
then on the real tree, which must be clean."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

ROOMS = "# lowest first\nbase\nsites net\nupdate\n"

CASES = [
    # (name, files, the breaches expected: "file:line" prefixes)
    ("downward includes pass",
     {"net/A.cpp": '#include "base/X.h"\n', "update/B.h": '#include "net/A.h"\n#include "sites/S.h"\n'},
     []),
    ("a room's own headers pass", {"net/A.cpp": '#include "net/A.h"\n'}, []),
    ("an include of a room above fails",
     {"base/X.cpp": '#include <string>\n\n#include "update/B.h"\n'}, ["base/X.cpp:3"]),
    ("a room beside fails", {"sites/S.cpp": '#include "net/A.h"\n'}, ["sites/S.cpp:1"]),
    ("headers count as much as sources", {"net/A.h": '  #  include "update/B.h"\n'}, ["net/A.h:1"]),
    ("folders inside a room count", {"base/deep/Y.cpp": '#include "sites/S.h"\n'}, ["base/deep/Y.cpp:1"]),
    ("names outside the rooms are not judged",
     {"base/X.cpp": '#include "BuildConfig.h"\n#include "tests/support/T.h"\n'}, []),
]


def run_check(tree):
    done = subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True, timeout=60)
    return done.returncode, [line for line in done.stdout.splitlines() if line]


def main():
    failures = []
    for name, files, expected in CASES:
        with tempfile.TemporaryDirectory() as folder:
            tree = pathlib.Path(folder)
            (tree / "rooms.txt").write_text(ROOMS)
            for room in ("base", "sites", "net", "update"):
                (tree / room).mkdir()
            for path, text in files.items():
                (tree / path).parent.mkdir(parents=True, exist_ok=True)
                (tree / path).write_text(text)
            status, lines = run_check(tree)
            found = sorted(line.split(": ")[0] for line in lines)
            if found != sorted(expected) or status != (1 if expected else 0):
                failures.append(f"{name}: expected {expected}, status {1 if expected else 0}; "
                                f"got {found}, status {status}")
    with tempfile.TemporaryDirectory() as folder:
        tree = pathlib.Path(folder)
        (tree / "rooms.txt").write_text(ROOMS + "ui\n")
        for room in ("base", "sites", "net", "update"):
            (tree / room).mkdir()
        status, lines = run_check(tree)
        if status != 1 or not any(line.startswith("ui:") for line in lines):
            failures.append(f"a listed room without a folder: got {lines}, status {status}")

    status, lines = run_check(pathlib.Path(sys.argv[1]))
    if status != 0:
        failures.append("the tree breaks its layers:\n  " + "\n  ".join(lines))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
