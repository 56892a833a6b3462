#!/usr/bin/python3
"""The OrvexSupply device server against simulated supplies on loopback.

Every server and simulator here listens on a 127.x.y.z address; the client
names devices without a database ("#dbase=no"), so nothing looks for one.
What the supplies received is read from the simulators' wire records.

Usage: test_orvex_supply.py --server PATH/OrvexSupply --sim PATH/kestrane-sim [unittest options]
"""

import argparse
import ctypes
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# No database, and none looked up in a per-user file either.
os.environ.pop("TANGO_HOST", None)
os.environ["HOME"] = tempfile.mkdtemp(prefix="orvex-home-")

import tango  # noqa: E402  (after the environment is set)

_LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def ends_with_the_test():
    """In a child before it runs: it gets SIGTERM when the test process ends, even by a crash."""
    _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

SERVER = None
SIM = None
WAIT_S = 30.0  # generous: never reached on a loaded machine
POLLS = {"TEST", "MST", "MRI", "MRV", "MRP", "MRT", "MRTS", "MVER", "MRSR"}


def wait_for(what, predicate, timeout=WAIT_S):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
        except tango.DevFailed as e:
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def polled(server, name):
    """A client of one of the server's devices, once the device has read its supply (OFF)."""
    d = server.proxy(name)
    d.set_timeout_millis(10000)
    wait_for(f"{name} polled", lambda: d.state() == tango.DevState.OFF)
    return d


def stop_all(server, *sims):
    """Ends a test class's server and simulators; a server that did not end cleanly fails the class."""
    rc = server.stop()
    for sim in sims:
        sim.stop()
    if rc != 0:
        raise AssertionError(f"the server ended with {rc}:\n{server.output()[-3000:]}")


class Sim:
    """One kestrane-sim process, driven through its control console."""

    def __init__(self, address, *options):
        self.address = address
        self.options = list(options)
        self.proc = None
        self.counter = 0
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            [SIM, "--address", self.address, "--no-module", "--noise", "0", "--seed", "1", *self.options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1,
            preexec_fn=ends_with_the_test)
        banner = self.proc.stdout.readline()
        if "supply on" not in banner:
            raise AssertionError(f"simulator on {self.address} did not start: {banner!r}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=WAIT_S)
        if self.proc:
            self.proc.stdin.close()
            self.proc.stdout.close()
        self.proc = None

    def control(self, command):
        """The output lines of one control command."""
        self.counter += 1
        marker = f"end-of-output-{self.counter}"
        self.proc.stdin.write(f"{command}\n{marker}\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError(f"simulator on {self.address} ended")
            if marker in line:
                return lines
            lines.append(line.rstrip("\n"))

    def lines(self):
        """The supply lines received since the last clearwire, in order."""
        out = []
        for line in self.control("wire 1000000"):
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].split("#")[0] in ("tcp", "udp"):
                out.append(parts[2])
        return out

    def commands(self):
        """The lines received that the poll does not send."""
        return [line for line in self.lines() if line not in POLLS]

    def count(self, word):
        return sum(1 for line in self.lines() if line == word)


class Server:
    """One OrvexSupply process with a file database of its own."""

    def __init__(self, port, devices, instance="test", verbose=None, nodb_devices=None, db_path=None, db_lines=()):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="orvex-server-")
        self.log_path = os.path.join(self.dir, "server.log")
        args = [SERVER, instance]
        if nodb_devices:
            args += ["-nodb", "-dlist", ",".join(nodb_devices)]
        elif db_path:
            # A database the server has used before, with what it wrote there.
            self.db_path = db_path
            args.append(f"-file={self.db_path}")
        else:
            self.db_path = os.path.join(self.dir, "devices.db")
            with open(self.db_path, "w") as db:
                names = ", ".join(f'"{name}"' for name in devices)
                db.write(f"OrvexSupply/{instance}/DEVICE/OrvexSupply: {names}\n")
                for name, properties in devices.items():
                    for key, value in properties.items():
                        db.write(f"{name}->{key}: {value}\n")
                for line in db_lines:
                    db.write(line + "\n")
            args.append(f"-file={self.db_path}")
        args += ["-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"]
        if verbose:
            args.append(f"-v{verbose}")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=ends_with_the_test)
        wait_for("the server's ready line", lambda: self.proc.poll() is None and "Ready to accept request" in self.output())

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def proxy(self, name):
        return tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=WAIT_S)
        self.log.close()
        return self.proc.returncode

    def listening(self):
        """The (address, port) of every TCP socket the server listens on."""
        inodes = set()
        fd_dir = f"/proc/{self.proc.pid}/fd"
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        found = []
        for table, width in (("tcp", 8), ("tcp6", 32)):
            with open(f"/proc/{self.proc.pid}/net/{table}") as f:
                next(f)
                for row in f:
                    fields = row.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state != "0A" or inode not in inodes:
                        continue
                    address, port = local.split(":")
                    if width == 8:
                        raw = bytes.fromhex(address)[::-1]
                        text = ".".join(str(b) for b in raw)
                    else:
                        text = address  # an IPv6 listener: never expected
                    found.append((text, int(port, 16)))
        return found


class EventWatch:
    """The change events of some attributes of one device, seen by a client process of its own.

    Without a database the Tango 9.3.4 client library subscribes to the
    server's heartbeat under another name than the server publishes it (without
    "#dbase=no"): some 10 s after subscribing it reports API_EventTimeout,
    delivers nothing more, and may crash when it tries to reconnect. So each
    watch is a short-lived process, and this one never subscribes itself.
    """

    LIFE_S = 8

    def __init__(self, server, device, *attributes):
        url = f"tango://127.0.0.1:{server.port}/{device}#dbase=no"
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--watch", url, *attributes],
                                     stdout=subprocess.PIPE, text=True, bufsize=1, preexec_fn=ends_with_the_test)
        self.events = []
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(WAIT_S):
            raise AssertionError(f"the event watch on {device} did not subscribe")

    def _read(self):
        for line in self.proc.stdout:
            item = json.loads(line)
            if item.get("ready"):
                self.ready.set()
                continue
            with self.lock:
                self.events.append(item)

    def seen(self, attribute):
        """(value, quality) of each event of the attribute so far; the first is its value at subscription.

        "Current" names its change events, "Current@archive" its archive events."""
        name, _, kind = attribute.partition("@")
        with self.lock:
            return [(e.get("value"), e.get("quality", e.get("error"))) for e in self.events
                    if e["attr"] == name.lower() and e.get("kind") == (kind or "change") and "refused" not in e]

    def refused(self):
        """(attribute, kind, reason) of each subscription the server refused."""
        with self.lock:
            return [(e["attr"], e["kind"], e["refused"]) for e in self.events if "refused" in e]

    def wait_for(self, what, attribute, predicate):
        try:
            return wait_for(what, lambda: predicate(self.seen(attribute)), timeout=self.LIFE_S + 2)
        except AssertionError as e:
            raise AssertionError(f"{e}; events of {attribute}: {self.seen(attribute)}") from None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def watch(url, attributes):
    """The watch process: one JSON line per event, for EventWatch.LIFE_S seconds."""
    proxy = tango.DeviceProxy(url)
    lock = threading.Lock()

    def emit(item):
        with lock:
            sys.stdout.write(json.dumps(item) + "\n")
            sys.stdout.flush()

    def callback(ev):
        name = ev.attr_name.split("/")[-1].split("#")[0].lower()
        kind = str(ev.event).lower()
        if ev.err:
            emit({"attr": name, "kind": kind, "error": ev.errors[0].reason})
            return
        value = ev.attr_value.value
        if name == "state":
            value = str(value)
        elif isinstance(value, (tuple, list)):
            value = list(value)
        emit({"attr": name, "kind": kind, "value": value, "quality": str(ev.attr_value.quality)})

    for attribute in attributes:
        name, _, kind = attribute.partition("@")
        event = tango.EventType.ARCHIVE_EVENT if kind == "archive" else tango.EventType.CHANGE_EVENT
        try:
            proxy.subscribe_event(name, event, callback)
        except tango.DevFailed as e:
            emit({"attr": name.lower(), "kind": kind or "change", "refused": e.args[0].reason})
    emit({"ready": True})
    time.sleep(EventWatch.LIFE_S)
    os._exit(0)  # without the library's exit path, which may crash after the subscriptions


