#!/usr/bin/python3
"""OrvexSupply servers of hundreds of devices, against one simulator process
that hosts every supply, on loopback.

Both are started with the usual soft limit of 1024 open files: 600 devices
need some 1 225 descriptors, so the server only answers if it raised its
limit. A server whose hard limit leaves no room for every device serves those
that fit and says, in its log and in the Status of the others, why.

Usage: test_orvex_scale.py --server PATH/OrvexSupply --sim PATH/kestrane-sim [unittest options]
"""

import os
import resource
import signal
import subprocess
import tempfile
import time
import unittest

import test_orvex_supply as base  # sets up a client without a database; its helpers
import tango

START_S = 120.0  # a server of 600 devices starts in some 7 s on an idle machine
USUAL_SOFT_LIMIT = 1024


def address(first, index):
    """The address `index` places after `first`."""
    parts = [int(p) for p in first.split(".")]
    value = (parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]) + index
    return ".".join(str(value >> shift & 255) for shift in (24, 16, 8, 0))


def limits(soft, hard):
    """A child's start: the test's end ends it, and it begins with these descriptor limits."""
    def apply():
        base.ends_with_the_test()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return apply


class BigServer:
    """One OrvexSupply process with a file database of `count` devices, one per supply from `first` on."""

    def __init__(self, port, instance, first, count, soft, hard):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="orvex-scale-")
        self.log_path = os.path.join(self.dir, "server.log")
        self.names = [f"scale/{instance}/{i}" for i in range(1, count + 1)]
        db_path = os.path.join(self.dir, "devices.db")
        with open(db_path, "w") as db:
            names = ", ".join(f'"{name}"' for name in self.names)
            db.write(f"OrvexSupply/{instance}/DEVICE/OrvexSupply: {names}\n")
            for i, name in enumerate(self.names):
                db.write(f"{name}->Address: {address(first, i)}\n")
                db.write(f"{name}->PollPeriodMs: 200\n")
        self.log = open(self.log_path, "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [base.SERVER, instance, f"-file={db_path}", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=limits(soft, hard))
        base.wait_for("the server's ready line",
                      lambda: self.proc.poll() is None and "Ready to accept request" in self.output(),
                      timeout=START_S)
        self.start_s = time.monotonic() - self.started

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def proxy(self, name):
        p = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")
        p.set_timeout_millis(10000)
        return p

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=START_S)
        self.log.close()
        return self.proc.returncode


def fleet(first, count, soft, hard):
    """One simulator process hosting `count` supplies from `first` on, started with these limits."""
    sim = base.Sim.__new__(base.Sim)
    sim.address = first
    sim.counter = 0
    sim.proc = subprocess.Popen(
        [base.SIM, "--address", first, "--supplies", str(count), "--no-module", "--noise", "0", "--seed", "1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1,
        preexec_fn=limits(soft, hard))
    banner = sim.proc.stdout.readline()
    if f"{count} supplies on {first}" not in banner:
        raise AssertionError(f"the simulator of {count} supplies did not start: {banner!r}")
    return sim


def hard_limit():
    return resource.getrlimit(resource.RLIMIT_NOFILE)[1]


class SixHundredDevices(unittest.TestCase):
    """One server of 600 devices, one simulator process of 600 supplies, both begun at 1024 descriptors."""

    COUNT = 600
    FIRST = "127.33.0.1"

    @classmethod
    def setUpClass(cls):
        hard = hard_limit()
        if hard != resource.RLIM_INFINITY and hard < 4 * cls.COUNT:
            raise unittest.SkipTest(f"the hard descriptor limit {hard} is too low for {cls.COUNT} devices")
        cls.sim = fleet(cls.FIRST, cls.COUNT, USUAL_SOFT_LIMIT, hard)
        cls.server = BigServer(28721, "six", cls.FIRST, cls.COUNT, USUAL_SOFT_LIMIT, hard)

    @classmethod
    def tearDownClass(cls):
        base.stop_all(cls.server, cls.sim)

    def test_every_device_answers_its_clients(self):
        self.assertIn(f"soft limit raised from {USUAL_SOFT_LIMIT} to", self.server.output())
        self.assertNotIn("cannot be served", self.server.output())
        proxies = [self.server.proxy(name) for name in self.server.names]
        polled = set()

        def all_polled():
            for i, p in enumerate(proxies):
                if i not in polled and p.state() == tango.DevState.OFF:
                    polled.add(i)
            return len(polled) == len(proxies)

        base.wait_for(f"all {self.COUNT} devices polled", all_polled, timeout=START_S)
        # More descriptors than the usual soft limit are in use, and clients are still served.
        self.assertGreater(self.server.descriptors(), USUAL_SOFT_LIMIT)
        for p in proxies:
            self.assertEqual(p.read_attribute("Current").quality, tango.AttrQuality.ATTR_VALID)
            self.assertTrue(p.LinkUp)
        # A set-point on the last device reaches the last supply, and that one alone.
        self.sim.control("@all clearwire")
        proxies[-1].On()
        proxies[-1].Current = 1.25
        last = address(self.FIRST, self.COUNT - 1)
        sent = [line.split(None, 2)[2] for line in self.sim.control(f"@{self.COUNT} wire 100000")
                if len(line.split(None, 2)) == 3]
        self.assertIn("MON", sent)
        self.assertIn("MRM:1.2500000000", sent, f"{last}: {sent[-20:]}")  # a ramp, as by default
        first = [line for line in self.sim.control("@1 wire 100000") if "MRM" in line or "MON" in line]
        self.assertEqual(first, [])
        proxies[-1].Off()


class LimitTooLow(unittest.TestCase):
    """A hard limit too low for every device: those that fit are served, the others say why."""

    COUNT = 120
    FIRST = "127.34.0.1"
    LIMIT = 300  # room for (300 - 128) / 2 = 86 devices

    def test_devices_beyond_the_limit_say_so(self):
        sim = fleet(self.FIRST, self.COUNT, *resource.getrlimit(resource.RLIMIT_NOFILE))
        server = BigServer(28722, "low", self.FIRST, self.COUNT, self.LIMIT, self.LIMIT)
        try:
            log = server.output()
            self.assertIn("room for 86 devices: 34 of the 120 devices cannot be served", log)
            self.assertEqual(log.count("cannot be served: the server may open 300 descriptors"), 34, log[-2000:])
            served = server.proxy(server.names[85])
            refused = server.proxy(server.names[86])
            base.wait_for("the last device served polled", lambda: served.state() == tango.DevState.OFF,
                          timeout=START_S)
            self.assertEqual(refused.state(), tango.DevState.FAULT)
            status = refused.status()
            self.assertIn("cannot be served", status)
            self.assertIn("300 descriptors", status)
            self.assertIn("ulimit -Hn", status)
            # Nothing was sent on its behalf.
            self.assertEqual(sim.control(f"@{self.COUNT} wire"), ["nothing received"])
            self.assertNotEqual(sim.control("@86 wire 5"), ["nothing received"])
        finally:
            rc = server.stop()
            sim.stop()
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    base.run_tests()
