"""The fleet: many sites on several hosts over the delayed link."""
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys

from parts.common import (
    ASCII_ENDINGS, DEFAULT_CONNECTIONS, FLEET_HOSTS, FLEET_STATUS_SITES, FLEET_UPDATE_SITES,
    GOALS, PREVIOUS_VERSION, log, start_http, wait_for_port)
from parts.packages import Package, same_bytes
from parts.servers import start_vsftpd
from parts.rows import Bench
from parts.links import DelayedLink


class Fleet:
    """Many sites on FLEET_HOSTS hosts of the server namespace, one vsftpd per address, all for
    one user whose home holds a folder per site: FLEET_STATUS_SITES up to date (for status) and
    FLEET_UPDATE_SITES at the previous release without a manifest (for update, which then sends
    every file). Times one status --all and one update --all against each on a single site."""

    def __init__(self, args, work, package, server, hosts, http, prefix):
        self.args = args
        self.work = work
        self.package = package
        self.server = server
        self.hosts = hosts  # (address, port) of each host
        self.http = http
        self.prefix = list(prefix)
        self.samples = collections.defaultdict(list)
        self.supports_sites_at_once = "--sites-at-once" in self.help_text()
        fleet = os.path.join(server.home, "fleet")
        os.makedirs(fleet, exist_ok=True)
        for number in range(FLEET_STATUS_SITES):
            shutil.copytree(package.tree, self.folder("status", number), symlinks=True)
        server.own(fleet)

    def help_text(self):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        try:
            result = subprocess.run([self.args.upormiva, "--help"], env=env, capture_output=True,
                                    text=True, timeout=60)
            return result.stdout + result.stderr
        except (OSError, subprocess.TimeoutExpired):
            return ""

    def folder(self, kind, number):
        return os.path.join(self.server.home, "fleet", "%s%02d" % (kind, number + 1))

    def site_list(self, scratch, kind, count):
        sites = os.path.join(scratch, "upormiva.ini")
        with open(sites, "wb") as f:
            for number in range(count):
                address, port = self.hosts[number % len(self.hosts)]
                f.write(("[Site%d]\r\nName=%s%02d\r\nServer=%s\r\nPort=%d\r\nPassive=1\r\n"
                         "User=%s\r\nPassword=%s\r\nPath=/fleet/%s%02d\r\nConnections=%d\r\n\r\n"
                         % (number + 1, kind, number + 1, address, port, self.server.user,
                            self.server.password, kind, number + 1, DEFAULT_CONNECTIONS)).encode())
        os.chmod(sites, 0o600)
        return sites

    def argv(self, kind, count, one_at_a_time):
        command = "status" if kind == "status" else "update"

        def make(scratch):
            extra = ["--sites-at-once", "1"] if one_at_a_time else []
            return [self.args.upormiva, "--sites", self.site_list(scratch, kind, count),
                    command, "-q"] + extra + ["--all"]
        return make

    def prepare_updates(self, count):
        for number in range(count):
            folder = self.folder("update", number)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            with open(os.path.join(folder, "version.txt"), "wb") as f:
                f.write((PREVIOUS_VERSION + "\r\n").encode())
        self.server.own(os.path.join(self.server.home, "fleet"))

    def check_updates(self, count, what):
        for number in range(count):
            site = self.folder("update", number)
            for path in self.package.paths:
                target = os.path.join(site, path)
                if path == "version.txt":
                    with open(target, "rb") as f:
                        first = f.read().decode("latin-1").splitlines()[:1]
                    if first != [self.args.version]:
                        sys.exit("bench: %s did not write version %s to %s"
                                 % (what, self.args.version, site))
                elif not os.path.isfile(target) or not same_bytes(
                        os.path.join(self.package.tree, path), target,
                        path.lower().endswith(ASCII_ENDINGS)):
                    sys.exit("bench: after %s the site's %s is not the release's" % (what, path))

    def rows(self):
        rows = [("status", 1, False), ("status", FLEET_STATUS_SITES, False),
                ("update", 1, False), ("update", FLEET_UPDATE_SITES, False)]
        if self.supports_sites_at_once:
            rows += [("status", FLEET_STATUS_SITES, True), ("update", FLEET_UPDATE_SITES, True)]
        return rows

    def measure(self, runs, label):
        bench = Bench(self.args, self.work, self.package, self.server, self.http, self.prefix,
                      self.hosts[0][0])
        rows = self.rows()
        total = runs * len(rows)
        done = 0
        for round_number in range(runs):
            shift = round_number % len(rows)
            for kind, count, one_at_a_time in rows[shift:] + rows[:shift]:
                name = "%s_%d%s" % (kind, count, "_one_at_a_time" if one_at_a_time else "")
                if kind == "update":
                    self.prepare_updates(count)
                sample = bench.run(self.argv(kind, count, one_at_a_time), self.prefix,
                                   self.http + "/release/ormiva", "fleet " + name)
                if kind == "update":
                    self.check_updates(count, "fleet " + name)
                elif re.search(r"needs update|failed|not tried", sample["output"]):
                    sys.exit("bench: fleet %s found sites not up to date:\n%s"
                             % (name, sample["output"][-2000:]))
                self.samples[name].append(sample)
                done += 1
                log("bench: fleet %s %d/%d %-28s %7.2f s" % (label, done, total, name,
                                                              sample["wall_s"]))

    def figures(self):
        out = {}
        for name, rows in self.samples.items():
            walls = [r["wall_s"] for r in rows]
            shares = [r["blocked_share"] for r in rows if r.get("blocked_share") is not None]
            out[name] = {"median_s": round(statistics.median(walls), 3),
                         "min_s": round(min(walls), 3), "max_s": round(max(walls), 3),
                         "peak_rss_kb": max(r["peak_rss_kb"] for r in rows),
                         "blocked_share": round(statistics.median(shares), 3) if shares else None,
                         "runs_s": [round(w, 3) for w in walls]}
        for text, name, against, limit, where in GOALS:
            if where == "fleet" and name in out and against in out:
                ratio = out[name]["median_s"] / out[against]["median_s"]
                out[name].update({"ratio": round(ratio, 3), "against": against, "limit": limit,
                                  "met": ratio <= limit})
        return out


