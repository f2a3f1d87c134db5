#!/usr/bin/python3
"""Writes a synthetic Ormiva release package for benchmarks and demos.

    make_package.py --out DIR [--files 500] [--folders 25] [--bytes 5000000]
                    [--seed 1] [--version 2.1.57] [--change PERCENT]
    make_package.py --out DIR --single BYTES [--seed 1] [--version 2.1.57]

DIR/tree/ receives the extracted files: folders several levels deep, many small php/js/css
files, a few images of 20-200 KB, the two templates and version.txt, adding up to --bytes.
DIR/ormiva.cab is that tree packed by `gcab -c -z`, parents' files stored before their
subfolders' (the uploader only creates the last level of a folder) and never smaller than
the 50000 bytes a release download must have. The same seed gives the same bytes.

--change PERCENT makes the next release of that package: the same options with another
--version and --change 10 give the same tree, where 10 % of the files (never version.txt or
a template) hold new bytes of about the same size and every other file is byte for byte the
same. --single BYTES makes a large release instead: version.txt and one incompressible file
of BYTES bytes, media/album.bin. Prints nothing but errors.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

CAB_FLOOR = 50000
FIXED_MTIME = 1577836800  # 2020-01-01: gcab stores each file's time
TEMPLATES = ("t_index.php", "t_showimg.php")

TOP_FOLDERS = ["admin", "includes", "lib", "themes", "images", "lang", "js", "css", "modules",
               "plugins", "cache", "docs", "install", "skins", "vendor"]
SUB_FOLDERS = ["default", "classic", "dark", "icons", "thumbs", "buttons", "css", "js", "img",
               "templates", "forms", "ajax", "editor", "gallery", "upload", "exif", "zip",
               "de", "en", "fr", "it", "nl", "pl", "util", "widgets", "ui", "fonts", "smilies"]
WORDS = ["album", "photo", "image", "gallery", "thumb", "user", "comment", "rating", "upload",
         "config", "session", "search", "slide", "show", "index", "list", "view", "edit",
         "exif", "cache", "lang", "menu", "header", "footer", "admin", "login", "util", "db",
         "filter", "sort", "page", "nav", "meta", "tag", "random", "top", "new", "rss"]
CODE_TOKENS = {
    "php": ["$album", "$photo", "$row", "=", "->", "(", ")", "{", "}", ";", "if", "else",
            "foreach", "as", "return", "function", "echo", "array(", "'", "\"", "isset(",
            "$_GET[", "]", "mysql_query(", "htmlspecialchars(", ".", "$i", "++", "<", ">",
            "null", "true", "false", "global", "$db", "include_once", "$config["],
    "js": ["var", "function", "(", ")", "{", "}", ";", "document", ".getElementById(", "'",
           "return", "if", "else", "this", ".style", "=", "==", "null", "for", "i", "++",
           "window", ".onload", "new", "Array(", "]", "["],
    "css": ["{", "}", ";", "margin:", "padding:", "0", "4px", "color:", "#333", "#fff",
            "border:", "1px solid", "font-family:", "Verdana,", "sans-serif", "width:",
            "100%", "text-align:", "center", "display:", "block", "background:", "none"],
    "html": ["<div", "class=\"", "\">", "</div>", "<p>", "</p>", "<a href=\"", "</a>",
             "<img src=\"", "\" />", "<table>", "<tr>", "<td>", "</td>", "</tr>", "</table>"],
    "txt": ["the", "album", "photo", "is", "shown", "when", "a", "user", "opens", "page",
            "and", "of", "to", "in", "settings", "for", "this", "version", "see", "file"],
}
IMAGE_MAGIC = {"png": b"\x89PNG\r\n\x1a\n", "gif": b"GIF89a", "jpg": b"\xff\xd8\xff\xe0",
               "ico": b"\x00\x00\x01\x00"}


def make_folders(rng, count):
    """Folder paths ("a/b/c"), each parent listed before its children."""
    folders = []
    children = {"": set()}
    while len(folders) < count:
        # about a third of the folders at the top, the rest up to four levels deep
        parents = [""] + [f for f in folders if f.count("/") < 3]
        weights = [1.0 + 0.5 * len(folders) if p == "" else 1.0 for p in parents]
        parent = rng.choices(parents, weights)[0]
        pool = TOP_FOLDERS if parent == "" else SUB_FOLDERS
        free = [n for n in pool if n not in children[parent]]
        if not free:
            free = ["%s%d" % (rng.choice(pool), len(folders))]
        name = rng.choice(free)
        path = name if parent == "" else parent + "/" + name
        children[parent].add(name)
        children[path] = set()
        folders.append(path)
    return folders


def pick_kind(rng, folder):
    leaf = folder.rsplit("/", 1)[-1]
    if leaf in ("icons", "thumbs", "buttons", "img", "images", "smilies"):
        table = [("png", 5), ("gif", 4), ("jpg", 2), ("php", 1)]
    elif leaf in ("js", "ajax", "editor", "widgets", "ui"):
        table = [("js", 8), ("php", 2), ("css", 1)]
    elif leaf in ("css", "default", "classic", "dark", "skins"):
        table = [("css", 5), ("png", 2), ("gif", 2), ("php", 1)]
    elif leaf in ("de", "en", "fr", "it", "nl", "pl", "lang"):
        table = [("php", 8), ("txt", 1)]
    else:
        table = [("php", 12), ("js", 3), ("css", 2), ("html", 1), ("txt", 1), ("png", 1),
                 ("gif", 1), ("", 0.2)]
    kinds, weights = zip(*table)
    return rng.choices(kinds, weights)[0]


def text_body(rng, kind, size):
    tokens = CODE_TOKENS.get(kind, CODE_TOKENS["txt"])
    parts = []
    length = 0
    line = 0
    while length < size:
        n = rng.randint(3, 12)
        text = "    " * rng.randint(0, 3) + " ".join(rng.choice(tokens) for _ in range(n)) + "\n"
        line += 1
        if kind == "php" and line == 1:
            text = "<?php\n"
        parts.append(text)
        length += len(text)
    return "".join(parts).encode("ascii")[:size]


def image_body(rng, kind, size):
    magic = IMAGE_MAGIC.get(kind, b"")
    return (magic + rng.randbytes(max(0, size - len(magic))))[:size]


def plan(args):
    """The list of (relative path, kind, size), in stored order."""
    rng = random.Random(args.seed)
    folders = make_folders(rng, args.folders)
    entries = [("t_index.php", "php"), ("t_showimg.php", "php"), ("version.txt", "version"),
               ("index.php", "php"), ("showimg.php", "php"), (".htaccess", "txt")]
    entries = entries[:max(3, min(len(entries), args.files - len(folders)))]
    placed = {f: [] for f in [""] + folders}
    for path, kind in entries:
        placed[""].append((path, kind))
    # every folder holds at least one file of its own
    remaining = args.files - len(entries)
    order = folders[:remaining] if remaining < len(folders) else folders
    for folder in order:
        placed[folder].append((None, pick_kind(rng, folder)))
    remaining -= len(order)
    weights = [0.6] + [1.0 + f.count("/") * 0.5 for f in folders]
    for _ in range(max(0, remaining)):
        folder = rng.choices([""] + folders, weights)[0]
        placed[folder].append((None, pick_kind(rng, folder)))

    files = []
    for folder in [""] + folders:
        used = {p for p, _ in placed[folder] if p}
        for path, kind in placed[folder]:
            if path is None:
                for attempt in range(1000):
                    name = rng.choice(WORDS)
                    if rng.random() < 0.5:
                        name += "_" + rng.choice(WORDS)
                    if attempt > 10:
                        name += str(attempt)
                    name += "." + kind if kind else ""
                    if name not in used and name != "version.txt":
                        break
                used.add(name)
                path = folder + "/" + name if folder else name
            files.append([path, kind, 0])

    # sizes: big images first, the small files share the rest
    big = [f for f in files if f[1] in ("png", "jpg", "gif")]
    rng.shuffle(big)
    big = big[:max(1, len(files) // 25)] if big else []
    for f in big:
        f[2] = rng.randint(20000, 200000)
    big_total = sum(f[2] for f in big)
    if big_total > args.bytes * 0.6 and big_total:
        for f in big:
            f[2] = max(1, int(f[2] * args.bytes * 0.6 / big_total))
        big_total = sum(f[2] for f in big)
    big_ids = {id(f) for f in big}
    small = [f for f in files if id(f) not in big_ids]
    for f in small:
        if f[1] == "version":
            f[2] = len(version_bytes(args))
        else:
            f[2] = max(16.0, rng.lognormvariate(8.0, 1.0))
    fixed = sum(f[2] for f in small if f[1] == "version")
    scalable = [f for f in small if f[1] != "version"]
    budget = max(len(scalable), args.bytes - big_total - fixed)
    raw = sum(f[2] for f in scalable) or 1.0
    for f in scalable:
        f[2] = max(1, int(f[2] * budget / raw))
    if scalable:
        largest = max(scalable, key=lambda f: f[2])
        largest[2] = max(1, largest[2] + args.bytes - sum(f[2] for f in files))
    return files


def version_bytes(args):
    return (args.version + "\r\n").encode("ascii")


def body(rng, kind, size):
    if kind in IMAGE_MAGIC or kind == "":
        return image_body(rng, kind, size)
    return text_body(rng, kind, size)


def write_tree(args, files, tree):
    rng = random.Random("content-%d" % args.seed)
    for path, kind, size in files:
        full = os.path.join(tree, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = version_bytes(args) if kind == "version" else body(rng, kind, size)
        with open(full, "wb") as out:
            out.write(data)


def change_files(args, files, tree, keep):
    """New bytes for --change percent of the files; keep names files that must stay as they are.

    Templates stay: the uploader leaves a site's own copy alone, so a change there would never
    reach the site. The release's version.txt changes through --version alone.
    """
    candidates = [f for f in files if f[1] != "version" and f[0] not in keep
                  and f[0].rsplit("/", 1)[-1].lower() not in TEMPLATES]
    count = min(len(candidates), max(1, round(len(files) * args.change / 100.0)))
    rng = random.Random("change-%d" % args.seed)
    picked = rng.sample(candidates, count)
    for f in picked:
        full = os.path.join(tree, *f[0].split("/"))
        with open(full, "rb") as old:
            before = old.read()
        size = max(1, int(f[2] * rng.uniform(0.9, 1.1)))
        data = body(rng, f[1], size)
        if data == before:
            data += b"\n"
        with open(full, "wb") as out:
            out.write(data)
        f[2] = len(data)
    return picked


def pad_target(files):
    """The file that pad_file grows."""
    binaries = [f for f in files if f[1] in IMAGE_MAGIC or f[1] == ""]
    others = [f for f in files if f[1] != "version"]
    return max(binaries or others, key=lambda f: f[2])


def pad_file(tree, files, need, target=None):
    """Makes the cabinet bigger by appending incompressible bytes to one binary file."""
    target = target or pad_target(files)
    full = os.path.join(tree, *target[0].split("/"))
    rng = random.Random("pad-%d" % len(files))
    with open(full, "ab") as out:
        out.write(rng.randbytes(need))
    target[2] += need


def make_cab(tree, files, cab):
    for path, _, _ in files:
        os.utime(os.path.join(tree, *path.split("/")), (FIXED_MTIME, FIXED_MTIME))
    if os.path.exists(cab):
        os.remove(cab)
    result = subprocess.run(["gcab", "-c", "-z", cab] + [f[0] for f in files], cwd=tree,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("make_package: gcab failed: " + result.stderr.strip())


def bring_to_floor(tree, files, cab, grow=None):
    """Packs the tree; pads one file when the cabinet is too small. Returns the padded file."""
    make_cab(tree, files, cab)
    size = os.path.getsize(cab)
    if size >= CAB_FLOOR:
        return None
    target = pad_target(grow) if grow else pad_target(files)
    pad_file(tree, files, CAB_FLOOR - size + 1024, target)
    make_cab(tree, files, cab)
    if os.path.getsize(cab) < CAB_FLOOR:
        sys.exit("make_package: could not bring ormiva.cab to %d bytes" % CAB_FLOOR)
    return target


def make_single(args, tree, cab):
    """version.txt and one incompressible file of args.single bytes, written a block at a time."""
    files = [["version.txt", "version", len(version_bytes(args))],
             ["media/album.bin", "", args.single]]
    with open(os.path.join(tree, "version.txt"), "wb") as out:
        out.write(version_bytes(args))
    os.makedirs(os.path.join(tree, "media"))
    rng = random.Random("single-%d" % args.seed)
    left = args.single
    with open(os.path.join(tree, "media", "album.bin"), "wb") as out:
        while left > 0:
            block = min(left, 16 * 1024 * 1024)
            out.write(rng.randbytes(block))
            left -= block
    make_cab(tree, files, cab)


def main():
    parser = argparse.ArgumentParser(description="Write a synthetic release package.")
    parser.add_argument("--out", required=True, help="folder that receives tree/ and ormiva.cab")
    parser.add_argument("--files", type=int, default=500, help="files in the package")
    parser.add_argument("--folders", type=int, default=25, help="folders in the package")
    parser.add_argument("--bytes", type=int, default=5000000, help="total size of the files")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--version", default="2.1.57", help="text of version.txt")
    parser.add_argument("--change", type=float, default=0.0, metavar="PERCENT",
                        help="give this share of the files new bytes (the next release)")
    parser.add_argument("--single", type=int, default=0, metavar="BYTES",
                        help="a release of version.txt and one file of this size instead")
    args = parser.parse_args()
    if args.files < 3:
        parser.error("--files must be at least 3 (two templates and version.txt)")
    if args.folders < 0 or args.bytes < 0:
        parser.error("--folders and --bytes must not be negative")
    if not 0 <= args.change <= 100:
        parser.error("--change must be a percentage")
    args.folders = min(args.folders, args.files - 3)
    if shutil.which("gcab") is None:
        sys.exit("make_package: gcab is not installed")

    out = os.path.abspath(args.out)  # gcab runs inside the tree
    tree = os.path.join(out, "tree")
    cab = os.path.join(out, "ormiva.cab")
    if os.path.isdir(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    if args.single > 0:
        make_single(args, tree, cab)
        return
    files = plan(args)
    write_tree(args, files, tree)
    padded = bring_to_floor(tree, files, cab)
    if args.change > 0:
        # the unchanged release above, padding and all, is what the changed files differ from
        changed = change_files(args, files, tree, {padded[0]} if padded else set())
        bring_to_floor(tree, files, cab, changed)


if __name__ == "__main__":
    main()
