#!/usr/bin/python3
"""A throw-away HTTP(S) server on 127.0.0.1 for one test fixture.

Serves the files under --root. Besides plain files it answers a few made-up paths:
  /__status/<code>          that status with a short HTML body
  /__redirect/<path>        302 to /<path>
  /__stall                  accepts the request and never answers
  /__count/<path>           how many requests /<path> has had, as decimal text
  /__headers                the request's headers, one per line
  /__redirect/<scheme>://.. 302 to that full address
  /__endless                "x" bytes without a line end that never stop coming
  /__php_fatal              200 with a page that holds PHP's fatal error text
  /__big/<n>                200 with n "x" bytes
Files are sent in pieces of --chunk bytes, --delay seconds apart. With --switch-after <path> and
--next-root, once <path> has been served whole the files come from --next-root instead (a maker
publishing a release between two requests). Prints "PORT <n>" once it
listens, then serves until it is terminated.
"""
import argparse
import collections
import http.server
import os
import signal
import ssl
import sys
import threading
import time

counts = collections.Counter()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    chunk = 65536
    delay = 0.0
    switch_after = None
    next_root = None
    switched = False

    def log_message(self, *_):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/__count/"):
            with lock:
                n = counts["/" + path[len("/__count/"):]]
            return self.send_text(200, str(n).encode())
        with lock:
            counts[path] += 1
        if path.startswith("/__status/"):
            code = int(path[len("/__status/"):])
            return self.send_text(code, b"<html><body>status page</body></html>")
        if path == "/__php_fatal":
            return self.send_text(200, b"<br />\n<b>Fatal error</b>:  Uncaught Error: Call to undefined function "
                                       b"imagecreatefromjpeg() in /var/www/album/index.php:3\n")
        if path.startswith("/__big/"):
            return self.send_text(200, b"x" * int(path[len("/__big/"):]))
        if path == "/__headers":
            return self.send_text(200, str(self.headers).encode())
        if path.startswith("/__redirect/"):
            target = path[len("/__redirect/"):]
            self.send_response(302)
            self.send_header("Location", target if "://" in target else "/" + target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if path == "/__stall":
            time.sleep(3600)
            return None
        if path == "/__endless":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.send_piece(b"x" * self.chunk)
            except OSError:
                return None  # the client has had enough
        with lock:
            root = Handler.next_root if Handler.switched else self.root
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(os.path.realpath(root)) or not os.path.isfile(full):
            return self.send_text(404, b"<html><body>not found</body></html>")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(os.path.getsize(full)))
        self.end_headers()
        try:
            with open(full, "rb") as f:  # read as it goes: a file may be larger than memory should hold
                for piece in iter(lambda: f.read(self.chunk), b""):
                    self.send_piece(piece)
        except OSError:
            self.close_connection = True  # the client left before the end
            return None
        if path == self.switch_after:
            with lock:
                Handler.switched = True
        return None

    def send_piece(self, piece):
        self.wfile.write(piece)
        self.wfile.flush()
        if self.delay:
            time.sleep(self.delay)

    def send_text(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class FreshPortServer(http.server.ThreadingHTTPServer):
    # With SO_REUSEADDR the port chosen can be one that listen() then finds in use by another
    # socket of the machine (EADDRINUSE under load); without it the choice is a port nobody has.
    allow_reuse_address = False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--chunk", type=int, default=65536)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--cert", help="PEM certificate: serve https")
    parser.add_argument("--key", help="PEM private key of --cert")
    parser.add_argument("--switch-after", help="a path: once served, files come from --next-root")
    parser.add_argument("--next-root")
    args = parser.parse_args()
    Handler.root = args.root
    Handler.chunk = args.chunk
    Handler.delay = args.delay
    Handler.switch_after = args.switch_after
    Handler.next_root = args.next_root
    server = FreshPortServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
