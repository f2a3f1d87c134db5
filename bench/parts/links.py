"""The delayed link: two network namespaces joined by vde_switch and wirefilter, and the rows timed over it."""
import collections
import os
import shutil
import subprocess
import time

from parts.common import (
    CASES, DOWNLOAD_ROUND_TRIPS, LOGIN_ROUND_TRIPS, PROBE_RTT, PYTHON, RENAME_ROUND_TRIPS,
    UPLOAD_ROUND_TRIPS, log, start_http)
from parts.servers import PyFtpd, start_vsftpd
from parts.rows import Bench, large_package, measure_large, summarise


class DelayedLink:
    """Two network namespaces joined by a wire that delays each way.

    The client and the HTTP release folder live in namespace "cli", the FTP server in "srv".
    In "cli" tap A sits on a bridge with the client's address and tap B on a second bridge
    with one end of a veth pair whose other end is the server's; vde_switch holds A and
    wirefilter joins the switch to B, delaying every frame. The 10.231.0.x addresses exist
    only inside these two namespaces.
    """

    client_address = "10.231.0.1"
    server_address = "10.231.0.2"

    def __init__(self, work, rtt_ms, processes, number):
        self.work = work
        self.rtt_ms = rtt_ms
        self.processes = processes
        tag = "%d-%d" % (os.getpid() % 100000, number)
        self.cli = "upb-cli-" + tag
        self.srv = "upb-srv-" + tag
        self.made = []

    def ip(self, *argv):
        subprocess.run(["ip"] + list(argv), check=True, capture_output=True, timeout=30)

    def setup(self):
        for tool in ("ip", "vde_switch", "wirefilter"):
            if shutil.which(tool) is None:
                raise RuntimeError("%s is not installed" % tool)
        os.makedirs(self.work)
        for ns in (self.cli, self.srv):
            self.ip("netns", "add", ns)
            self.made.append(ns)
            self.ip("-n", ns, "link", "set", "lo", "up")
        cli = ["-n", self.cli]
        self.ip(*cli, "tuntap", "add", "dev", "tapa", "mode", "tap")
        self.ip(*cli, "tuntap", "add", "dev", "tapb", "mode", "tap")
        self.ip(*cli, "link", "add", "br0", "type", "bridge")
        self.ip(*cli, "link", "add", "br1", "type", "bridge")
        self.ip(*cli, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1",
                "netns", self.srv)
        self.ip(*cli, "link", "set", "tapa", "master", "br0")
        self.ip(*cli, "link", "set", "tapb", "master", "br1")
        self.ip(*cli, "link", "set", "veth0", "master", "br1")
        for dev in ("tapa", "tapb", "br0", "br1", "veth0"):
            self.ip(*cli, "link", "set", dev, "up")
        self.ip(*cli, "addr", "add", self.client_address + "/24", "dev", "br0")
        self.ip("-n", self.srv, "addr", "add", self.server_address + "/24", "dev", "veth1")
        self.ip("-n", self.srv, "link", "set", "veth1", "up")
        sock = os.path.join(self.work, "vde")
        with open(os.path.join(self.work, "vde_switch.log"), "w") as out:
            self.processes.start(self.prefix("cli") + ["sh", "-c", "sleep infinity | exec "
                                 "vde_switch --hub --tap tapa --sock %s" % sock],
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(sock, "ctl")) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(os.path.join(self.work, "wirefilter.log"), "w") as out:
            self.processes.start(self.prefix("cli") + ["sh", "-c", "sleep infinity | exec "
                                 "wirefilter -v %s:tap://tapb -d %g" % (sock, self.rtt_ms / 2.0)],
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def measure_rtt(self, port):
        """The round trip of a TCP handshake with the server, in ms (median of 15)."""
        result = subprocess.run(self.prefix("cli") + [PYTHON, "-c", PROBE_RTT,
                                                      self.server_address, str(port)],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("no connection crosses the delayed link")
        return float(result.stdout.strip())

    def prefix(self, side):
        return ["ip", "netns", "exec", self.cli if side == "cli" else self.srv]

    def close(self):
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True, timeout=30)
        self.made.clear()


def incremental_floor(package, rtt_ms):
    """The round trips one connection needs at least to bring the site to the release.

    Logging in, reading version.txt and the manifest, one listing per folder, each changed
    file sent to a temporary name and renamed, the manifest sent and renamed, version.txt
    sent. The data's own time on the wire is not counted.
    """
    folders = len(package.folders)
    changed = len(package.changed)
    parts = {
        "login": LOGIN_ROUND_TRIPS,
        "version_and_manifest_read": 2 * DOWNLOAD_ROUND_TRIPS,
        "listings": folders * DOWNLOAD_ROUND_TRIPS,
        "changed_files_sent_and_renamed": changed * (UPLOAD_ROUND_TRIPS + RENAME_ROUND_TRIPS),
        "manifest_and_version_written": 2 * UPLOAD_ROUND_TRIPS + RENAME_ROUND_TRIPS,
    }
    trips = sum(parts.values())
    return {"round_trips": trips, "seconds": round(trips * rtt_ms / 1000.0, 3),
            "folders": folders, "changed_files": changed, "parts": parts}


def rtt_key(rtt):
    return "rtt_%gms" % rtt


def link_session(args, work, package, processes, rtt, number, names):
    """The commands over a link of one round trip; the figures under rtt_<n>ms.

    The full uploads run on vsftpd. vsftpd offers no MLSD, so an incremental update there
    sends every file by design: the incremental pair runs on pyftpdlib in the same server
    namespace, behind the same delayed link, whose listings give each file's size and time.
    """
    link = DelayedLink(os.path.join(work, "link-%d" % number), rtt, processes, number)
    servers = []
    full = [n for n in names if not CASES[n].incremental and not CASES[n].large]
    incremental = [n for n in names if CASES[n].incremental]
    large = [n for n in names if CASES[n].large]
    try:
        link.setup()
        http = start_http(processes, package.http_root, link.prefix("cli"))
        samples = collections.defaultdict(list)
        measured = None
        if full or large:
            server = start_vsftpd(link.work, processes, link.server_address, link.prefix("srv"),
                                  link.prefix("cli"))
            servers.append(server)
            measured = link.measure_rtt(server.port)
            log("bench: delayed link up, round trip %.1f ms (vsftpd)" % measured)
        if full:
            bench = Bench(args, link.work, package, server, http, link.prefix("cli"),
                          link.server_address)
            bench.measure(full, 0, args.link_runs, "%g ms" % rtt)
            samples.update(bench.samples)
        if large:
            samples.update(measure_large(args, work, large, server, processes, "%g ms" % rtt,
                                         link.prefix("cli"), link.prefix("cli"),
                                         link.server_address))
        if incremental:
            setup_http = start_http(processes, package.http_root, link.prefix("srv"))
            server = PyFtpd(os.path.join(link.work, "pyftpdlib"), processes, link.server_address,
                            link.prefix("srv"))
            servers.append(server)
            if measured is None:
                measured = link.measure_rtt(server.port)
                log("bench: delayed link up, round trip %.1f ms (pyftpdlib)" % measured)
            bench = Bench(args, link.work, package, server, http, link.prefix("cli"),
                          link.server_address, link.prefix("srv"), link.server_address,
                          setup_http)
            bench.measure(incremental, 0, args.link_runs, "%g ms" % rtt)
            samples.update(bench.samples)
        figures = {"rtt_ms": rtt, "measured_rtt_ms": round(measured, 2)}
        if large:
            figures["large_package"] = large_package(args, work).info
        if full or large:
            figures["server"] = "vsftpd"
        if incremental:
            figures["incremental_server"] = "pyftpdlib"
        figures.update(summarise(samples))
        if incremental:
            figures["incremental_floor"] = incremental_floor(package, measured)
        return figures
    finally:
        processes.stop_all()
        for server in servers:
            server.close()
        link.close()
