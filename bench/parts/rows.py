"""Measuring: one row per command, its runs timed with their peak memory, temporary disk and FTP commands."""
import collections
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from parts.common import (
    ASCII_ENDINGS, CASES, COMMANDS, DEFAULT_CONNECTIONS, PREVIOUS_VERSION, STOR_VERBS, log,
    start_http, stop_group)
from parts.packages import Package, relative_files, same_bytes


class TmpSampler:
    """The largest total size of the files under a folder while a command runs."""

    def __init__(self, folder, interval=0.005):
        self.folder = folder
        self.interval = interval
        self.peak = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def size(self):
        total = 0
        stack = [self.folder]
        while stack:
            try:
                with os.scandir(stack.pop()) as entries:
                    for entry in entries:
                        try:
                            if entry.is_dir(follow_symlinks=False):
                                stack.append(entry.path)
                            else:
                                total += entry.stat(follow_symlinks=False).st_size
                        except OSError:
                            pass
            except OSError:
                pass
        return total

    def loop(self):
        while not self.stopping.is_set():
            self.peak = max(self.peak, self.size())
            self.stopping.wait(self.interval)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()
        self.peak = max(self.peak, self.size())


def blocked_share(path):
    """The share of the run that upormiva's window thread spent in network waits, as it wrote
    it to UPORMIVA_TIMING_FILE; None where the build does not write it."""
    try:
        with open(path) as f:
            value = json.load(f).get("blocked_share")
        return float(value) if value is not None else None
    except (OSError, ValueError, AttributeError, TypeError):
        return None


def peak_rss_kb(time_output):
    try:
        with open(time_output) as f:
            match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        return int(match.group(1)) if match else 0
    except OSError:
        return 0


def run_timed(argv, env, timeout):
    """Runs a command in a session of its own (a timeout or Ctrl-C ends all it started).

    Returns the exit status ("timeout" when it took too long), the output and the wall time.
    """
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        stop_group(proc, signal.SIGKILL)
        output, code = proc.stdout.read(), "timeout"
    except BaseException:
        stop_group(proc, signal.SIGKILL)
        raise
    return code, output, time.monotonic() - started


def clear_folder(path):
    for entry in os.listdir(path):
        full = os.path.join(path, entry)
        if os.path.isdir(full) and not os.path.islink(full):
            shutil.rmtree(full)
        else:
            os.remove(full)


