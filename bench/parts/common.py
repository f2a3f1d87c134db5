"""What every part of the bench shares: the commands it times, their groups and goals, logging, free ports and the processes it starts."""
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

# This file lies in bench/parts; the bench is its parent folder.
BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
PYTHON = "/usr/bin/python3"
PREVIOUS_VERSION = "2.1.56"
STOR_VERBS = ("STOR", "STOU", "APPE")
ASCII_ENDINGS = (".js", ".php", ".css", ".htaccess", ".htpasswd")  # what upormiva sends as text
DEFAULT_CONNECTIONS = 4


class Case:
    """One timed command: which tool, how many connections, the site it starts from and whether
    it sends the large one-file release."""

    def __init__(self, tool, connections, incremental, large=False):
        self.tool = tool
        self.connections = connections
        self.incremental = incremental
        self.large = large


CASES = {
    "upormiva_c1": Case("upormiva", 1, False),
    "upormiva_c4": Case("upormiva", 4, False),
    "upormiva_c8": Case("upormiva", 8, False),
    "lftp_p1": Case("lftp", 1, False),
    "lftp_p4": Case("lftp", 4, False),
    "upormiva_incremental": Case("upormiva", DEFAULT_CONNECTIONS, True),
    "lftp_p4_incremental": Case("lftp", 4, True),
    "upormiva_large": Case("upormiva", DEFAULT_CONNECTIONS, False, large=True),
    "lftp_large": Case("lftp", 4, False, large=True),
}
COMMANDS = list(CASES)

# What --only may name besides single commands. "loopback" is the quick check on 127.0.0.1,
# "fleet" the many-site rows; naming a group leaves out every group not named.
GROUPS = {
    "loopback": [],
    "parallel": ["upormiva_c1", "upormiva_c4", "upormiva_c8", "lftp_p1", "lftp_p4"],
    "incremental": ["upormiva_incremental", "lftp_p4_incremental"],
    "large": ["upormiva_large", "lftp_large"],
    "fleet": [],
}

# The fleet: sites spread over this many hosts (addresses of the server namespace), each site
# with its own folder on one vsftpd user.
FLEET_HOSTS = 4
FLEET_STATUS_SITES = 30
FLEET_UPDATE_SITES = 8
FLEET_ROWS = ["status_1", "status_%d" % FLEET_STATUS_SITES, "update_1",
              "update_%d" % FLEET_UPDATE_SITES]

# Goals as the issues state them: (text, row, what it is held against, limit, where). "each"
# is read at every round trip of the delayed link, "first" at its first one (the incremental
# pair and the large release run there only), "fleet" in the fleet's rows.
GOALS = [
    ("upormiva_c4 <= 1.0 x lftp_p4", "upormiva_c4", "lftp_p4", 1.0, "each"),
    ("upormiva_c8 <= 0.6 x lftp_p4", "upormiva_c8", "lftp_p4", 0.6, "each"),
    ("upormiva_c8 peak RSS <= 40 MB", "upormiva_c8", "rss", 40.0, "each"),
    ("upormiva_incremental <= 1.0 x lftp_p4_incremental", "upormiva_incremental",
     "lftp_p4_incremental", 1.0, "first"),
    ("upormiva_large <= 1.5 x lftp_large", "upormiva_large", "lftp_large", 1.5, "first"),
    ("fleet status_%d <= 2.5 x status_1" % FLEET_STATUS_SITES, "status_%d" % FLEET_STATUS_SITES,
     "status_1", 2.5, "fleet"),
    ("fleet update_%d <= 3 x update_1" % FLEET_UPDATE_SITES, "update_%d" % FLEET_UPDATE_SITES,
     "update_1", 3.0, "fleet"),
]

# Round trips of the least an FTP client can do, for the incremental floor: a data transfer
# needs EPSV, the data connection's handshake and the command with its 1xx reply; an upload
# waits one more for the data's arrival and the 226, a download or listing has it with the 1xx.
LOGIN_ROUND_TRIPS = 3  # TCP handshake with the greeting, USER, PASS
DOWNLOAD_ROUND_TRIPS = 3
UPLOAD_ROUND_TRIPS = 4
RENAME_ROUND_TRIPS = 2  # RNFR, RNTO


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, host="127.0.0.1", prefix=(), seconds=10.0):
    """Waits for a server's greeting, from inside the namespace of prefix when given."""
    if prefix:
        result = subprocess.run(list(prefix) + [PYTHON, "-c", PROBE_GREETING, host, str(port),
                                                str(seconds)], capture_output=True,
                                timeout=seconds + 10)
        return result.returncode == 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1.0) as s:
                s.recv(256)
                return True
        except OSError:
            time.sleep(0.05)
    return False


PROBE_GREETING = """
import socket, sys, time
deadline = time.monotonic() + float(sys.argv[3])
while time.monotonic() < deadline:
    try:
        with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1.0) as s:
            s.recv(256)
            sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
"""
PROBE_LOGIN = """
import ftplib, sys
with ftplib.FTP() as ftp:
    ftp.connect(sys.argv[1], int(sys.argv[2]), timeout=10)
    ftp.login(sys.argv[3], sys.stdin.readline().strip())
    ftp.cwd("/site")
"""
PROBE_RTT = """
import socket, statistics, sys, time
times = []
for _ in range(15):
    started = time.monotonic()
    with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5.0):
        times.append(time.monotonic() - started)
    time.sleep(0.05)
print(statistics.median(times) * 1000.0)
"""


def stop_group(proc, first=signal.SIGTERM):
    """Ends a process started in a session of its own, with everything it started."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, first)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=5)


class Processes:
    """Every server this run starts, stopped on every way out."""

    def __init__(self):
        self.items = []

    def start(self, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.items.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.items):
            stop_group(proc)
        self.items.clear()


def read_port_line(proc, what, seconds=15.0):
    """The "PORT n" line a support server prints once it listens."""
    result = {}

    def reader():
        line = proc.stdout.readline()
        match = re.match(r"PORT (\d+)", line or "")
        if match:
            result["port"] = int(match.group(1))

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    thread.join(seconds)
    if "port" not in result:
        raise RuntimeError("the %s did not start" % what)
    return result["port"]


def start_http(processes, http_root, prefix=()):
    argv = list(prefix) + [PYTHON, os.path.join(ROOT, "tests", "support", "http_server.py"),
                           "--root", http_root]
    proc = processes.start(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    return "http://127.0.0.1:%d" % read_port_line(proc, "HTTP server")
