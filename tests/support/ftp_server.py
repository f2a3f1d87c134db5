#!/usr/bin/python3
"""A throw-away FTP server on 127.0.0.1 (or --address) for one test fixture or the bench.

Prints "PORT <n>" on its first line once it listens, then serves until it is terminated.
"""
import argparse
import logging
import signal
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="home folder of the user")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--idle-timeout", type=int, default=300, help="seconds before an idle control connection is dropped")
    parser.add_argument("--log", help="file that receives the protocol log (every command and reply)")
    parser.add_argument("--address", default="127.0.0.1", help="the address it listens on (the bench's namespace)")
    parser.add_argument("--read-only", action="store_true", help="the user may list and read, but not write (550)")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr" if args.read_only else "elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    handler.banner = "upormiva test server ready."
    handler.passive_ports = None
    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG,
                            format="%(asctime)s %(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)

    # Bound here without SO_REUSEADDR: with it, the port chosen can be one that listen() then
    # finds in use by another socket of the machine (EADDRINUSE under load).
    listener = socket.socket()
    listener.bind((args.address, 0))
    server = FTPServer(listener, handler)
    server.max_cons = 64
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