def fleet_part(args, work, processes):
    """The fleet's rows over a delayed link at the first round trip; None with the reason when
    the link cannot be made."""
    if os.geteuid() != 0:
        return None, "the fleet needs root (its link and its hosts are namespaces)"
    rtt = args.delay_rtt[0]
    package = Package(args, os.path.join(work, "fleet-package"), args.link_files,
                      max(0, round(args.folders * args.link_files / args.files)),
                      round(args.bytes * args.link_files / args.files))
    link = DelayedLink(os.path.join(work, "fleet-link"), rtt, processes, 90)
    servers = []
    try:
        link.setup()
        addresses = [link.server_address] + ["10.231.0.%d" % (3 + i)
                                             for i in range(FLEET_HOSTS - 1)]
        for address in addresses[1:]:
            link.ip("-n", link.srv, "addr", "add", address + "/24", "dev", "veth1")
        http = start_http(processes, package.http_root, link.prefix("cli"))
        server = start_vsftpd(link.work, processes, link.server_address, link.prefix("srv"),
                              link.prefix("cli"))
        servers.append(server)
        hosts = [(link.server_address, server.port)]
        for address in addresses[1:]:
            hosts.append((address, server.listen_also(processes, address, link.prefix("srv"))))
            if not wait_for_port(hosts[-1][1], address, link.prefix("cli")):
                raise RuntimeError("host %s cannot be reached" % address)
        measured = link.measure_rtt(server.port)
        log("bench: fleet link up, round trip %.1f ms, %d hosts" % (measured, len(hosts)))
        fleet = Fleet(args, link.work, package, server, hosts, http, link.prefix("cli"))
        fleet.measure(args.link_runs, "%g ms" % rtt)
        out = {"rtt_ms": rtt, "measured_rtt_ms": round(measured, 2), "server": "vsftpd",
               "hosts": len(hosts), "runs": args.link_runs, "package": package.info,
               "sites_at_once_option": fleet.supports_sites_at_once}
        out.update(fleet.figures())
        return out, None
    except (OSError, RuntimeError, subprocess.CalledProcessError,
            subprocess.TimeoutExpired) as e:
        return None, "the fleet's link could not be made (%s)" % e
    finally:
        processes.stop_all()
        for server in servers:
            server.close()
        link.close()
