#!/usr/bin/python3
"""Brings every device of the facility run to a steady operating point: waits until each
device is served (State other than INIT and UNKNOWN), then sets its current at once and
switches its output on, so that its readback moves with the simulated noise and pushes events.

Usage: prepare.py DEVICES_FILE TIMEOUT_S
Prints how many devices were ready, and the time it took; exits 1 when some were not.
"""
import sys
import time

import tango

devices_file, timeout_s = sys.argv[1], float(sys.argv[2])
names = []
with open(devices_file) as f:
    for line in f:
        if line.strip():
            names.append(line.split()[1])

started = time.time()
proxies = {name: tango.DeviceProxy(name) for name in names}
waiting = set(names)
while waiting and time.time() - started < timeout_s:
    for name in sorted(waiting):
        try:
            if proxies[name].state() not in (tango.DevState.INIT, tango.DevState.UNKNOWN):
                waiting.discard(name)
        except tango.DevFailed:
            pass
    if waiting:
        time.sleep(0.5)
served = time.time()

# A command the supply did not answer in time is asked again, as an operator would, up to three
# times in all.
failed = []
retried = 0
for index, name in enumerate(names):
    if name in waiting:
        continue
    proxy = proxies[name]
    for attempt in range(3):
        try:
            proxy.write_attribute("RampEnabled", False)
            proxy.write_attribute("Current", 1.0 + (index % 10) * 0.25)
            proxy.command_inout("On")
            break
        except tango.DevFailed as e:
            if attempt == 2:
                failed.append((name, e.args[0].reason))
            else:
                retried += 1
                time.sleep(0.2)
print("prepare: %d of %d devices served in %.1f s; %d switched on (%d commands asked again), %d failed%s" % (
    len(names) - len(waiting), len(names), served - started, len(names) - len(waiting) - len(failed), retried,
    len(failed), "" if not failed else " (first: %s %s)" % failed[0]), flush=True)
sys.exit(0 if not waiting and not failed else 1)
