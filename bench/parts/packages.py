"""The packages: the synthetic release and its previous one, served from a local release folder."""
import os
import shutil
import subprocess

from parts.common import BENCH, PREVIOUS_VERSION, PYTHON


def relative_files(tree):
    return sorted(os.path.relpath(os.path.join(base, name), tree)
                  for base, _, names in os.walk(tree) for name in names)


def same_bytes(a, b, text=False):
    """Whether b holds a's bytes; for a text file also a's lines with CR LF ends."""
    if not text and os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        if not text:
            # a block at a time: the large release's file is hundreds of MB
            while True:
                mine, theirs = fa.read(1 << 20), fb.read(1 << 20)
                if mine != theirs:
                    return False
                if not mine:
                    return True
        mine, theirs = fa.read(), fb.read()
    return mine == theirs or (text and mine.replace(b"\n", b"\r\n") == theirs)


class Package:
    """A release and the release before it, both served from http_root/<release|previous>.

    The previous release has the same tree; the files listed in changed hold other bytes.
    """

    def __init__(self, args, folder, files, folders, size, single=0):
        """single: a release of version.txt and one file of that many bytes, without a
        previous release (make_package.py --single)."""
        self.folder = folder
        self.http_root = os.path.join(folder, "http")
        base = ["--files", str(files), "--folders", str(folders), "--bytes", str(size),
                "--seed", str(args.seed)]
        builds = (("previous", ["--version", PREVIOUS_VERSION]),
                  ("release", ["--version", args.version, "--change", str(args.change)]))
        if single:
            base = ["--single", str(single), "--seed", str(args.seed)]
            builds = (("release", ["--version", args.version]),)
        for name, extra in builds:
            out = os.path.join(folder, name)
            subprocess.run([PYTHON, os.path.join(BENCH, "make_package.py"), "--out", out]
                           + base + extra, check=True)
            served = os.path.join(self.http_root, name, "ormiva")
            os.makedirs(served)
            shutil.copy(os.path.join(out, "ormiva.cab"), served)
            shutil.copy(os.path.join(out, "tree", "version.txt"), served)
        self.tree = os.path.join(folder, "release", "tree")
        self.previous_tree = os.path.join(folder, "previous", "tree")
        self.paths = relative_files(self.tree)
        sizes = [os.path.getsize(os.path.join(self.tree, p)) for p in self.paths]
        folders = {""}
        for path in self.paths:
            while path:
                path = os.path.dirname(path)
                folders.add(path)
        self.folders = sorted(folders)
        self.changed = [p for p in self.paths if p != "version.txt" and not single and not
                        same_bytes(os.path.join(self.tree, p), os.path.join(self.previous_tree, p))]
        self.info = {"files": len(self.paths), "folders": len(self.folders) - 1,
                     "bytes": sum(sizes), "largest_file": max(sizes),
                     "cab_bytes": os.path.getsize(os.path.join(folder, "release", "ormiva.cab")),
                     "changed_files": len(self.changed)}

    def describe(self):
        return Package.describe_info(self.info)

    @staticmethod
    def describe_info(i):
        return ("%d files in %d folders, %d bytes (package %d bytes, largest file %d bytes), "
                "%d of them changed since the previous release"
                % (i["files"], i["folders"], i["bytes"], i["cab_bytes"], i["largest_file"],
                   i["changed_files"]))