def storm(url, seconds):
    """The storm process: writes RampEnabled back and forth for some seconds, then one JSON line."""
    proxy = tango.DeviceProxy(url)
    proxy.set_timeout_millis(10000)
    value, writes, end = False, 0, time.monotonic() + float(seconds)
    try:
        while time.monotonic() < end:
            proxy.write_attribute("RampEnabled", not value)
            value = not value
            writes += 1
    except tango.DevFailed as e:
        print(json.dumps({"writes": writes, "last": value, "failed": e.args[0].reason}), flush=True)
        os._exit(0)
    print(json.dumps({"writes": writes, "last": value}), flush=True)
    os._exit(0)


class Storm:
    """A client process of its own that writes the memorized RampEnabled of one device as fast as it can."""

    def __init__(self, server, device, seconds):
        url = f"tango://127.0.0.1:{server.port}/{device}#dbase=no"
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--storm", url, str(seconds)],
                                     stdout=subprocess.PIPE, text=True, preexec_fn=ends_with_the_test)

    def result(self):
        out, _ = self.proc.communicate(timeout=WAIT_S + 30)
        return json.loads(out.strip().splitlines()[-1])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()


def failure_of(call):
    """The first DevError of a call that must fail."""
    try:
        call()
    except tango.DevFailed as e:
        return e.args[0]
    raise AssertionError("the call did not fail")