class Bench:
    """Times the commands against one FTP server.

    Commands run with prefix (a network namespace or nothing) and reach the server at
    address; the starting site of the incremental pair is made with setup_prefix against
    setup_address, from setup_http (beside the server, so the delay does not slow it down).
    """

    def __init__(self, args, work, package, server, http, prefix=(), address="127.0.0.1",
                 setup_prefix=(), setup_address="127.0.0.1", setup_http=None):
        self.args = args
        self.work = work
        self.package = package
        self.server = server
        self.http = http
        self.prefix = list(prefix)
        self.address = address
        self.setup_prefix = list(setup_prefix)
        self.setup_address = setup_address
        self.setup_http = setup_http or http
        self.starting_site = None
        self.samples = collections.defaultdict(list)

    def upormiva_argv(self, scratch, address, connections, always):
        sites = os.path.join(scratch, "upormiva.ini")
        with open(sites, "wb") as f:
            f.write(("[Site1]\r\nName=bench\r\nServer=%s\r\nPort=%d\r\nPassive=1\r\n"
                     "User=%s\r\nPassword=%s\r\nPath=/site\r\nConnections=%d\r\n\r\n"
                     % (address, self.server.port, self.server.user, self.server.password,
                        connections)).encode())
        os.chmod(sites, 0o600)
        return [self.args.upormiva, "--sites", sites, "update"] + (
            ["--always"] if always else []) + ["--all"]

    def lftp_argv(self, scratch, parallel):
        script = os.path.join(scratch, "mirror.lftp")
        with open(script, "w") as f:
            f.write("set ftp:ssl-allow no\nset ftp:passive-mode on\nset net:max-retries 1\n"
                    "set net:timeout 30\nset cmd:fail-exit yes\n"
                    "open -u %s,%s -p %d %s\nmirror -R --parallel=%d %s /site\nquit\n"
                    % (self.server.user, self.server.password, self.server.port,
                       self.address, parallel, self.package.tree))
        os.chmod(script, 0o600)
        return ["lftp", "-f", script]

    def run(self, make_argv, prefix, release_url, what):
        """One timed run in a scratch folder of its own; ends the bench when it fails."""
        scratch = tempfile.mkdtemp(prefix="run-", dir=self.work)
        tmpdir = os.path.join(scratch, "tmp")
        home = os.path.join(scratch, "home")
        os.makedirs(tmpdir)
        os.makedirs(home)
        env = dict(os.environ, TMPDIR=tmpdir, HOME=home, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   UPORMIVA_RELEASE_URL=release_url)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # a build that knows it writes where its network waits held the window's thread
        blocked_file = os.path.join(scratch, "blocked.json")
        env["UPORMIVA_TIMING_FILE"] = blocked_file
        timing = os.path.join(scratch, "time.txt")
        offset = self.server.log_size()
        with TmpSampler(tmpdir) as sampler:
            code, output, wall = run_timed(
                prefix + ["/usr/bin/time", "-v", "-o", timing] + make_argv(scratch), env,
                self.args.timeout)
        time.sleep(0.05)  # the server logs the last command after the client has its reply
        verbs = self.server.commands_since(offset)
        if code != 0:
            text = output.decode("utf-8", "replace").strip()[-2000:]
            sys.exit("bench: %s failed (%s):\n%s" % (what, code, text))
        sample = {"wall_s": wall, "commands": len(verbs),
                  "uploads": sum(1 for v in verbs if v in STOR_VERBS),
                  "verbs": collections.Counter(verbs), "peak_rss_kb": peak_rss_kb(timing),
                  "peak_tmp_bytes": sampler.peak, "blocked_share": blocked_share(blocked_file),
                  "output": output.decode("utf-8", "replace")}
        shutil.rmtree(scratch)
        return sample

    def make_starting_site(self):
        """The previous release, installed by upormiva, kept aside for every incremental run."""
        site = self.server.site()
        clear_folder(site)
        self.run(lambda scratch: self.upormiva_argv(scratch, self.setup_address,
                                                    DEFAULT_CONNECTIONS, True),
                 self.setup_prefix, self.setup_http + "/previous/ormiva",
                 "making the starting site")
        self.check_site(self.package.previous_tree, "upormiva", PREVIOUS_VERSION,
                        "making the starting site")
        self.starting_site = os.path.join(self.work, "starting-site")
        shutil.rmtree(self.starting_site, ignore_errors=True)
        shutil.copytree(site, self.starting_site, copy_function=shutil.copy2, symlinks=True)
        # lftp sends only what is newer than the site's copy: the changed files of a real
        # release are newer than the installation of the one before
        newer = max(os.stat(os.path.join(b, n)).st_mtime
                    for b, _, ns in os.walk(site) for n in ns) + 3600
        for path in self.package.changed + ["version.txt"]:
            os.utime(os.path.join(self.package.tree, path), (newer, newer))

    def prepare_site(self, case):
        site = self.server.site()
        clear_folder(site)
        if case.incremental:
            # copy2 keeps the times the server gave, which lftp and a manifest compare
            shutil.copytree(self.starting_site, site, copy_function=shutil.copy2,
                            symlinks=True, dirs_exist_ok=True)
        self.server.own(site)

    def run_once(self, name, measured):
        case = CASES[name]
        if case.incremental and self.starting_site is None:
            self.make_starting_site()
        self.prepare_site(case)
        if case.tool == "upormiva":
            argv = lambda scratch: self.upormiva_argv(scratch, self.address, case.connections,
                                                      not case.incremental)
        else:
            argv = lambda scratch: self.lftp_argv(scratch, case.connections)
        sample = self.run(argv, self.prefix, self.http + "/release/ormiva", name)
        self.check_site(self.package.tree, case.tool, self.args.version, name)
        if measured:
            self.samples[name].append(sample)
        return sample

    def check_site(self, tree, tool, version, what):
        """A run that left the site without the release would give a meaningless time.

        upormiva writes version.txt itself, sends text files with CR LF line ends and keeps a
        site's own templates, which the packages never change between releases.
        """
        site = self.server.site()
        for path in relative_files(tree):
            target = os.path.join(site, path)
            if tool == "upormiva" and path == "version.txt":
                try:
                    with open(target, "rb") as f:
                        written = f.read().decode("latin-1").splitlines()
                except OSError:
                    written = []
                if not written or written[0].strip() != version:
                    sys.exit("bench: %s did not write version %s to the site" % (what, version))
            elif not os.path.isfile(target) or not same_bytes(
                    os.path.join(tree, path), target, path.lower().endswith(ASCII_ENDINGS)):
                sys.exit("bench: after %s the site's %s is not the release's" % (what, path))

    def measure(self, names, warmup, runs, label):
        total = (warmup + runs) * len(names)
        done = 0
        for round_number in range(warmup + runs):
            # a different command goes first in each round, so no command always follows another
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                done += 1
                sample = self.run_once(name, round_number >= warmup)
                log("bench: %s %d/%d %-21s %7.2f s  %5d commands  %4d uploads"
                    % (label, done, total, name, sample["wall_s"], sample["commands"],
                       sample["uploads"]))


