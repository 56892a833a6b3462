#!/usr/bin/python3
"""Registers the facility's servers and devices in the Tango database named by TANGO_HOST.

Usage: register.py DEVICES_FILE POLL_PERIOD_MS SERVER_DIR STARTER_LOGS
DEVICES_FILE: one line per device, "server device address" (the server's instance name, the
device name, the supply's address). Each server is OrvexSupply/INSTANCE on the host kf-INSTANCE,
where a Starter (tango/admin/kf-INSTANCE) finds its executable in SERVER_DIR ("{server}" in it
stands for the instance name) and writes the servers' output into STARTER_LOGS; every earlier registration of that server is replaced. Event thresholds are stored as attribute properties,
as a facility would set them: every change of Current by 0.1 mA or more is an event.
"""
import sys
import time

import tango

devices_file, poll_ms, server_dir, starter_logs = sys.argv[1:5]
servers = {}
with open(devices_file) as f:
    for line in f:
        if line.strip():
            server, name, address = line.split()
            servers.setdefault(server, []).append((name, address))

started = time.time()
db = tango.Database()
for server, devices in servers.items():
    full = "OrvexSupply/" + server
    try:
        db.delete_server(full)
    except tango.DevFailed:
        pass
    infos = []
    for name, _ in devices:
        info = tango.DbDevInfo()
        info.name = name
        info._class = "OrvexSupply"
        info.server = full
        infos.append(info)
    db.add_server(full, infos)
    for name, address in devices:
        # A reply wait of 200 ms: one host's simulator answers for every supply of the run, on a
        # machine that also runs the servers, the database and the subscribers.
        db.put_device_property(name, {"Address": [address], "PollPeriodMs": [poll_ms], "TimeoutMs": ["200"]})
        db.put_device_attribute_property(name, {"Current": {"abs_change": ["0.0001"]}})
    host = "kf-" + server
    # Level 0: the Starter knows the server and starts it when asked, not at its own start (the run
    # starts every server by hand first).
    info = tango.DbServerInfo()
    info.name, info.host, info.mode, info.level = full, host, 1, 0
    db.put_server_info(info)
    starter = tango.DbDevInfo()
    starter.name = "tango/admin/" + host
    starter._class = "Starter"
    starter.server = "Starter/" + host
    db.add_server(starter.server, [starter])
    db.put_device_property(starter.name, {"StartDsPath": [server_dir.replace("{server}", server)], "LogFileHome": [starter_logs],
                                          "StartServersAtStartup": ["false"]})
print("register: %d devices of %d servers in %.1f s" % (sum(len(d) for d in servers.values()), len(servers),
                                                       time.time() - started), flush=True)
