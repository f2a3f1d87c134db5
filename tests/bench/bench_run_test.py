#!/usr/bin/env python3
"""bench/run's quick check on 127.0.0.1 with a small package: it ends well within a minute,
writes its JSON in the shape its readers take (every command's row with its figures, the parts
it left out as null, the goals), and leaves no server running and no work folder behind. No
figure is held to anything: the bench measures, it never fails on a time.

bench_run_test.py TREE PROGRAM: the bench of TREE times PROGRAM (the windows' program)."""
import json
import numbers
import os
import signal
import subprocess
import sys
import tempfile

COMMANDS = ["upormiva_c1", "upormiva_c4", "upormiva_c8", "lftp_p1", "lftp_p4",
            "upormiva_incremental", "lftp_p4_incremental", "upormiva_large", "lftp_large"]
ROW_KEYS = {"median_s", "min_s", "max_s", "peak_rss_kb", "peak_tmp_bytes", "uploads",
            "ftp_commands", "runs_s", "blocked_share"}


def processes_marked(marker):
    """The processes whose environment carries marker: the bench and all it started, whatever
    session they moved to."""
    found = []
    wanted = marker.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue
    return found


def shape_errors(result):
    errors = []

    def expect(condition, text):
        if not condition:
            errors.append(text)

    expect(set(result) == {"loopback", "delayed_link", "fleet", "bench_seconds", "goals"},
           "top-level keys: %s" % sorted(result))
    expect(result.get("delayed_link") is None, "the delayed link was left out: null")
    expect(result.get("fleet") is None, "the fleet was left out: null")
    expect(isinstance(result.get("bench_seconds"), numbers.Number), "bench_seconds is a number")
    loopback = result.get("loopback") or {}
    for key in ("runs", "warmup", "package", "server", "large_package", "incremental_server",
                "commands", "ftp_commands_per_upload"):
        expect(key in loopback, "loopback.%s is there" % key)
    expect(loopback.get("server") == "pyftpdlib", "loopback.server names the server")
    expect(loopback.get("runs") == 1 and loopback.get("warmup") == 0, "--quick: one run, no warm-up")
    expect("package_text" not in loopback, "the package's text is for the screen only")
    commands = loopback.get("commands") or {}
    expect(sorted(commands) == sorted(COMMANDS), "a row for every command: %s" % sorted(commands))
    for name, row in commands.items():
        upormiva = name.startswith("upormiva")
        keys = ROW_KEYS if upormiva else ROW_KEYS - {"blocked_share"}  # lftp writes no share
        expect(set(row) == keys, "%s: keys %s" % (name, sorted(row)))
        for key in ROW_KEYS - {"runs_s", "blocked_share"}:
            expect(isinstance(row.get(key), numbers.Number), "%s.%s is a number" % (name, key))
        expect(isinstance(row.get("runs_s"), list) and len(row["runs_s"]) == 1,
               "%s.runs_s: the one run" % name)
        if upormiva:
            share = row.get("blocked_share")
            expect(isinstance(share, numbers.Number) and 0 <= share <= 1,
                   "%s.blocked_share is the program's share" % name)
        expect(row.get("uploads", 0) > 0, "%s uploaded files" % name)
    verbs = loopback.get("ftp_commands_per_upload") or {}
    expect(sorted(verbs) == sorted(COMMANDS), "FTP commands per upload of every command")
    for name, counts in verbs.items():
        expect(isinstance(counts, dict) and counts.get("STOR", 0) >= 1, "%s stored each file" % name)
    goals = result.get("goals") or []
    expect(len(goals) == 7, "seven goals")
    for goal in goals:
        expect(set(goal) == {"goal", "figure", "limit", "met"}, "goal keys %s" % sorted(goal))
        expect(goal.get("figure") is None and goal.get("met") is None,
               "%s: not measured without the delayed link" % goal.get("goal"))
    return errors


def main():
    tree, program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="bench-run-test-") as temp:
        out = os.path.join(temp, "latest.json")
        work_parent = os.path.join(temp, "tmp")
        os.mkdir(work_parent)
        marker = "UPORMIVA_BENCH_RUN_TEST=" + temp
        env = dict(os.environ, TMPDIR=work_parent, UPORMIVA_RELEASE_URL="http://127.0.0.1:9/",
                   UPORMIVA_BENCH_RUN_TEST=temp)
        argv = [os.path.join(tree, "bench", "run"), "--quick", "--only", "loopback",
                "--server", "pyftpdlib", "--no-delayed-link", "--files", "12", "--folders", "2",
                "--bytes", "60000", "--large-bytes", "50000", "--upormiva", program, "--json", out]
        with open(os.path.join(temp, "bench.log"), "w+") as log:
            bench = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
            timed_out = False
            try:
                bench.wait(timeout=240)
            except subprocess.TimeoutExpired:
                timed_out = True
                bench.kill()
                bench.wait()
            left = processes_marked(marker)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            log.seek(0)
            output = log.read()
        errors = []
        if timed_out:
            errors.append("bench/run did not end within 240 s")
        elif bench.returncode != 0:
            errors.append("bench/run ended with %d" % bench.returncode)
        if left:
            errors.append("processes left running: %s" % left)
        if os.listdir(work_parent):
            errors.append("left behind: %s" % os.listdir(work_parent))
        if not errors:
            with open(out) as f:
                errors = shape_errors(json.load(f))
        if errors:
            print(output)
            print("\n".join(errors))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