class ThreeSupplies(unittest.TestCase):
    """One server, three devices, three simulators."""

    PORT = 28601

    @classmethod
    def setUpClass(cls):
        cls.sims = [
            Sim("127.18.2.1", "--dc-link", "46", "--ambient", "21", "--model", "PSU-A"),
            Sim("127.18.2.2", "--dc-link", "47", "--ambient", "22", "--model", "PSU-B"),
            Sim("127.18.2.3", "--dc-link", "48", "--ambient", "23", "--model", "PSU-C", "--password", "s3cret-pw"),
        ]
        devices = {}
        for i, sim in enumerate(cls.sims, 1):
            devices[f"test/orvex/{i}"] = {"Address": sim.address, "PollPeriodMs": 100, "CurrentMin": -8,
                                          "CurrentMax": 8}
        cls.server = Server(cls.PORT, devices)
        cls.devices = [cls.server.proxy(f"test/orvex/{i}") for i in (1, 2, 3)]
        for d in cls.devices:
            d.set_timeout_millis(10000)
        for d in cls.devices:
            wait_for(f"{d.name()} polled", lambda d=d: d.state() in (tango.DevState.OFF, tango.DevState.ON))

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, *cls.sims)

    def setUp(self):
        for sim in self.sims:
            if sim.proc is None:
                sim.start()
            sim.control("replies clear")
            sim.control("silent off")
        for d in self.devices:
            wait_for(f"{d.name()} up", lambda d=d: d.read_attribute("LinkUp").value)
            wait_for(f"{d.name()} polled", lambda d=d: d.state() in (
                tango.DevState.OFF, tango.DevState.ON, tango.DevState.FAULT))
            d.Off()
            d.Reset()
            wait_for(f"{d.name()} off", lambda d=d: d.state() == tango.DevState.OFF)
        for sim in self.sims:
            sim.control("clearwire")

    def test_readbacks_follow_each_simulator(self):
        for i, (d, sim) in enumerate(zip(self.devices, self.sims)):
            self.assertEqual(d.DcLinkVoltage, 46.0 + i)
            self.assertEqual(d.MosfetTemperature, 21.0 + i)
            self.assertEqual(d.ShuntTemperature, 21.0 + i)
            self.assertEqual(d.Model, "PSU-" + "ABC"[i])
            self.assertEqual(d.Firmware, "2.4.1")
            self.assertEqual(d.Transport, "tcp")
            self.assertEqual(d.StatusWord, 0)
            self.assertEqual(d.Faults, None)
            config = d.get_attribute_config("Current")
            # CurrentMin and CurrentMax are not copied into the attribute's configuration.
            self.assertEqual((config.unit, config.format, config.min_value, config.max_value),
                             ("A", "%9.4f", "Not specified", "Not specified"))
            self.assertEqual(d.get_attribute_config("MosfetTemperature").unit, "degC")
        # The output follows the set-point through the load: 0.5 ohm.
        d, sim = self.devices[0], self.sims[0]
        d.RampEnabled = False
        d.Current = 3.0
        d.On()
        wait_for("3 A", lambda: abs(d.Current - 3.0) < 1e-3)
        wait_for("1.5 V", lambda: abs(d.Voltage - 1.5) < 1e-2)
        self.assertEqual(d.read_attribute("Current").w_value, 3.0)
        self.assertEqual(d.state(), tango.DevState.ON)
        self.assertEqual(sim.commands()[-2:], ["MWI:3.0000000000", "MON"])
        # The other two saw none of it.
        for other in self.sims[1:]:
            self.assertFalse([c for c in other.commands() if c.startswith(("MWI", "MRM", "MON"))])

    def test_on_off_reset_on_the_wire(self):
        d, sim = self.devices[1], self.sims[1]
        d.On()
        wait_for("ON", lambda: d.state() == tango.DevState.ON)
        self.assertIn("The output is on.", d.status())
        d.Off()
        wait_for("OFF", lambda: d.state() == tango.DevState.OFF)
        d.Reset()
        self.assertEqual(sim.commands(), ["MON", "MOFF", "MRESET"])

    def test_setpoint_at_once_and_as_a_ramp(self):
        d, sim = self.devices[0], self.sims[0]
        d.SlewRate = 5
        self.assertEqual(d.SlewRate, 5.0)
        d.RampEnabled = False
        d.Current = 1.0
        d.On()
        wait_for("1 A", lambda: abs(d.Current - 1.0) < 1e-3)
        self.assertEqual(d.state(), tango.DevState.ON)
        d.RampEnabled = True
        watch = EventWatch(self.server, d.dev_name(), "State")
        self.addCleanup(watch.close)
        d.Current = 4.0
        # Moving from the write on, until the readback has arrived.
        self.assertEqual(d.state(), tango.DevState.MOVING)
        self.assertEqual(d.read_attribute("Current").quality, tango.AttrQuality.ATTR_CHANGING)
        self.assertIn("Ramping to 4.0000 A", d.status())
        wait_for("ON at 4 A", lambda: d.state() == tango.DevState.ON)
        self.assertLessEqual(abs(d.Current - 4.0), 0.05)
        self.assertEqual(sim.commands(), ["MWSR:5.0", "MWI:1.0000000000", "MON", "MRM:4.0000000000"])
        # Events: ON at subscription, MOVING, ON again.
        watch.wait_for("the ON event after MOVING", "State",
                       lambda seen: [v for v, _ in seen][-2:] == ["MOVING", "ON"])
        self.assertEqual([v for v, _ in watch.seen("State")], ["ON", "MOVING", "ON"])
        # A stopped ramp is no longer moving.
        d.Current = -4.0
        self.assertEqual(d.state(), tango.DevState.MOVING)
        d.StopRamp()
        wait_for("ramp stopped", lambda: d.state() == tango.DevState.ON)
        self.assertEqual(sim.commands()[-2:], ["MRM:-4.0000000000", "MRM:STOP"])

    def test_tripped_fault_gives_fault_with_its_text_and_events(self):
        d, sim = self.devices[0], self.sims[0]
        d.On()
        wait_for("ON", lambda: d.state() == tango.DevState.ON)
        watch = EventWatch(self.server, d.dev_name(), "State", "Faults")
        self.addCleanup(watch.close)
        sim.control("trip overcurrent")
        wait_for("FAULT", lambda: d.state() == tango.DevState.FAULT)
        self.assertIn("Faults, highest first: Over Current", d.status())
        self.assertEqual(d.Faults, ("Over Current",))
        self.assertEqual(d.StatusWord, 0x40)
        watch.wait_for("the FAULT event", "State", lambda seen: ("FAULT", "ATTR_VALID") in seen)
        watch.wait_for("the Faults event", "Faults", lambda seen: (["Over Current"], "ATTR_VALID") in seen)
        self.assertEqual(watch.seen("State")[0], ("ON", "ATTR_VALID"))
        # Switching on is refused in FAULT by the device itself, naming the state; nothing is sent.
        sim.control("clearwire")
        error = failure_of(d.On)
        self.assertEqual(error.reason, "API_CommandNotAllowed")
        self.assertIn("FAULT", error.desc)
        self.assertNotIn("MON", sim.commands())
        d.Reset()
        wait_for("OFF after the reset", lambda: d.state() == tango.DevState.OFF)
        self.assertEqual(d.Faults, None)

    def test_dropped_link_is_invalid_then_reconnects_on_its_own(self):
        d, sim = self.devices[1], self.sims[1]
        self.assertEqual(d.read_attribute("Current").quality, tango.AttrQuality.ATTR_VALID)
        watch = EventWatch(self.server, d.dev_name(), "State", "Current")
        self.addCleanup(watch.close)
        sim.stop()
        wait_for("UNKNOWN", lambda: d.state() == tango.DevState.UNKNOWN)
        for name in ("Current", "Voltage", "DcLinkVoltage", "MosfetTemperature", "ShuntTemperature", "SlewRate",
                     "StatusWord", "Faults", "Model", "Firmware"):
            self.assertEqual(d.read_attribute(name).quality, tango.AttrQuality.ATTR_INVALID, name)
        for name, value in (("LinkUp", False), ("Transport", "none"), ("RampEnabled", d.RampEnabled)):
            attr = d.read_attribute(name)
            self.assertEqual((attr.value, attr.quality), (value, tango.AttrQuality.ATTR_VALID), name)
        status = d.status()
        self.assertIn("is down since", status)
        self.assertIn("127.18.2.2:10001", status)
        watch.wait_for("the INVALID event", "Current", lambda seen: any(q == "ATTR_INVALID" for _, q in seen))
        watch.wait_for("the UNKNOWN event", "State", lambda seen: ("UNKNOWN", "ATTR_VALID") in seen)
        self.assertEqual(watch.seen("Current")[0][1], "ATTR_VALID")
        wait_for("an attempt failed", lambda: "Next connection attempt in" in d.status())
        error = failure_of(d.On)
        self.assertEqual(error.reason, "OrvexSupply_LinkDown")
        self.assertIn("nothing was sent", error.desc)
        # Back on its own, without a client asking.
        sim.start()
        wait_for("OFF again", lambda: d.state() == tango.DevState.OFF, timeout=60)
        wait_for("the current valid again",
                 lambda: d.read_attribute("Current").quality == tango.AttrQuality.ATTR_VALID)
        self.assertIn("Connected to the supply at 127.18.2.2:10001 over TCP", d.status())
        self.assertEqual(sim.lines()[0], "TEST")
        self.assertNotIn("MON", sim.lines())

    def test_silent_supply_leaves_the_others_at_full_cadence(self):
        quiet, others = self.sims[0], self.sims[1:]

        def cadence(window_s):
            for sim in others:
                sim.control("clearwire")
            time.sleep(window_s)
            return [sim.count("MRI") for sim in others]

        before = cadence(3.0)
        quiet.control("silent on")
        wait_for("the silent supply's readbacks invalid",
                 lambda: self.devices[0].read_attribute("Current").quality == tango.AttrQuality.ATTR_INVALID)
        during = cadence(3.0)
        for b, w in zip(before, during):
            # Each cycle reads the current once; a shared thread would fall to a few per window.
            self.assertGreater(b, 0)
            self.assertGreaterEqual(w, b // 2, (before, during))
        wait_for("the silent supply down", lambda: self.devices[0].state() == tango.DevState.UNKNOWN)
        self.assertIn("stopped answering", self.devices[0].status())
        for d in self.devices[1:]:
            self.assertEqual(d.read_attribute("Current").quality, tango.AttrQuality.ATTR_VALID)
        quiet.control("silent off")
        wait_for("the silent supply back", lambda: self.devices[0].state() == tango.DevState.OFF, timeout=60)

    def test_out_of_range_and_bad_input_send_nothing(self):
        d, sim = self.devices[2], self.sims[2]
        d.RampEnabled = False
        for value in (8.5, -9.0, 100.0):
            error = failure_of(lambda: d.write_attribute("Current", value))
            self.assertEqual(error.reason, "API_WAttrOutsideLimit")
        for value in (2.5, 101, -1):
            failure_of(lambda: d.write_attribute("SlewRate", value))
        error = failure_of(lambda: d.WriteParameters(["13 0.5"]))
        self.assertEqual(error.reason, "OrvexSupply_BadArgument")
        self.assertIn("no colon", error.desc)
        error = failure_of(lambda: d.WriteParameters(["13:1", "13:2"]))
        self.assertIn("second time", error.desc)
        error = failure_of(lambda: d.WriteParameters(["31:1"]))
        self.assertIn("cell number", error.desc)
        # Two poll cycles later nothing but polls has reached the supply.
        wait_for("two cycles", lambda: sim.count("MST") >= 2)
        self.assertEqual(sim.commands(), [])
        # The limits themselves are accepted.
        d.Current = 8.0
        self.assertEqual(sim.commands(), ["MWI:8.0000000000"])

    def test_wrong_password_refused_and_closed_cells_skipped(self):
        d, sim = self.devices[2], self.sims[2]
        error = failure_of(lambda: d.Unlock("not-the-pw"))
        self.assertEqual(error.reason, "OrvexSupply_Refused")
        self.assertNotIn("not-the-pw", error.desc)
        self.assertFalse(d.FullAccess)
        d.WriteParameters(["0:5", "13:0.25"])
        wait_for("the write run", lambda: d.state() == tango.DevState.OFF and d.ParameterReport
                 and d.ParameterReport[0].startswith("write"))
        report = d.ParameterReport
        self.assertIn("0: skipped: closed without the access password", report)
        self.assertTrue(report[0].startswith("write incomplete: 1 of 2"), report)
        written = [c for c in sim.commands() if c.startswith("MWG")]
        self.assertEqual(written, ["MWG:13:0.25"])
        # The right one opens every cell; Lock closes them again.
        d.Unlock("s3cret-pw")
        self.assertTrue(d.FullAccess)
        self.assertIn("accepted the password", d.status())
        d.Lock()
        self.assertFalse(d.FullAccess)
        self.assertNotIn("s3cret-pw", d.status())

    def test_parameters_read_and_written_round_trip(self):
        d, sim = self.devices[2], self.sims[2]
        for row in range(31):
            sim.control(f"cell {row} v{row}.{row}")
        watch = EventWatch(self.server, d.dev_name(), "ParameterReport", "State")
        self.addCleanup(watch.close)
        d.ReadParameters()
        self.assertEqual(d.state(), tango.DevState.RUNNING)
        self.assertIn("Reading the parameter memory", d.status())
        # A run takes longer than a client's time-out; the command came back at once.
        wait_for("the read run", lambda: d.state() == tango.DevState.OFF)
        self.assertEqual(d.Parameters, tuple(f"{row}:v{row}.{row}" for row in range(31)))
        self.assertEqual(d.ParameterReport, ("read complete: 31 of 31 cells read",))
        watch.wait_for("the report event", "ParameterReport",
                       lambda seen: (["read complete: 31 of 31 cells read"], "ATTR_VALID") in seen)
        watch.wait_for("RUNNING, then OFF", "State", lambda seen: [v for v, _ in seen][-2:] == ["RUNNING", "OFF"])
        self.assertEqual([c for c in sim.commands() if c.startswith("MRG")], [f"MRG:{row}" for row in range(31)])

        d.WriteParameters(["14:1.25", "13:0.75", "27:PSU-3 bay 2"])
        wait_for("the write run", lambda: d.state() == tango.DevState.OFF and d.ParameterReport[0].startswith("write"))
        self.assertEqual(d.ParameterReport, ("write complete: 3 of 3 cells written and read back equal, "
                                             "0 skipped, 0 differ, 0 failed",))
        d.ReadParameters()
        wait_for("the second read run", lambda: d.state() == tango.DevState.OFF)
        lines = d.Parameters
        for line in ("13:0.75", "14:1.25", "27:PSU-3 bay 2", "0:v0.0"):
            self.assertIn(line, lines)
        writes = [c for c in sim.commands() if c.startswith("MWG")]
        self.assertEqual(writes, ["MWG:13:0.75", "MWG:14:1.25", "MWG:27:PSU-3 bay 2"])

    def test_parameter_write_refused_while_the_output_is_on(self):
        d, sim = self.devices[1], self.sims[1]
        d.On()
        wait_for("ON", lambda: d.state() == tango.DevState.ON)
        error = failure_of(lambda: d.WriteParameters(["13:1"]))
        self.assertEqual(error.reason, "OrvexSupply_BadArgument")
        self.assertIn("output is on", error.desc)
        self.assertFalse([c for c in sim.commands() if c.startswith("MWG")])

    def test_init_restarts_the_link(self):
        d, sim = self.devices[1], self.sims[1]
        d.Init()
        wait_for("OFF after Init", lambda: d.state() == tango.DevState.OFF)
        wait_for("the current valid", lambda: d.read_attribute("Current").quality == tango.AttrQuality.ATTR_VALID)
        # A new link: probed and identified again. The old link may still have
        # polled between the wire's clearing and Init, so the probe is looked
        # for after those lines, not at the start.
        lines = sim.lines()
        self.assertIn("TEST", lines)
        probe = lines.index("TEST")
        self.assertEqual(lines[probe:probe + 2], ["TEST", "MVER"], lines)
        d.On()
        wait_for("ON", lambda: d.state() == tango.DevState.ON)

    def test_ports_listen_on_loopback_only(self):
        # The event socket opens with the first subscription.
        watch = EventWatch(self.server, self.devices[0].dev_name(), "Current")
        self.addCleanup(watch.close)
        admin = self.server.proxy("dserver/OrvexSupply/test")
        info = admin.command_inout("ZmqEventSubscriptionChange", ["info"])[1]
        zmq_ports = [int(text.rsplit(":", 1)[1]) for text in info if "tcp://" in text]
        self.assertEqual(len(zmq_ports), 2, info)
        listening = self.server.listening()
        ports = {port for _, port in listening}
        self.assertIn(self.PORT, ports)
        for port in zmq_ports:
            self.assertIn(port, ports)
        for address, port in listening:
            self.assertEqual(address, "127.0.0.1", listening)


class Cycling(unittest.TestCase):
    """The standardisation run of the device: Cycle, Abort, State, Status and the run's attributes."""

    PORT = 28631
    RUN = ["upper=3", "lower=-3", "cycles=2", "hold=0.2", "final=1", "slew=40"]

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("127.18.5.1")
        cls.preset = Sim("127.18.5.2")
        cls.server = Server(cls.PORT, {
            "test/cycling/1": {"Address": cls.sim.address, "CurrentMin": -8, "CurrentMax": 8},
            "test/cycling/2": {"Address": cls.preset.address, "CycleUpper": 2.5, "CycleLower": -2.5,
                               "CycleCycles": 1, "CycleHold": 0.1, "CycleFinal": -0.5, "CycleApproach": "above",
                               "CycleSlewRate": 25},
        })
        cls.d = polled(cls.server, "test/cycling/1")
        cls.d2 = polled(cls.server, "test/cycling/2")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.sim, cls.preset)

    def setUp(self):
        for d, sim in ((self.d, self.sim), (self.d2, self.preset)):
            d.Abort()
            d.Reset()
            d.RampEnabled = True
            d.On()
            wait_for(f"{d.name()} on", lambda d=d: d.state() == tango.DevState.ON)
            sim.control("clearwire")

    def settings_sent(self, sim):
        return [c for c in sim.commands() if c.startswith(("MRM", "MWSR", "MWI", "MOFF"))]

    def holding_at_the_upper(self):
        wait_for("holding 3 A", lambda: "holding 3.0000 A" in self.d.status() and abs(self.d.Current - 3.0) < 1e-3)

    def test_cycle_is_moving_until_the_set_point_is_reached(self):
        self.d.Cycle(self.RUN)
        # The command came back once the run had begun.
        self.assertEqual(self.d.state(), tango.DevState.MOVING)
        self.assertEqual(self.d.CycleEnding, "running")
        wait_for("the run's step in the status", lambda: "Cycling, " in self.d.status() and "leg " in self.d.status())
        wait_for("ON at the end", lambda: self.d.state() == tango.DevState.ON)
        self.assertEqual(self.d.CycleEnding, "reached")
        self.assertTrue(self.d.CycleReport.startswith("the set-point 1.0000 A was reached from below"),
                        self.d.CycleReport)
        self.assertIn("The last cycling run, ended", self.d.status())
        self.assertEqual(self.settings_sent(self.sim),
                         ["MWSR:40.0", "MRM:3.0000000000", "MRM:-3.0000000000", "MRM:3.0000000000",
                          "MRM:-3.0000000000", "MRM:1.0000000000", "MWSR:10.0"])
        wait_for("the slew rate in force again", lambda: self.d.SlewRate == 10.0)

    def test_abort_stops_the_ramp_and_status_says_why(self):
        self.d.Cycle(["upper=3", "lower=-3", "cycles=2", "hold=30", "final=1", "slew=40"])
        self.holding_at_the_upper()
        self.sim.control("clearwire")
        self.d.Abort()
        # Abort came back with the ramp stopped and the slew rate restored.
        self.assertEqual(self.settings_sent(self.sim), ["MRM:STOP", "MWSR:10.0"])
        self.assertEqual(self.d.CycleEnding, "aborted")
        status = self.d.status()
        self.assertIn("The last cycling run stopped early", status)
        self.assertIn("aborted by Abort; the ramp was stopped at 3.000 A", status)
        self.assertEqual(self.d.state(), tango.DevState.ON)

    def test_a_set_point_ends_the_run_first(self):
        self.d.Cycle(["upper=3", "lower=-3", "cycles=2", "hold=30", "final=1", "slew=40"])
        self.holding_at_the_upper()
        self.sim.control("clearwire")
        self.d.Current = 0.5
        self.assertEqual(self.settings_sent(self.sim), ["MRM:STOP", "MWSR:10.0", "MRM:0.5000000000"])
        self.assertTrue(self.d.CycleReport.startswith("aborted by a set-point"), self.d.CycleReport)

    def test_fault_ends_the_run_with_its_reason(self):
        self.d.Cycle(["upper=3", "lower=-3", "cycles=2", "hold=30", "final=1", "slew=40"])
        self.holding_at_the_upper()
        self.sim.control("trip overcurrent")
        wait_for("FAULT", lambda: self.d.state() == tango.DevState.FAULT)
        wait_for("the run ended", lambda: self.d.CycleEnding == "fault")
        self.assertIn("the supply reports: Over Current", self.d.status())
        self.assertIn("MRM:STOP", self.settings_sent(self.sim))

    def test_defaults_from_the_properties(self):
        self.d2.Cycle([])
        wait_for("ON at the end", lambda: self.d2.state() == tango.DevState.ON and self.d2.CycleEnding != "running")
        self.assertEqual(self.d2.CycleEnding, "reached")
        self.assertEqual(self.settings_sent(self.preset),
                         ["MWSR:25.0", "MRM:-2.5000000000", "MRM:2.5000000000", "MRM:-0.5000000000", "MWSR:10.0"])
        # An argument goes over its property.
        self.preset.control("clearwire")
        self.d2.Cycle(["final=1"])
        wait_for("ON at the end", lambda: self.d2.state() == tango.DevState.ON and self.d2.CycleEnding != "running")
        self.assertEqual(self.settings_sent(self.preset)[-2], "MRM:1.0000000000")

    def test_refused_runs_send_nothing(self):
        for arguments, reason in (
                (["upper=9", "lower=-3", "cycles=1", "hold=0", "final=1"], "outside the operator limits"),
                (["upper=3", "lower=-3", "cycles=1", "hold=0", "final=1", "speed=4"], "is no parameter"),
                (["upper=3", "lower=-3", "cycles=1", "final=1"], "the parameter hold is neither given"),
                (["upper=3", "lower=-3", "cycles=1", "hold=0", "final=-3"], "from below")):
            error = failure_of(lambda: self.d.Cycle(arguments))
            self.assertEqual(error.reason, "OrvexSupply_BadArgument")
            self.assertIn(reason, error.desc)
            self.assertIn("nothing was sent", error.desc)
        self.assertEqual(self.settings_sent(self.sim), [])
        # A second run while one goes on.
        self.d.Cycle(["upper=3", "lower=-3", "cycles=2", "hold=30", "final=1", "slew=40"])
        self.holding_at_the_upper()
        error = failure_of(lambda: self.d.Cycle(self.RUN))
        self.assertIn("already goes on", error.desc)
        self.d.Abort()
        self.assertEqual(self.settings_sent(self.sim), ["MWSR:40.0", "MRM:3.0000000000", "MRM:STOP", "MWSR:10.0"])

    def test_same_side_same_field(self):
        fields = []
        for start, side in ((0.0, "below"), (-2.0, "below"), (0.0, "above")):
            self.d.Current = start
            wait_for("the start", lambda: self.d.state() == tango.DevState.ON and abs(self.d.Current - start) < 1e-3)
            self.d.Cycle(self.RUN + [f"approach={side}"])
            wait_for("the set-point", lambda: self.d.state() == tango.DevState.ON and self.d.CycleEnding != "running")
            self.assertEqual(self.d.CycleEnding, "reached")
            wait_for("the ramp's end", lambda: self.sim.control("field")[0].endswith("at 1.0000 A"))
            fields.append(float(self.sim.control("field")[0].split()[1]))
        self.assertAlmostEqual(fields[0], fields[1], places=6)
        self.assertGreater(abs(fields[0] - fields[2]), 0.01, fields)


