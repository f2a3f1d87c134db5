#!/usr/bin/python3
"""A throw-away FTP server on 127.0.0.1 that serves each connection in a thread of its own, for
tests of uploads over several connections at once.

Like ftp_server.py, plus:
  --log FILE            every command as "<connection> <VERB> <argument>", one a line, in the
                        order the server took them (PASS without its argument)
  --log-times           each line of --log starts with the seconds since the server started,
                        to the microsecond, so a log shows which commands waited on which
  --reply-delay MS      what a connection sent is read MS milliseconds after it arrived (once a
                        read, so commands sent in a row share it), each connection on its own,
                        as a link of that round trip would hold its commands; data connections
                        are not held
  --hold-dir DIR        each STOR of a temporary name of upormiva's (".htupormiva-" and eight
                        hexadecimal digits) makes DIR/held-<n> (n counts the STORs) and is then
                        held until DIR/go exists (at most 60 seconds), so a test sees how many are
                        under way at once and lets them go
  --hold-listings       with --hold-dir, each LIST or MLSD made once a file has arrived under a
                        temporary name (the size check) is held as STOR would be, and STORs
                        are not held
  --max-per-ip N        a connection beyond N at once is refused at the greeting with
                        "421 Too many connections from the same IP address."
  --short TEXT          a received file whose bytes hold TEXT is cut to half its size
  --no-rename-over      RNTO to a name that exists is refused: "550 The target exists."
  --refuse-rename VERB  every RNFR, or every RNTO, is refused: "550 Renaming is not allowed."
  --drop-stor N         the N-th STOR (from 1) drops its control connection, once
  --no-file-queries     a server that will not tell whether a file exists: no MLST, MLSD or SIZE
                        (not in FEAT, "500" when sent), and NLST of anything but a folder answers
                        "550 Can't check for file existence" as Pure-FTPd's does; LIST takes
                        "-a" before the folder, as other servers do, for the size check
  --in-a-row MODE       commands that arrive together in one read, as a client that sends them
                        in a row writes them, are not served as one at a time: "reverse" answers
                        them last first; "refuse-second" serves the first and answers each later
                        one "503 Bad sequence of commands." unserved; "first-only" serves the
                        first and drops the rest unanswered, as a server that reads one command a
                        packet does
Prints "PORT <n>" on its first line once it listens, then serves until it is terminated.
"""
import argparse
import itertools
import logging
import os
import re
import signal
import socket
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

LOCK = threading.Lock()
STARTED = time.monotonic()
TEMPORARY_NAME = re.compile(r"\.htupormiva-[0-9a-f]{8}-")
STORS = itertools.count(1)
CONNECTIONS = itertools.count(1)


def hold(name):
    """Makes hold_dir/name, then waits until hold_dir/go exists (at most 60 seconds)."""
    open(os.path.join(ParallelHandler.hold_dir, name), "w").close()
    go = os.path.join(ParallelHandler.hold_dir, "go")
    for _ in range(1200):
        if os.path.exists(go):
            break
        time.sleep(0.05)


