#!/usr/bin/python3
"""Sample data for the demo and the command line's tests, made on the spot.

  make_samples.py release DIR [--version V]   DIR/version.txt and DIR/ormiva.cab, a release
                                              package of more than 50000 bytes with folders,
                                              templates and its own version.txt
  make_samples.py sites DIR                   two album sites under DIR: old-album at an older
                                              build with its owner's own t_index.php, and
                                              current-album at the latest build

The contents are generated, not copied from anywhere; images are seeded noise so the package
keeps its size when compressed.
"""
import argparse
import os
import random
import subprocess
import sys

LATEST = "2.1.57"
OLD = "2.1.50"

# Stored in this order: a folder's files come before those of its subfolders, because the
# upload creates only the last folder level of each file.
TEXT_FILES = {
    "index.php": "<?php\n// Album front page\ninclude 'config.php';\ninclude 't_index.php';\n?>\n",
    "showimg.php": "<?php\n// One picture with its caption\ninclude 'config.php';\ninclude 't_showimg.php';\n?>\n",
    "config.php": "<?php\n$album_title = 'My photo album';\n$thumbs_per_row = 4;\n?>\n",
    "t_index.php": "<html><body><h1><?= $album_title ?></h1><!-- stock front page template --></body></html>\n",
    "t_showimg.php": "<html><body><img src=\"<?= $image ?>\"><!-- stock picture template --></body></html>\n",
    ".htaccess": "Options -Indexes\n",
    "readme.txt": "Ormiva photo album. Upload pictures into the albums folder.\n",
    "style/ormiva.css": "body { font-family: sans-serif; }\n.thumb { margin: 4px; }\n",
    "js/ormiva.js": "function nextImage(n) { location.href = 'showimg.php?n=' + n; }\n",
}
IMAGE_FILES = [("images/logo.png", 30000), ("images/background.jpg", 26000), ("images/icons/next.png", 2500)]


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def make_release(folder, version):
    staging = os.path.join(folder, ".package")
    noise = random.Random(57)
    names = []
    for name, text in TEXT_FILES.items():
        write(os.path.join(staging, name), text)
        names.append(name)
        if name == "t_showimg.php":
            # The package carries its own version.txt, which is never uploaded.
            write(os.path.join(staging, "version.txt"), version + "\r\n")
            names.append("version.txt")
    for name, size in IMAGE_FILES:
        write(os.path.join(staging, name), noise.randbytes(size))
        names.append(name)
    cabinet = os.path.abspath(os.path.join(folder, "ormiva.cab"))
    subprocess.run(["gcab", "-c", "-z", cabinet] + names, cwd=staging, check=True)
    write(os.path.join(folder, "version.txt"), version + "\r\n")
    for root, dirs, files in os.walk(staging, topdown=False):
        for f in files:
            os.remove(os.path.join(root, f))
        os.rmdir(root)
    size = os.path.getsize(cabinet)
    if size < 50000:
        sys.exit("make_samples: the package came out at %d bytes, below 50000" % size)


def make_sites(folder):
    old = os.path.join(folder, "old-album")
    write(os.path.join(old, "version.txt"), OLD)
    write(os.path.join(old, "index.php"), "<?php include 't_index.php'; ?>\n")
    write(os.path.join(old, "t_index.php"), "<html><body><h1>Our holidays</h1><!-- the owner's own front page --></body></html>\n")
    write(os.path.join(old, "albums", "beach.jpg"), random.Random(1).randbytes(4000))

    current = os.path.join(folder, "current-album")
    write(os.path.join(current, "version.txt"), LATEST)
    write(os.path.join(current, "index.php"), TEXT_FILES["index.php"])
    write(os.path.join(current, "t_index.php"), TEXT_FILES["t_index.php"])
    write(os.path.join(current, "custom.css"), "/* Insert your custom styles here */\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["release", "sites"])
    parser.add_argument("folder")
    parser.add_argument("--version", default=LATEST)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    if args.what == "release":
        make_release(args.folder, args.version)
    else:
        make_sites(args.folder)


if __name__ == "__main__":
    main()