class Configuration(unittest.TestCase):
    """Devices whose properties do not let them run."""

    def test_device_without_properties_is_fault_and_says_why(self):
        server = Server(28611, {}, nodb_devices=["test/orvex/none"])
        try:
            d = server.proxy("test/orvex/none")
            self.assertEqual(d.state(), tango.DevState.FAULT)
            self.assertIn("the device property Address is not set", d.status())
            error = failure_of(d.On)
            self.assertEqual(error.reason, "OrvexSupply_NotConfigured")
            self.assertEqual(d.read_attribute("Current").quality, tango.AttrQuality.ATTR_INVALID)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_bad_properties_are_named(self):
        cases = {
            "test/orvex/a": ({"Address": "127.18.3.1", "Port": "ten"}, "Port \"ten\" is not a whole number"),
            "test/orvex/b": ({"Address": "127.18.3.2", "Transport": "serial"}, "Transport \"serial\" is none of"),
            "test/orvex/c": ({"Address": "psu_7"}, "is not an IP address or a host name"),
            "test/orvex/d": ({"Address": "127.18.3.4", "TimeoutMs": 5000}, "reply time-out 5000 ms is outside"),
            "test/orvex/e": ({"Address": "127.18.3.5", "CurrentMin": 5, "CurrentMax": 1}, "do not make a range"),
        }
        server = Server(28612, {name: properties for name, (properties, _) in cases.items()})
        try:
            for name, (_, words) in cases.items():
                d = server.proxy(name)
                self.assertEqual(d.state(), tango.DevState.FAULT, name)
                self.assertIn(words, d.status(), name)
        finally:
            self.assertEqual(server.stop(), 0)


    def test_restart_keeps_the_ramp_choice_and_takes_new_limits(self):
        sim = Sim("127.18.3.10")
        try:
            server = Server(28613, {"test/orvex/kept": {"Address": sim.address, "CurrentMin": 0, "CurrentMax": 1}})
            try:
                d = server.proxy("test/orvex/kept")
                self.assertTrue(d.RampEnabled)  # the console's default
                d.RampEnabled = False
            finally:
                self.assertEqual(server.stop(), 0)
            # New limits entirely above the old ones.
            with open(server.db_path) as f:
                text = f.read()
            text = text.replace("kept->CurrentMin: 0", "kept->CurrentMin: 5").replace(
                "kept->CurrentMax: 1", "kept->CurrentMax: 7")
            with open(server.db_path, "w") as f:
                f.write(text)
            again = Server(28613, {}, db_path=server.db_path)
            try:
                d = again.proxy("test/orvex/kept")
                self.assertFalse(d.RampEnabled)
                config = d.get_attribute_config("Current")
                self.assertEqual((config.min_value, config.max_value), ("Not specified", "Not specified"))
                wait_for("polled", lambda: d.state() == tango.DevState.OFF)
                failure_of(lambda: d.write_attribute("Current", 1.0))
                d.Current = 5.5
                self.assertEqual([c for c in sim.commands() if c.startswith(("MWI", "MRM"))], ["MWI:5.5000000000"])
            finally:
                self.assertEqual(again.stop(), 0)
        finally:
            sim.stop()