class ParallelHandler(FTPHandler):
    log_path = None
    hold_dir = None
    short_text = None
    no_rename_over = False
    refuse_rename = ""
    drop_stor = 0
    no_file_queries = False
    hold_listings = False
    received = False  # a file under a temporary name has arrived

    in_a_row = ""
    log_times = False
    reply_delay = 0.0

    def on_connect(self):
        self.number = next(CONNECTIONS)

    def handle_read(self):
        if ParallelHandler.reply_delay:
            time.sleep(ParallelHandler.reply_delay)  # once a read: commands sent in a row share it
        if not ParallelHandler.in_a_row:
            return super().handle_read()
        self._taken = 0
        self._held = []
        self._reading = True
        try:
            super().handle_read()
        finally:
            self._reading = False
            held, self._held = self._held, []
            for resp in reversed(held):
                super().respond(resp)

    def found_terminator(self):
        if getattr(self, "_reading", False):
            self._taken += 1
            if self._taken > 1 and ParallelHandler.in_a_row in ("refuse-second", "first-only"):
                line = b"".join(self._in_buffer).decode("utf-8", "replace").strip()
                self._in_buffer = []
                self._in_buffer_len = 0
                self.record(line.split(" ", 1)[0].upper() + "-UNSERVED", "")
                if ParallelHandler.in_a_row == "refuse-second":
                    super().respond("503 Bad sequence of commands.")
                return None
        return super().found_terminator()

    def respond(self, resp, *args, **kwargs):
        if getattr(self, "_reading", False) and ParallelHandler.in_a_row == "reverse":
            self._held.append(resp)
            return None
        return super().respond(resp, *args, **kwargs)

    def record(self, cmd, arg):
        if not hasattr(self, "number"):
            self.number = next(CONNECTIONS)
        if ParallelHandler.log_path:
            stamp = "%.6f " % (time.monotonic() - STARTED) if ParallelHandler.log_times else ""
            with LOCK, open(ParallelHandler.log_path, "a") as log:
                log.write("%s%d %s %s\n" % (stamp, self.number, cmd, "" if cmd == "PASS" else (arg or "")))

    def pre_process_command(self, line, cmd, arg):
        self.record(cmd, arg)
        if ParallelHandler.no_file_queries and cmd == "LIST" and arg and arg.startswith("-a "):
            arg = arg[3:]
        return super().pre_process_command(line, cmd, arg)

    def ftp_STOR(self, file, mode="w"):
        with LOCK:
            n = next(STORS)
        if n == ParallelHandler.drop_stor:
            self.close()
            return None
        if ParallelHandler.hold_dir and not ParallelHandler.hold_listings and TEMPORARY_NAME.search(file):
            hold("held-%d" % n)
        return super().ftp_STOR(file, mode)

    def ftp_LIST(self, path):
        self.hold_listing()
        return super().ftp_LIST(path)

    def ftp_MLSD(self, path):
        self.hold_listing()
        return super().ftp_MLSD(path)

    def hold_listing(self):
        if ParallelHandler.hold_listings and ParallelHandler.received:
            with LOCK:
                n = next(STORS)
            hold("held-list-%d" % n)

    def ftp_NLST(self, path):
        if ParallelHandler.no_file_queries and not os.path.isdir(path):
            self.respond("550 Can't check for file existence")
            return None
        return super().ftp_NLST(path)

    def ftp_RNFR(self, path):
        if ParallelHandler.refuse_rename == "RNFR":
            self.respond("550 Renaming is not allowed.")
            return None
        return super().ftp_RNFR(path)

    def ftp_RNTO(self, path):
        if ParallelHandler.refuse_rename == "RNTO":
            self._rnfr = None
            self.respond("550 Renaming is not allowed.")
            return None
        if ParallelHandler.no_rename_over and os.path.exists(path):
            self._rnfr = None
            self.respond("550 The target exists.")
            return None
        return super().ftp_RNTO(path)

    def on_file_received(self, file):
        if TEMPORARY_NAME.search(file):
            ParallelHandler.received = True
        text = ParallelHandler.short_text
        if text:
            with open(file, "rb") as f:
                data = f.read()
            if text.encode() in data:
                with open(file, "wb") as f:
                    f.write(data[: len(data) // 2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="home folder of the user")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--log")
    parser.add_argument("--log-times", action="store_true")
    parser.add_argument("--reply-delay", type=float, default=0.0, metavar="MS")
    parser.add_argument("--hold-dir")
    parser.add_argument("--hold-listings", action="store_true")
    parser.add_argument("--max-per-ip", type=int, default=0)
    parser.add_argument("--short")
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--refuse-rename", default="", choices=("", "RNFR", "RNTO"))
    parser.add_argument("--drop-stor", type=int, default=0)
    parser.add_argument("--no-file-queries", action="store_true")
    parser.add_argument("--in-a-row", default="", choices=("", "reverse", "refuse-second", "first-only"))
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = ParallelHandler
    handler.authorizer = authorizer
    handler.banner = "upormiva parallel test server ready."
    handler.log_path = args.log
    handler.hold_dir = args.hold_dir
    handler.hold_listings = args.hold_listings
    handler.short_text = args.short
    handler.no_rename_over = args.no_rename_over
    handler.refuse_rename = args.refuse_rename
    handler.drop_stor = args.drop_stor
    handler.in_a_row = args.in_a_row
    handler.log_times = args.log_times
    handler.reply_delay = args.reply_delay / 1000.0
    if args.no_file_queries:
        handler.no_file_queries = True
        handler.proto_cmds = {verb: info for verb, info in FTPHandler.proto_cmds.items()
                              if verb not in ("MLST", "MLSD", "SIZE")}
    logging.basicConfig(level=logging.CRITICAL)

    # Bound here without SO_REUSEADDR: with it, the port chosen can be one that listen() then
    # finds in use by another socket of the machine (EADDRINUSE under load).
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    server = ThreadedFTPServer(listener, handler)
    server.max_cons = 64
    if args.max_per_ip:
        server.max_cons_per_ip = args.max_per_ip
    # At once, held uploads and all: nothing of a test's server is worth waiting for.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
