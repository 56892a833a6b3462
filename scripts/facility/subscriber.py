#!/usr/bin/python3
"""An archiver-like client of the facility run: subscribes to the change events of
`Current` and `State` of every device it is given, counts what arrives, and writes a
summary as JSON when it is told to stop (SIGTERM or SIGINT).

Usage: subscriber.py DEVICES_FILE SUMMARY_JSON
DEVICES_FILE: one line per device, "server device" (the server's instance name and the
device name). TANGO_HOST names the database.

Per device it keeps the count of good events, the time of each good event's arrival
bucketed per second and server, and every error event (time, reason). Latency is the
arrival time against the event's own time stamp (the time of the supply's reply); both
clocks are this machine's.
"""
import json
import os
import signal
import sys
import threading
import time

import tango

devices_file, summary_path = sys.argv[1], sys.argv[2]
devices = []
with open(devices_file) as f:
    for line in f:
        if line.strip():
            server, name = line.split()
            devices.append((server, name))

lock = threading.Lock()
good = {name: 0 for _, name in devices}
server_of = {name: server for server, name in devices}
per_second = {}  # (second, server) -> good events
errors = []  # (time, device, attribute, reason)
latencies_ms = []  # (arrival second, ms), sampled: every event's would take too much memory at 20 k/s
sample_every = 10
seen = {"events": 0}
arrivals = {}  # device -> the seconds (epoch) in which it had good events


def callback(event):
    now = time.time()
    name = event.device.dev_name() if event.device is not None else "?"
    attribute = event.attr_name.rsplit("/", 1)[-1].split("#")[0] if event.attr_name else "?"
    with lock:
        if event.err:
            reason = event.errors[0].reason if event.errors else "unknown"
            errors.append((now, name, attribute, reason))
            return
        good[name] = good.get(name, 0) + 1
        key = (int(now), server_of.get(name, "?"))
        per_second[key] = per_second.get(key, 0) + 1
        seen["events"] += 1
        if seen["events"] % sample_every == 0 and event.attr_value is not None:
            latencies_ms.append((int(now), (now - event.attr_value.time.totime()) * 1000.0))
        last = arrivals.setdefault(name, [])
        # The seconds in which a device had events: enough to tell when it resumed after a fault.
        stamp = int(now)
        if not last or last[-1] != stamp:
            last.append(stamp)


stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())

started = time.time()
proxies = []
subscribe_failures = []
for server, name in devices:
    try:
        proxy = tango.DeviceProxy(name)
        for attribute in ("Current", "State"):
            proxy.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, callback, stateless=True)
        proxies.append(proxy)
    except tango.DevFailed as e:
        subscribe_failures.append((name, e.args[0].reason))
subscribed = time.time()
print("subscriber: %d devices subscribed in %.2f s" % (len(proxies), subscribed - started), flush=True)

while not stop.wait(0.5):
    pass

ended = time.time()
with lock:
    summary = {
        "devices": len(devices),
        "subscribed": len(proxies),
        "subscribe_failures": subscribe_failures,
        "subscribe_seconds": subscribed - started,
        "started": started,
        "subscribed_at": subscribed,
        "ended": ended,
        "good_events": seen["events"],
        "good_per_device": good,
        "errors": errors,
        "latency_ms_sampled": latencies_ms,
        "per_second": [[s, server, n] for (s, server), n in sorted(per_second.items())],
        "arrivals": arrivals,
    }
with open(summary_path + ".part", "w") as f:
    json.dump(summary, f)
os.replace(summary_path + ".part", summary_path)
print("subscriber: %d good events, %d error events" % (seen["events"], len(errors)), flush=True)
