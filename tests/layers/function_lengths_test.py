#!/usr/bin/env python3
"""No function of a room is longer than 80 lines, from the line of its opening brace to the line
of its closing one: a longer one does more than one thing, and is split before it grows further.
The usage text of a program, a long text and no logic, is left out.

The functions that were longer when this test came, in rooms that were being rewritten then,
are listed in LONGER_FUNCTIONS with their lengths then: each may only shrink, and is taken off
the list once it is 80 lines or shorter. A new function over 80 lines, or a listed one that grows, fails.

function_lengths_test.py TREE: the rooms are those of TREE/rooms.txt. With --list it prints
every function over the limit, listed or not."""
import pathlib
import re
import sys

MOST_LINES = 80

# Functions that are only text: the usage of a program.
LEFT_OUT = {
    "cli/CommandArguments.cpp:CommandArguments::usage",
}

# "file:function": its length when this test came. Shrink only.
LONGER_FUNCTIONS = {
    "update/RunSteps.cpp:enterSite": 85,
}


def blank_literals(text):
    """text with every comment, string and character literal blanked out (their line ends kept),
    and every preprocessor line too, so that only the code's own braces are left."""
    out = []
    i = 0
    n = len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A digit separator (1'000) is no character literal: it follows a digit.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def function_name(head):
    """The qualified name before the first parenthesis of a function's head, or of the last
    parenthesised part before its body where that follows an initializer list."""
    head = re.sub(r"\s+", " ", head)
    match = None
    depth = 0
    for k, c in enumerate(head):
        if c == "(":
            if depth == 0:
                found = re.search(r"((?:[A-Za-z_~][\w]*\s*::\s*)*~?[A-Za-z_][\w]*|operator\s*\S+?)\s*$", head[:k])
                if found:
                    match = found.group(1).replace(" ", "")
                    break
            depth += 1
        elif c == ")":
            depth -= 1
    return match or "(lambda)"


def functions(text):
    """(name, first line, lines) of every function body in the text of one source file."""
    code = blank_literals(text)
    found = []
    scopes = []  # per open brace: "scope" (namespace, class), "function", "init" or "block"
    head_start = 0
    line = 1
    starts = []
    for k, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c in ";":
            if not scopes or scopes[-1] == "scope":
                head_start = k + 1
        elif c == "{":
            inside = bool(scopes) and scopes[-1] != "scope"
            head = code[head_start:k]
            if inside:
                kind = "block"
            elif re.search(r"\b(namespace|extern)\b", head):
                kind = "scope"
            elif re.search(r"\b(class|struct|union|enum)\b", head) and "(" not in head:
                kind = "scope"
            elif "(" in head:
                kind = "function"
                # A member's braces in a constructor's initializer list ("K() : m_x{1}"): part
                # of the head of the body that follows.
                if re.search(r"\)[^()]*?(?<!:):(?!:)", head) and re.search(r"[\w>]\s*$", head):
                    kind = "init"
            else:
                kind = "block"
            scopes.append(kind)
            starts.append((line, head))
            if kind == "scope":
                head_start = k + 1
        elif c == "}":
            if not scopes:
                continue
            kind = scopes.pop()
            first, head = starts.pop()
            if kind == "function":
                found.append((function_name(head), first, line - first + 1))
            if kind != "init" and (not scopes or scopes[-1] == "scope"):
                head_start = k + 1
    return found


def rooms_of(tree):
    rooms = []
    for line in (tree / "rooms.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            rooms.extend(line.split())
    return rooms


def main():
    tree = pathlib.Path(sys.argv[1])
    show_all = "--list" in sys.argv[2:]
    rooms = rooms_of(tree)
    if not rooms:
        print("rooms.txt names no room")
        return 1
    failures = []
    seen = set()
    for room in rooms:
        for path in sorted((tree / room).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            relative = path.relative_to(tree).as_posix()
            for name, first, lines in functions(path.read_text(encoding="utf-8", errors="replace")):
                key = f"{relative}:{name}"
                if lines <= MOST_LINES or key in LEFT_OUT:
                    continue
                seen.add(key)
                limit = LONGER_FUNCTIONS.get(key, MOST_LINES)
                if show_all or lines > limit:
                    print(f"{relative}:{first}: {name} has {lines} lines"
                          + (f" (listed at {limit})" if key in LONGER_FUNCTIONS else ""))
                if lines > limit:
                    failures.append(key)
    # A listed one that shrank to the limit fails nothing: the branch that shortened it need not
    # have this list at hand. The note says to take it off.
    for key in sorted(set(LONGER_FUNCTIONS) - seen):
        print(f"note: {key} is 80 lines or shorter now (or gone): take it off LONGER_FUNCTIONS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
