#!/usr/bin/python3
"""Turns the facility run's records into its report (Markdown on stdout).

Usage: report.py WORK SERVERS PER_SERVER SECONDS STEADY_START STEADY_END FAULTS CUT_HOST
WORK holds summary-srvK.json (the subscribers', one per server), faults (a mark and its time a line), times (the
servers' start-up times) and db-down-probe.
"""
import json
import os
import sys

work = sys.argv[1]
servers, per_server, seconds = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
steady_start, steady_end = int(sys.argv[5]), int(sys.argv[6])
with_faults, cut_host = sys.argv[7] == "1", int(sys.argv[8])

# The subscribers' summaries, one per server's devices, taken together.
s = None
for k in range(1, servers + 1):
    with open(os.path.join(work, "summary-srv%d.json" % k)) as f:
        part = json.load(f)
    if s is None:
        s = part
        continue
    for key in ("devices", "subscribed", "good_events"):
        s[key] += part[key]
    for key in ("subscribe_failures", "errors", "latency_ms_sampled", "per_second"):
        s[key] += part[key]
    s["good_per_device"].update(part["good_per_device"])
    s["arrivals"].update(part["arrivals"])
    s["started"] = min(s["started"], part["started"])
    s["subscribed_at"] = max(s["subscribed_at"], part["subscribed_at"])
s["subscribe_seconds"] = s["subscribed_at"] - s["started"]
marks = {}
if os.path.exists(os.path.join(work, "faults")):
    with open(os.path.join(work, "faults")) as f:
        for line in f:
            name, at = line.split()
            marks[name] = float(at)
times = []
with open(os.path.join(work, "times")) as f:
    for line in f:
        kind, server, t = line.split()
        times.append((kind, server, float(t)))

devices_of = {}
with open(os.path.join(work, "devices")) as f:
    for line in f:
        server, name = line.split()
        devices_of.setdefault(server, []).append(name)
total = sum(len(v) for v in devices_of.values())

per_second = {}
for second, server, n in s["per_second"]:
    per_second.setdefault(second, {})[server] = n


def rate(first, last, server=None):
    """Good events a second between two seconds (inclusive of first, exclusive of last)."""
    span = max(1, last - first)
    n = 0
    for second in range(first, last):
        row = per_second.get(second, {})
        n += row.get(server, 0) if server else sum(row.values())
    return n / span


errors = s["errors"]
reasons = {}
for _, _, _, reason in errors:
    reasons[reason] = reasons.get(reason, 0) + 1
missed = reasons.get("API_MissedEvents", 0)

steady_errors = [e for e in errors if steady_start <= e[0] < steady_end]
# Latency over the steady run only: after a fault, a resubscription's first event carries the
# time of a reading taken before it.
lat = sorted(ms for second, ms in s["latency_ms_sampled"] if steady_start <= second < steady_end)


def quantile(q):
    return lat[min(len(lat) - 1, int(len(lat) * q))] if lat else 0.0


print("## The steady run (%d s)" % (steady_end - steady_start))
print()
print("| figure | value |")
print("|---|---|")
print("| supplies subscribed (Current and State change events) | %d of %d |" % (s["subscribed"], total))
print("| time for all subscriptions (%d subscriber processes at once) | %.2f s |" % (servers, s["subscribe_seconds"]))
print("| events received a second, all devices | %.0f |" % rate(steady_start, steady_end))
print("| events received a second, per device | %.2f |" % (rate(steady_start, steady_end) / max(1, total)))
print("| error events during the steady run | %d |" % len(steady_errors))
print("| events missed (the client's sequence check, API_MissedEvents), whole run | %d |" % missed)
print("| event latency p50 / p99 / max (the supply's reply to the event's arrival, every tenth event) | %.2f / %.2f / %.2f ms |" % (
    quantile(0.5), quantile(0.99), lat[-1] if lat else 0.0))
for kind, server, t in times:
    print("| %s of %s (%d devices) to `Ready to accept request` | %.2f s |" % (
        "start" if kind == "start" else "restart after the kill", server, per_server, t))
print()

