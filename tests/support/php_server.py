#!/usr/bin/python3
"""PHP's built-in web server on 127.0.0.1 over one folder, for one test fixture.

Takes a free port, starts `php -S 127.0.0.1:PORT -t FOLDER` with errors shown in the page (as a
careless host shows them), prints "PORT <n>" once it accepts connections, and serves until it is
terminated; its process group goes with it.
"""
import argparse
import random
import signal
import socket
import subprocess
import sys
import time


def free_port():
    # Below the ephemeral range (32768 and up), so no outgoing connection takes it before php binds.
    for _ in range(1000):
        port = random.randint(20000, 32767)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    sys.exit("no free port on 127.0.0.1")


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    for _ in range(3):  # another test's server may take the port before php binds it
        port = free_port()
        php = subprocess.Popen(["php", "-d", "display_errors=1", "-d", "html_errors=1", "-S",
                                "127.0.0.1:%d" % port, "-t", args.root],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        signal.signal(signal.SIGTERM, lambda *_: (php.terminate(), sys.exit(0)))
        for _ in range(200):  # bounded: ten seconds
            if php.poll() is not None or accepting(port):
                break
            time.sleep(0.05)
        if php.poll() is None and accepting(port):
            break
        php.terminate()
    else:
        sys.exit("php -S does not accept connections")
    print("PORT %d" % port, flush=True)
    php.wait()


if __name__ == "__main__":
    main()