NUMERIC_TYPES = (tango.CmdArgType.DevDouble, tango.CmdArgType.DevFloat, tango.CmdArgType.DevLong,
                 tango.CmdArgType.DevLong64, tango.CmdArgType.DevShort, tango.CmdArgType.DevULong,
                 tango.CmdArgType.DevUShort, tango.CmdArgType.DevUChar)
NONE = "Not specified"


class EventThresholds(unittest.TestCase):
    """Events go through the control system's own checking, with thresholds every numeric attribute starts with."""

    PORT = 28641

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("127.18.6.1")
        cls.server = Server(cls.PORT, {"test/events/1": {"Address": cls.sim.address, "PollPeriodMs": 100}})
        cls.d = polled(cls.server, "test/events/1")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.sim)

    def numeric_attributes(self):
        return [a.name for a in self.d.attribute_list_query()
                if a.data_type in NUMERIC_TYPES and a.name not in ("State", "Status")]

    def configured(self, name, change):
        """Sets some event properties of an attribute for this test; the old ones come back after it."""
        old = self.d.get_attribute_config(name)
        self.addCleanup(self.d.set_attribute_config, old)
        config = self.d.get_attribute_config(name)
        for key, value in change.items():
            group, field = key.split(".")
            setattr(getattr(config.events, group), field, value)
        self.d.set_attribute_config(config)

    def test_numeric_attributes_subscribe_with_the_defaults_alone(self):
        names = self.numeric_attributes()
        self.assertIn("Current", names)
        self.assertIn("StatusWord", names)
        for name in names:
            events = self.d.get_attribute_config(name).events
            self.assertTrue(events.ch_event.abs_change != NONE or events.ch_event.rel_change != NONE, name)
            self.assertTrue(NONE not in (events.arch_event.archive_abs_change, events.arch_event.archive_period)
                            or events.arch_event.archive_rel_change != NONE, name)
        watch = EventWatch(self.server, self.d.dev_name(), "State", *names, *[f"{n}@archive" for n in names])
        self.addCleanup(watch.close)
        self.assertEqual(watch.refused(), [])
        for name in names:
            for kind in ("", "@archive"):
                watch.wait_for(f"the first event of {name}{kind}", name + kind,
                               lambda seen: seen and seen[0][1] == "ATTR_VALID")

    def test_abs_change_holds_back_the_change_events_of_a_ramp(self):
        d = self.d
        d.RampEnabled = False
        d.Current = 0.0
        d.SlewRate = 2
        d.On()
        wait_for("ON at 0 A", lambda: d.state() == tango.DevState.ON and abs(d.Current) < 1e-3)
        self.addCleanup(d.Off)
        self.configured("Current", {"ch_event.abs_change": "1"})
        watch = EventWatch(self.server, d.dev_name(), "Current")
        self.addCleanup(watch.close)
        d.RampEnabled = True
        d.Current = 3.0
        wait_for("ON at 3 A", lambda: d.state() == tango.DevState.ON)
        watch.wait_for("the event at the end of the ramp", "Current",
                       lambda seen: seen[-1][1] == "ATTR_VALID" and abs(seen[-1][0] - 3.0) < 0.05)
        seen = watch.seen("Current")
        # A ramp of 3 A in 1.5 s, read some 15 times: a quality change or a step of 1 A sends an event, no
        # less (the library measures the steps from the first reading after the quality changed).
        changing = [v for v, q in seen if q == "ATTR_CHANGING"]
        self.assertTrue(changing, seen)
        self.assertLessEqual(len(changing), 5, seen)
        for earlier, later in zip(changing[1:], changing[2:]):
            self.assertGreaterEqual(abs(later - earlier), 1.0 - 1e-9, seen)

    def test_archive_period_sends_the_value_at_rest(self):
        d = self.d
        wait_for("OFF", lambda: d.state() == tango.DevState.OFF)
        self.configured("Voltage", {"arch_event.archive_abs_change": "1000", "arch_event.archive_period": "1000"})
        watch = EventWatch(self.server, d.dev_name(), "Voltage@archive")
        self.addCleanup(watch.close)
        time.sleep(4.5)
        seen = watch.seen("Voltage@archive")
        # The value does not move: the period alone sends it, once a second (at each poll, unchecked).
        self.assertGreaterEqual(len(seen), 1 + 3, seen)
        self.assertLessEqual(len(seen), 1 + 9, seen)
        self.assertEqual({v for v, _ in seen}, {seen[0][0]}, seen)