if not with_faults:
    sys.exit(0)


def resumed(devices, after):
    """Seconds from `after` until the last of these devices had an event again, at most (the
    subscribers note arrivals to the second, so this is the end of the second it came in), and
    how many never did."""
    worst, never = 0.0, 0
    for name in devices:
        seconds_with_events = [t for t in s["arrivals"].get(name, []) if t >= int(after)]
        if not seconds_with_events:
            never += 1
        else:
            worst = max(worst, seconds_with_events[0] + 1 - after)
    return worst, never


def errors_between(devices, first, last):
    names = set(devices)
    hit = [e for e in errors if first <= e[0] < last and e[1] in names]
    kinds = {}
    for e in hit:
        kinds[e[3]] = kinds.get(e[3], 0) + 1
    return len({e[1] for e in hit}), kinds


print("## The faults")
print()
print("| fault | devices concerned | what the subscriber saw | back after |")
print("|---|---|---|---|")
victims = devices_of["srv1"]
n, kinds = errors_between(victims, marks["kill-server"], marks["after-restart"])
worst, never = resumed(victims, marks["restart-server"])
print("| kill -9 of srv1, started again by hand 5 s later | %d | %d devices with error events (%s); events of srv1 a second before / after: %.0f / %.0f | the last device's first event at most %.1f s after the restart began%s |" % (
    len(victims), n, ", ".join("%s %d" % kv for kv in sorted(kinds.items())) or "none",
    rate(int(marks["kill-server"]) - 20, int(marks["kill-server"]), "srv1"),
    rate(int(marks["after-restart"]) - 10, int(marks["after-restart"]), "srv1"),
    worst, "" if not never else "; %d never resumed" % never))

n, kinds = errors_between(victims, marks["kill-server-2"], marks["after-starter"])
worst, never = resumed(victims, marks["starter-start"])
with open(os.path.join(work, "starter-start")) as f:
    starter = f.read().strip()
with open(os.path.join(work, "starter-bound")) as f:
    starter += "; it listens on " + (f.read().strip() or "nothing found")
print("| kill -9 of srv1 again, started 5 s later by its host's Starter (`DevStart`) | %d | %d devices with error events (%s); %s | the last device's first event at most %.1f s after `DevStart`%s |" % (
    len(victims), n, ", ".join("%s %d" % kv for kv in sorted(kinds.items())) or "none", starter,
    worst, "" if not never else "; %d never resumed" % never))

others = [d for server, names in devices_of.items() for d in names]
n, kinds = errors_between(others, marks["stop-database"], marks["after-database"])
with open(os.path.join(work, "db-down-probe")) as f:
    probe = f.read().strip()
print("| the database (DataBaseds and MariaDB) stopped for 30 s, then started again | %d | events a second before / while stopped / after: %.0f / %.0f / %.0f; %d devices with error events (%s); %s | nothing to come back: the events went on |" % (
    total, rate(int(marks["stop-database"]) - 20, int(marks["stop-database"])),
    rate(int(marks["stop-database"]) + 2, int(marks["start-database"])),
    rate(int(marks["start-database"]) + 5, int(marks["after-database"])),
    n, ", ".join("%s %d" % kv for kv in sorted(kinds.items())) or "none", probe))

victims = devices_of["srv%d" % cut_host]
n, kinds = errors_between(victims, marks["cut-host"], marks["after-cut"])
worst, never = resumed(victims, marks["restore-host"])
print("| host of srv%d cut off for 30 s (nftables drops everything but loopback) | %d | %d devices with error events (%s); events of srv%d a second while cut: %.0f | the last device's first event at most %.1f s after the link came back%s |" % (
    cut_host, len(victims), n, ", ".join("%s %d" % kv for kv in sorted(kinds.items())) or "none",
    cut_host, rate(int(marks["cut-host"]) + 2, int(marks["restore-host"]), "srv%d" % cut_host),
    worst, "" if not never else "; %d never resumed" % never))
print()
print("Error events by reason over the whole run: %s." % (
    ", ".join("%s %d" % kv for kv in sorted(reasons.items())) or "none"))
