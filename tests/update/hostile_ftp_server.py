#!/usr/bin/python3
"""A throw-away FTP server on 127.0.0.1 that misbehaves in one way, as a hostile or broken host
would; everything else it serves from --root like tests/support/ftp_server.py.

  --endless-file NAME   a RETR of a file called NAME sends bytes without a line end for ever, and
                        its SIZE is a terabyte
  --trickle-file NAME   a RETR of a file called NAME sends one byte a second for ever
  --trickle VERB        each LIST or MLSD (VERB) listing sends one line a second for ever
  --endless VERB        each LIST or MLSD (VERB) listing sends lines as fast as it can, for ever
  --one-line            ... and with --endless, all of it one line that never ends
  --refuse-auth CODE    FEAT offers AUTH TLS, but AUTH TLS and AUTH SSL are answered with CODE
  --full-file NAME      a STOR of a file called NAME leaves it empty and is answered 552, as a
                        host over its disk quota answers
  --full-after-rename   once a file has been renamed, every STOR is answered 452, as a disk that
                        fills up while the files go into place
  --log FILE            the protocol log (every command and reply)

Each connection has a thread of its own, so a stalling transfer holds no other connection.
Prints "PORT <n>" once it listens, then serves until it is terminated.
"""
import argparse
import logging
import signal
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


class Endless:
    """A producer that never runs dry; pause seconds between its pieces."""

    def __init__(self, piece, pause=0.0):
        self.piece = piece
        self.pause = pause

    def more(self):
        if self.pause:
            time.sleep(self.pause)
        return self.piece


class HostileHandler(FTPHandler):
    endless_file = None
    trickle_file = None
    listing_verb = None
    listing_pause = 0.0
    one_line = False
    auth_code = None
    full_file = None
    full_after_rename = False
    renamed = False  # of the whole server: the disk is full for every session

    def ftp_RETR(self, file):
        if self.endless_file and file.rsplit("/", 1)[-1] == self.endless_file:
            self.push_dtp_data(Endless(b"x" * 65536), isproducer=True, cmd="RETR")
            return file
        if self.trickle_file and file.rsplit("/", 1)[-1] == self.trickle_file:
            self.push_dtp_data(Endless(b"x", pause=1.0), isproducer=True, cmd="RETR")
            return file
        return super().ftp_RETR(file)

    def ftp_STOR(self, file, mode="w"):
        if self.full_file and file.rsplit("/", 1)[-1] == self.full_file:
            open(file, "wb").close()
            self.respond("552 Requested file action aborted: exceeded storage allocation.")
            return None
        if self.full_after_rename and HostileHandler.renamed:
            self.respond("452 Insufficient storage space in system.")
            return None
        return super().ftp_STOR(file, mode)

    def ftp_SIZE(self, path):
        if self.endless_file and path.rsplit("/", 1)[-1] == self.endless_file:
            self.respond("213 1000000000000")
            return path
        return super().ftp_SIZE(path)

    def _hostile_listing(self, verb, path, real):
        if self.listing_verb != verb:
            return real(path)
        if verb == "MLSD":
            line = b"type=file;size=1;modify=20261226060900; %s\r\n"
        else:
            line = b"-rw-r--r--   1 user     group           1 Dec 26 06:09 %s\r\n"
        piece = b"".join(line % (b"name%06d" % n) for n in range(1 if self.listing_pause else 1000))
        if self.one_line:
            piece = b"x" * 65536
        self.push_dtp_data(Endless(piece, self.listing_pause), isproducer=True, cmd=verb)
        return path

    def ftp_LIST(self, path):
        return self._hostile_listing("LIST", path, super().ftp_LIST)

    def ftp_MLSD(self, path):
        return self._hostile_listing("MLSD", path, super().ftp_MLSD)

    def ftp_RNTO(self, path):
        result = super().ftp_RNTO(path)
        HostileHandler.renamed = True
        return result


    def ftp_FEAT(self, line):
        if self.auth_code is None:
            return super().ftp_FEAT(line)
        features = ["AUTH TLS", "AUTH SSL", "PBSZ", "PROT", "UTF8", "SIZE", "MDTM",
                    "MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;"]
        self.push("211-Features supported:\r\n" + "".join(" %s\r\n" % f for f in features) + "211 End FEAT.\r\n")

    def ftp_AUTH(self, line):
        self.respond("%d AUTH %s is not available." % (self.auth_code, line.upper()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="home folder of the user")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--endless-file")
    parser.add_argument("--trickle-file")
    parser.add_argument("--trickle", choices=["LIST", "MLSD"])
    parser.add_argument("--endless", choices=["LIST", "MLSD"])
    parser.add_argument("--one-line", action="store_true")
    parser.add_argument("--refuse-auth", type=int)
    parser.add_argument("--full-file")
    parser.add_argument("--full-after-rename", action="store_true")
    parser.add_argument("--log")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = HostileHandler
    handler.authorizer = authorizer
    handler.banner = "upormiva hostile test server ready."
    handler.passive_ports = None
    handler.endless_file = args.endless_file
    handler.trickle_file = args.trickle_file
    handler.listing_verb = args.trickle or args.endless
    handler.listing_pause = 1.0 if args.trickle else 0.0
    handler.one_line = args.one_line
    handler.auth_code = args.refuse_auth
    handler.full_file = args.full_file
    handler.full_after_rename = args.full_after_rename
    if args.refuse_auth is not None:
        handler.proto_cmds = dict(handler.proto_cmds)
        handler.proto_cmds["AUTH"] = dict(perm=None, auth=False, arg=True, help="Syntax: AUTH <SP> TLS|SSL.")
    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(asctime)s %(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)

    # Bound here without SO_REUSEADDR: with it, the port chosen can be one that listen() then
    # finds in use by another socket of the machine (EADDRINUSE under load).
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    server = ThreadedFTPServer(listener, handler)
    server.max_cons = 64
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