class CurrentLimits(unittest.TestCase):
    """CurrentMin/CurrentMax and the attribute's min_value/max_value: a write within both, a disagreement said."""

    PORT = 28651

    @classmethod
    def setUpClass(cls):
        cls.sims = [Sim("127.18.8.1"), Sim("127.18.8.2")]
        cls.server = Server(cls.PORT, {
            "test/limits/1": {"Address": cls.sims[0].address, "CurrentMin": -8, "CurrentMax": 8},
            "test/limits/2": {"Address": cls.sims[1].address},
        }, db_lines=[
            # A site where the attribute's configuration holds other limits than the properties.
            "test/limits/1/Current->min_value: -8",
            "test/limits/1/Current->max_value: 12",
            # Class properties: defaults for every device that does not set its own.
            "CLASS/OrvexSupply->CurrentMin: -6",
            "CLASS/OrvexSupply->CurrentMax: 6",
            "CLASS/OrvexSupply->PollPeriodMs: 100",
        ], verbose=2)
        cls.d1, cls.d2 = polled(cls.server, "test/limits/1"), polled(cls.server, "test/limits/2")
        for d in (cls.d1, cls.d2):
            d.RampEnabled = False

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, *cls.sims)

    def setUp(self):
        for sim in self.sims:
            sim.control("clearwire")

    def set_points_sent(self, sim):
        return [c for c in sim.commands() if c.startswith(("MWI", "MRM"))]

    def test_a_write_must_lie_within_both_and_the_disagreement_is_said(self):
        d, sim = self.d1, self.sims[0]
        # Init leaves the attribute's configuration as the site keeps it.
        d.Init()
        wait_for("OFF after Init", lambda: d.state() == tango.DevState.OFF)
        config = d.get_attribute_config("Current")
        self.assertEqual((config.min_value, config.max_value), ("-8", "12"))
        status = d.status()
        self.assertIn("The limits of Current disagree", status)
        self.assertIn("CurrentMin and CurrentMax give -8 to 8 A", status)
        self.assertIn("the attribute's min_value -8 A and max_value 12 A", status)
        self.assertIn("writes are held to -8 to 8 A", status)
        self.assertIn("The limits of Current disagree", self.server.output())
        for value in (11.0, 8.5):
            error = failure_of(lambda: d.write_attribute("Current", value))
            self.assertEqual(error.reason, "API_WAttrOutsideLimit")
        d.Current = 8.0
        self.assertEqual(self.set_points_sent(sim), ["MWI:8.0000000000"])
        # A max_value below CurrentMax holds too, and stays over an Init. Current is memorized, and
        # Tango refuses a max_value below the set value it keeps: bring that within first.
        d.Current = 4.0
        old = d.get_attribute_config("Current")
        self.addCleanup(d.set_attribute_config, old)
        config.max_value = "5"
        d.set_attribute_config(config)
        d.Init()
        wait_for("OFF after Init", lambda: d.state() == tango.DevState.OFF)
        self.assertEqual(d.get_attribute_config("Current").max_value, "5")
        self.assertIn("writes are held to -8 to 5 A", d.status())
        error = failure_of(lambda: d.write_attribute("Current", 6.0))
        self.assertEqual(error.reason, "API_WAttrOutsideLimit")
        d.Current = 5.0
        self.assertEqual(self.set_points_sent(sim), ["MWI:8.0000000000", "MWI:4.0000000000", "MWI:5.0000000000"])
        # A cycling run too (asked for with the output on, where the state machine allows one).
        d.On()
        self.addCleanup(d.Off)
        wait_for("ON", lambda: d.state() == tango.DevState.ON)
        error = failure_of(lambda: d.Cycle(["upper=6", "lower=-3", "cycles=1", "hold=0", "final=1"]))
        self.assertEqual(error.reason, "OrvexSupply_BadArgument")
        self.assertIn("6.0000 A is outside the operator limits -8.0000 to 5.0000 A", error.desc)
        self.assertEqual([c for c in sim.commands() if c.startswith(("MWI", "MRM", "MWSR"))],
                         ["MWI:8.0000000000", "MWI:4.0000000000", "MWI:5.0000000000"])

    def test_agreeing_limits_say_nothing(self):
        d = self.d2
        self.assertNotIn("disagree", d.status())
        self.assertEqual(d.get_attribute_config("Current").max_value, NONE)

    def test_class_properties_give_the_defaults(self):
        d, sim = self.d2, self.sims[1]
        for value in (6.5, -6.5):
            error = failure_of(lambda: d.write_attribute("Current", value))
            self.assertEqual(error.reason, "API_WAttrOutsideLimit")
            self.assertIn("-6 to 6 A", error.desc)
        d.Current = -6.0
        self.assertEqual(self.set_points_sent(sim), ["MWI:-6.0000000000"])
        # A device's own property goes over its class's.
        d1 = self.d1
        d1.Current = 7.5
        self.assertEqual(self.set_points_sent(self.sims[0]), ["MWI:7.5000000000"])
        # Configuration tools learn the class properties from the server.
        admin = self.server.proxy("dserver/OrvexSupply/test")
        names = admin.command_inout("QueryWizardClassProperty", "OrvexSupply")[0::3]
        for name in ("CurrentMin", "CurrentMax", "PollPeriodMs", "CycleUpper"):
            self.assertIn(name, names)


