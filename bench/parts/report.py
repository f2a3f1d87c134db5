"""Reporting: the goals and the tables printed at the end."""

from parts.common import CASES, COMMANDS, GOALS
from parts.packages import Package
from parts.links import rtt_key


def goal_line(text, row, other, against, limit):
    """One goal with its figure; a goal whose figures are missing is not measured."""
    if against == "rss":
        value = row["peak_rss_kb"] / 1024.0 if row else None
        shown = "%.1f MB" % value if row else ""
    else:
        value = row["median_s"] / other["median_s"] if row and other else None
        shown = ("%.2f x (%.2f s against %.2f s)" % (value, row["median_s"], other["median_s"])
                 if value is not None else "")
    return {"goal": text, "figure": round(value, 3) if value is not None else None,
            "limit": limit, "met": value <= limit if value is not None else None, "shown": shown}


def goal_lines(link, fleet, rtts, args):
    """Every goal at every round trip it is read at, and the fleet's; one of rows that --only
    left out says so."""
    results = []
    for text, name, against, limit, where in GOALS:
        left_out = not args.fleet if where == "fleet" else (
            name not in args.names or (against in CASES and against not in args.names))
        if left_out:
            for rtt in (rtts if where == "each" else rtts[:1]):
                results.append({"goal": "%s at %g ms" % (text, rtt), "figure": None,
                                "limit": limit, "met": None, "shown": "", "left_out": True})
            continue
        if where == "fleet":
            results.append(goal_line("%s at %g ms" % (text, rtts[0]),
                                     fleet.get(name) if fleet else None,
                                     fleet.get(against) if fleet else None, against, limit))
            continue
        for rtt in (rtts if where == "each" else rtts[:1]):
            figures = link.get(rtt_key(rtt)) if link else None
            results.append(goal_line("%s at %g ms" % (text, rtt),
                                     figures.get(name) if figures else None,
                                     figures.get(against) if figures else None, against, limit))
    return results


def print_loopback(loopback, verbs):
    print()
    print("On 127.0.0.1 (%s%s; %s; %d runs each after %d warm-up):"
          % (loopback["server"], ", the incremental pair on " + loopback["incremental_server"]
             if loopback.get("incremental_server") else "", loopback["package_text"],
             loopback["runs"], loopback["warmup"]))
    print("%-21s %9s %8s %8s %8s %9s %11s %11s %8s" % ("command", "median s", "min s", "max s",
                                                       "uploads", "cmds/file", "peak RSS KB",
                                                       "peak tmp B", "blocked"))
    for name, f in loopback["commands"].items():
        per_file = f["ftp_commands"] / f["uploads"] if f["uploads"] else 0.0
        print("%-21s %9.3f %8.3f %8.3f %8d %9.2f %11d %11d %8s"
              % (name, f["median_s"], f["min_s"], f["max_s"], f["uploads"], per_file,
                 f["peak_rss_kb"], f["peak_tmp_bytes"], share_text(f)))
    if loopback.get("large_package"):
        print("(the large pair: %s)" % Package.describe_info(loopback["large_package"]))
    print("FTP commands per uploaded file:")
    for name, v in verbs.items():
        print("  %-21s %s" % (name, "  ".join("%s %.2f" % (verb, n) for verb, n in v.items()
                                             if n >= 0.005)))


def print_link(link):
    print()
    print("Over a real delayed link (%s, the incremental pair on %s; %s; %d runs each):"
          % (link["server"], link["incremental_server"], link["package_text"], link["runs"]))
    for key, figures in link.items():
        if not key.startswith("rtt_"):
            continue
        print()
        print("round trip %g ms (measured %.1f ms)" % (figures["rtt_ms"], figures["measured_rtt_ms"]))
        print("%-21s %9s %8s %8s %11s %8s %9s %11s %8s"
              % ("command", "median s", "min s", "max s", "peak RSS KB", "uploads", "FTP cmds",
                 "peak tmp B", "blocked"))
        for name in COMMANDS:
            f = figures.get(name)
            if f:
                print("%-21s %9.2f %8.2f %8.2f %11d %8d %9d %11d %8s"
                      % (name, f["median_s"], f["min_s"], f["max_s"], f["peak_rss_kb"],
                         f["uploads"], f["ftp_commands"], f["peak_tmp_bytes"], share_text(f)))
        if figures.get("large_package"):
            print("(the large pair: %s)" % Package.describe_info(figures["large_package"]))
        floor = figures.get("incremental_floor")
        if floor:
            p = floor["parts"]
            print("%-21s %9.2f   %d round trips on one connection: login %d, version.txt and "
                  "manifest read %d,\n%33s%d listings %d, %d changed files sent and renamed %d, "
                  "manifest and version.txt written %d"
                  % ("incremental floor", floor["seconds"], floor["round_trips"], p["login"],
                     p["version_and_manifest_read"], "", floor["folders"], p["listings"],
                     floor["changed_files"], p["changed_files_sent_and_renamed"],
                     p["manifest_and_version_written"]))


def share_text(f):
    """blocked_share as printed: "-" for lftp, "n/a" where the build does not write it."""
    if "blocked_share" not in f:
        return "-"
    return "n/a" if f["blocked_share"] is None else "%.2f" % f["blocked_share"]


def print_fleet(fleet):
    print()
    print("A fleet over a real delayed link (round trip %g ms, measured %.1f ms; %s on %d hosts; "
          "%d runs each; sites of %d files):"
          % (fleet["rtt_ms"], fleet["measured_rtt_ms"], fleet["server"], fleet["hosts"],
             fleet["runs"], fleet["package"]["files"]))
    print("%-28s %9s %8s %8s %11s %8s  %s" % ("command", "median s", "min s", "max s",
                                              "peak RSS KB", "blocked", "against one site"))
    for name in sorted((k for k, v in fleet.items() if isinstance(v, dict) and "median_s" in v),
                       key=lambda k: (k.split("_")[0], "one_at_a_time" in k,
                                      int(k.split("_")[1]))):
        f = fleet[name]
        against = ""
        if "ratio" in f:
            against = "%.2f x %s (goal <= %g: %s)" % (f["ratio"], f["against"], f["limit"],
                                                     "met" if f["met"] else "not met")
        print("%-28s %9.2f %8.2f %8.2f %11d %8s  %s"
              % (name, f["median_s"], f["min_s"], f["max_s"], f["peak_rss_kb"], share_text(f),
                 against))
    if not fleet.get("sites_at_once_option"):
        print("(this build has no --sites-at-once: its sites run one after another)")


def print_goals(goals, why_not):
    print()
    print("Goals:")
    for g in goals:
        if g["met"] is None:
            print("  %-58s not measured%s" % (g["goal"], " (left out by --only)"
                                              if g.get("left_out") else why_not))
        else:
            print("  %-58s %s: %s" % (g["goal"], g["shown"], "met" if g["met"] else "not met"))