def summarise(samples):
    """Per command: median, min and max wall time, peak memory, what went over the wire."""
    out = {}
    for name in COMMANDS:
        rows = samples.get(name)
        if not rows:
            continue
        walls = [r["wall_s"] for r in rows]
        out[name] = {
            "median_s": round(statistics.median(walls), 3),
            "min_s": round(min(walls), 3),
            "max_s": round(max(walls), 3),
            "peak_rss_kb": max(r["peak_rss_kb"] for r in rows),
            "peak_tmp_bytes": max(r["peak_tmp_bytes"] for r in rows),
            "uploads": round(statistics.median(r["uploads"] for r in rows)),
            "ftp_commands": round(statistics.median(r["commands"] for r in rows)),
            "runs_s": [round(w, 3) for w in walls],
        }
        if CASES[name].tool == "upormiva":
            shares = [r["blocked_share"] for r in rows if r.get("blocked_share") is not None]
            out[name]["blocked_share"] = round(statistics.median(shares), 3) if shares else None
    return out


def verbs_per_upload(samples):
    out = {}
    for name in COMMANDS:
        rows = samples.get(name)
        if not rows:
            continue
        total = collections.Counter()
        for r in rows:
            total.update(r["verbs"])
        uploads = sum(r["uploads"] for r in rows) or 1
        out[name] = {verb: round(n / uploads, 3) for verb, n in total.most_common()}
    return out


def large_package(args, work):
    """The one-file release of --large-bytes, made once per bench."""
    if getattr(args, "large_package", None) is None:
        args.large_package = Package(args, os.path.join(work, "large-package"), 2, 0, 0,
                                     single=args.large_bytes)
        log("bench: large package: %s" % args.large_package.describe())
    return args.large_package


def measure_large(args, work, names, server, processes, label, http_prefix=(), prefix=(),
                  address="127.0.0.1"):
    """The large release's pair against server; their samples."""
    package = large_package(args, work)
    http = start_http(processes, package.http_root, http_prefix)
    bench = Bench(args, work, package, server, http, prefix, address)
    bench.measure(names, 0 if prefix else min(args.warmup, 1), args.link_runs if prefix
                  else args.runs, label)
    return bench.samples