class FileDatabaseUnderLoad(unittest.TestCase):
    """Several clients write the memorized RampEnabled of several devices at once, into one file database."""

    DEVICES = {f"test/storm/{i}": {"Address": f"127.18.7.{i}"} for i in (1, 2, 3, 4)}

    def properties_in(self, path):
        with open(path) as f:
            text = f.read()
        return [f"{name}->Address: {p['Address']}" in text for name, p in self.DEVICES.items()]

    def test_concurrent_memorized_writes_on_four_devices(self):
        server = Server(28661, self.DEVICES)
        try:
            storms = [Storm(server, name, 6) for name in self.DEVICES]
            results = [s.result() for s in storms]
            self.assertIsNone(server.proc.poll(), server.output()[-3000:])
            for name, result in zip(self.DEVICES, results):
                self.assertNotIn("failed", result, result)
                self.assertGreater(result["writes"], 0)
                self.assertEqual(server.proxy(name).RampEnabled, result["last"], name)
        finally:
            self.assertEqual(server.stop(), 0, server.output()[-3000:])
        self.assertEqual(self.properties_in(server.db_path), [True] * 4)
        again = Server(28662, {}, db_path=server.db_path)
        try:
            for name, result in zip(self.DEVICES, results):
                self.assertEqual(again.proxy(name).RampEnabled, result["last"], name)
        finally:
            self.assertEqual(again.stop(), 0)

    def test_a_kill_during_a_write_storm_loses_at_most_the_write_under_way(self):
        # The same moments at each run; ORVEX_STORM_SEED picks others.
        rng = random.Random(int(os.environ.get("ORVEX_STORM_SEED", "28")))
        db_path = None
        for round_ in range(8):
            if db_path is not None:
                # The library rewrites the file while the server starts, too.
                starting = subprocess.Popen([SERVER, "test", f"-file={db_path}", "-ORBendPoint",
                                             f"giop:tcp:127.0.0.1:{28680 + round_}"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, preexec_fn=ends_with_the_test)
                time.sleep(rng.uniform(0.0, 0.5))
                starting.kill()
                starting.wait(timeout=WAIT_S)
            server = Server(28663 + round_, self.DEVICES if db_path is None else {}, db_path=db_path)
            db_path = server.db_path
            for name in self.DEVICES:
                status = server.proxy(name).status()
                self.assertIn(self.DEVICES[name]["Address"] + ":10001", status, (round_, server.output()[-3000:]))
            storms = [Storm(server, name, 60) for name in self.DEVICES]
            time.sleep(rng.uniform(0.3, 1.5))
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait(timeout=WAIT_S)
            server.log.close()
            for s in storms:
                s.kill()
        last = Server(28663 + 8, {}, db_path=db_path)
        try:
            for name in self.DEVICES:
                self.assertIn(self.DEVICES[name]["Address"] + ":10001", last.proxy(name).status())
                self.assertIn(last.proxy(name).RampEnabled, (True, False))
        finally:
            self.assertEqual(last.stop(), 0)
        self.assertEqual(self.properties_in(db_path), [True] * 4)

    def test_the_copy_of_an_interrupted_write_is_put_back_and_named(self):
        server = Server(28672, self.DEVICES)
        self.assertEqual(server.stop(), 0)
        path = server.db_path
        with open(path) as f:
            whole = f.read()
        for copy, cut in ((path + ".before-write", whole[:len(whole) // 2]), (path + ".kept", "")):
            with open(copy, "w") as f:
                f.write(whole)
            # What a kill in the middle of the library's rewrite leaves behind.
            with open(path, "w") as f:
                f.write(cut)
            again = Server(28673, {}, db_path=path)
            try:
                self.assertIn(f"{copy}, was put back", again.output())
                for name in self.DEVICES:
                    self.assertIn(self.DEVICES[name]["Address"] + ":10001", again.proxy(name).status())
            finally:
                self.assertEqual(again.stop(), 0)
            self.assertEqual(self.properties_in(path), [True] * 4)
            with open(path + ".interrupted") as f:
                self.assertEqual(f.read(), cut)


class SlowLineAndHostName(unittest.TestCase):
    """A supply behind a slow serial line, and one named by a host name."""

    def test_slow_line_gives_model_firmware_and_slew_rate(self):
        # Each reply byte comes on its own at 2000 baud; the version's reply is 38 of them.
        sim = Sim("127.18.5.9", "--baud", "2000", "--model", "ORVEX-2048-SERIAL-LINE", "--firmware", "2.4.1-serial",
                  "--slew", "7")
        try:
            server = Server(28691, {"test/orvex/slow": {"Address": sim.address}})
            try:
                d = server.proxy("test/orvex/slow")
                wait_for("polled", lambda: d.state() == tango.DevState.OFF)
                wait_for("the slew rate", lambda: d.read_attribute("SlewRate").quality == tango.AttrQuality.ATTR_VALID)
                self.assertEqual(d.Model, "ORVEX-2048-SERIAL-LINE")
                self.assertEqual(d.Firmware, "2.4.1-serial")
                self.assertEqual(d.SlewRate, 7.0)
                for name in ("Model", "Firmware", "SlewRate"):
                    self.assertEqual(d.read_attribute(name).quality, tango.AttrQuality.ATTR_VALID, name)
                # Read at the first connection: one probe, one version read.
                self.assertEqual(sim.count("TEST"), 1)
                self.assertEqual(sim.count("MVER"), 1)
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            sim.stop()

    def test_address_by_host_name(self):
        sim = Sim("127.0.0.1", "--port", "10936")
        try:
            server = Server(28692, {"test/orvex/named": {"Address": "localhost", "Port": 10936}})
            try:
                d = server.proxy("test/orvex/named")
                wait_for("polled", lambda: d.state() == tango.DevState.OFF)
                d.On()
                self.assertIn("MON", sim.commands())
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            sim.stop()


class PasswordNeverShown(unittest.TestCase):
    """At the highest trace level, the password is in no log line, status or exception."""

    def test_password_in_no_log_status_or_exception(self):
        sim = Sim("127.18.4.1", "--password", "Pa55-word-x")
        # The supply repeats what it was sent in its refusal.
        sim.control("reply PASSWORD #PASSWORD:Wr0ng-guess-y:NAK\\r\\n")
        server = Server(28621, {"test/orvex/pw": {"Address": sim.address}}, verbose=5)
        try:
            d = server.proxy("test/orvex/pw")
            d.set_timeout_millis(10000)
            wait_for("polled", lambda: d.state() == tango.DevState.OFF)
            texts = []
            error = failure_of(lambda: d.Unlock("Wr0ng-guess-y"))
            texts += [error.desc, error.origin, error.reason]
            sim.control("replies clear")
            d.Unlock("Pa55-word-x")
            self.assertTrue(d.FullAccess)
            texts.append(d.status())
            d.Lock()
            texts += [d.status(), " ".join(d.ParameterReport or ())]
            for name in ("Status", "ParameterReport", "Faults"):
                texts.append(repr(d.read_attribute(name).value))
            self.assertEqual([c for c in sim.commands() if c.startswith("PASSWORD")],
                             ["PASSWORD:Wr0ng-guess-y", "PASSWORD:Pa55-word-x", "PASSWORD:Tavol"])
        finally:
            rc = server.stop()
            sim.stop()
        log = server.output()
        self.assertIn("command Unlock", log)  # the trace level did log the call
        with open(server.db_path) as f:
            texts.append(f.read())
        for text in texts + [log]:
            self.assertNotIn("Pa55-word-x", text)
            self.assertNotIn("Wr0ng-guess-y", text)
        self.assertEqual(rc, 0)


def run_tests():
    """Runs the tests of the file started against the server and simulator its command line names."""
    global SERVER, SIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--sim", required=True)
    args, rest = parser.parse_known_args()
    SERVER, SIM = args.server, args.sim
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--watch":
        watch(sys.argv[2], sys.argv[3:])
        return
    if len(sys.argv) > 3 and sys.argv[1] == "--storm":
        storm(sys.argv[2], sys.argv[3])
        return
    run_tests()


if __name__ == "__main__":
    main()
