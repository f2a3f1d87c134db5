#!/usr/bin/python3
"""A throw-away FTP server on 127.0.0.1 that holds one command until the test lets it go.

Like tests/support/ftp_server.py, plus:
  --gate VERB:TEXT --gate-dir DIR   the first command VERB whose argument contains TEXT creates
                                    DIR/held and is then held until DIR/go exists (at most 60
                                    seconds), so a test can act at a known point of a transfer
                                    without guessing at time
  --slow-upload TEXT:RATE           a file stored under a name that contains TEXT is taken in at
                                    RATE bytes a second; DIR/receiving is made once its first
                                    bytes have arrived
Prints "PORT <n>" once it listens, then serves until it is terminated.
"""
import argparse
import logging
import os
import signal
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class GatedHandler(FTPHandler):
    gate_verb = None
    gate_text = ""
    gate_dir = "."
    gate_used = False

    def pre_process_command(self, line, cmd, arg):
        cls = GatedHandler
        if cls.gate_verb and not cls.gate_used and cmd == cls.gate_verb and cls.gate_text in (arg or ""):
            cls.gate_used = True
            open(os.path.join(cls.gate_dir, "held"), "w").close()
            go = os.path.join(cls.gate_dir, "go")
            for _ in range(1200):
                if os.path.exists(go):
                    break
                time.sleep(0.05)
        return super().pre_process_command(line, cmd, arg)


class SlowUploadDTP(ThrottledDTPHandler):
    slow_text = None
    slow_rate = 0
    gate_dir = "."

    def recv(self, buffer_size):
        name = getattr(self.file_obj, "name", "") or ""
        cls = SlowUploadDTP
        if cls.slow_text and cls.slow_text in name:
            if not self.read_limit:
                self.read_limit = cls.slow_rate
            buffer_size = min(buffer_size, max(1, cls.slow_rate // 4))
            chunk = super().recv(buffer_size)
            if chunk:
                open(os.path.join(cls.gate_dir, "receiving"), "w").close()
            return chunk
        return super().recv(buffer_size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--gate", default="", help="VERB:TEXT")
    parser.add_argument("--slow-upload", default="", help="TEXT:RATE")
    parser.add_argument("--gate-dir", required=True)
    args = parser.parse_args()

    if args.gate:
        verb, _, text = args.gate.partition(":")
        GatedHandler.gate_verb = verb.upper()
        GatedHandler.gate_text = text
    GatedHandler.gate_dir = args.gate_dir
    if args.slow_upload:
        text, _, rate = args.slow_upload.rpartition(":")
        SlowUploadDTP.slow_text = text
        SlowUploadDTP.slow_rate = int(rate)
        SlowUploadDTP.gate_dir = args.gate_dir
        GatedHandler.dtp_handler = SlowUploadDTP

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    GatedHandler.authorizer = authorizer
    GatedHandler.banner = "upormiva gated test server ready."
    logging.basicConfig(level=logging.CRITICAL)

    # Bound here without SO_REUSEADDR: with it, the port chosen can be one that listen() then
    # finds in use by another socket of the machine (EADDRINUSE under load).
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    server = FTPServer(listener, GatedHandler)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
