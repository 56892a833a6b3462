#!/usr/bin/python3
"""The OrvexSupply device's rules against simulated supplies on loopback: State
current when a command returns, the state machine, kept set values, attribute
alarms, the attributes' conventions and readback qualities, and the reports
kept across Init.

Built on the helpers of test_orvex_supply.py (its simulators, servers and
event watches); every server and simulator here has a 127.18.29.z address and
a port of its own.

Usage: test_orvex_device_rules.py --server PATH/OrvexSupply --sim PATH/kestrane-sim [unittest options]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_orvex_supply as base  # noqa: E402  (sets the environment before the tango module is loaded)
from test_orvex_supply import EventWatch, Server, Sim, failure_of, polled, stop_all, wait_for  # noqa: E402

tango = base.tango
ON, OFF, FAULT, ALARM, UNKNOWN = (tango.DevState.ON, tango.DevState.OFF, tango.DevState.FAULT,
                                  tango.DevState.ALARM, tango.DevState.UNKNOWN)
VALID, INVALID = tango.AttrQuality.ATTR_VALID, tango.AttrQuality.ATTR_INVALID
# A reply that reaches the client as a line but holds no number or word it can read.
UNUSABLE = "#??:zz\\r\\n"


def set_levels(device, attribute, **levels):
    config = device.get_attribute_config(attribute)
    for name, value in levels.items():
        setattr(config.alarms, name, value)
    device.set_attribute_config(config)


class StateAndStateMachine(unittest.TestCase):
    """State after each command, and what each state refuses."""

    PORT = 28701

    @classmethod
    def setUpClass(cls):
        cls.slow_sim = Sim("127.18.29.1")
        cls.sim = Sim("127.18.29.2")
        cls.server = Server(cls.PORT, {
            # Polled once a minute: what State shows after a command, the command read.
            "test/rules/slow": {"Address": cls.slow_sim.address, "PollPeriodMs": 60000},
            "test/rules/fsm": {"Address": cls.sim.address, "PollPeriodMs": 100},
        })
        cls.slow = polled(cls.server, "test/rules/slow")
        cls.d = polled(cls.server, "test/rules/fsm")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.slow_sim, cls.sim)

    def setUp(self):
        self.sim.control("replies clear")
        self.sim.control("bit all real")
        self.d.Off()
        self.d.Reset()
        wait_for("OFF", lambda: self.d.state() == OFF)
        self.sim.control("clearwire")

    def test_state_is_current_when_on_off_and_reset_return(self):
        d, sim = self.slow, self.slow_sim
        sim.control("clearwire")
        for _ in range(5):
            d.On()
            self.assertEqual(d.state(), ON)
            self.assertIn("The output is on.", d.status())
            d.Off()
            self.assertEqual(d.state(), OFF)
            self.assertIn("The output is off.", d.status())
        # A fault that the reset leaves set shows at once too.
        sim.control("bit magnet on")
        try:
            d.Reset()
            self.assertEqual(d.state(), FAULT)
            self.assertIn("Magnet Fault", d.status())
        finally:
            sim.control("bit magnet real")
        d.Reset()
        self.assertEqual(d.state(), OFF)
        # Each acknowledged command was followed by a status read before it returned.
        lines = sim.lines()
        sent = [i for i, line in enumerate(lines) if line in ("MON", "MOFF", "MRESET")]
        self.assertEqual(len(sent), 12, lines)
        for i in sent:
            self.assertEqual(lines[i + 1], "MST", lines)

    def test_fault_refuses_all_but_the_ways_to_safety_and_reset(self):
        d, sim = self.d, self.sim
        d.On()
        sim.control("trip overcurrent")
        wait_for("FAULT", lambda: d.state() == FAULT)
        sim.control("clearwire")
        refused = {
            "On": d.On,
            "Cycle": lambda: d.Cycle(["upper=3", "lower=-3", "cycles=1", "hold=0", "final=1"]),
            "WriteParameters": lambda: d.WriteParameters(["13:1"]),
            "Current": lambda: d.write_attribute("Current", 1.0),
            "SlewRate": lambda: d.write_attribute("SlewRate", 5),
        }
        for name, call in refused.items():
            with self.subTest(name):
                error = failure_of(call)
                self.assertIn(error.reason, ("API_CommandNotAllowed", "API_AttrNotAllowed"))
                self.assertIn("FAULT", error.desc)
                self.assertIn(name, error.desc)
        wait_for("two poll cycles", lambda: sim.count("MST") >= 2)
        self.assertEqual(sim.commands(), [])
        # Making the supply safe is never refused; a device setting neither.
        d.RampEnabled = True
        d.StopRamp()
        d.Abort()  # no run: nothing to send
        d.Off()
        self.assertEqual(sim.commands(), ["MRM:STOP", "MOFF"])
        self.assertEqual(d.state(), FAULT)
        # Reset is the way out.
        d.Reset()
        self.assertEqual(d.state(), OFF)
        d.On()
        self.assertEqual(d.state(), ON)
        self.assertEqual(sim.commands()[-2:], ["MRESET", "MON"])

    def test_unreadable_status_allows_only_the_ways_to_safety(self):
        d, sim = self.d, self.sim
        d.On()
        sim.control(f"reply MST {UNUSABLE}")
        wait_for("UNKNOWN", lambda: d.state() == UNKNOWN)
        self.assertTrue(d.LinkUp)
        sim.control("clearwire")
        error = failure_of(d.Reset)
        self.assertEqual(error.reason, "API_CommandNotAllowed")
        self.assertIn("UNKNOWN", error.desc)
        error = failure_of(lambda: d.write_attribute("Current", 0.5))
        self.assertEqual(error.reason, "API_AttrNotAllowed")
        d.Off()
        self.assertEqual(sim.commands(), ["MOFF"])


class SetValues(unittest.TestCase):
    """The set values clients and snapshot tools see, also after a restart."""

    PORT = 28702

    def test_set_points_kept_across_a_restart_and_not_sent(self):
        sim = Sim("127.18.29.3", "--slew", "7")
        self.addCleanup(sim.stop)
        server = Server(self.PORT, {"test/rules/kept": {"Address": sim.address}})
        try:
            d = server.proxy("test/rules/kept")
            wait_for("polled", lambda: d.state() == OFF)
            # The supply's rate, without a write.
            self.assertEqual(d.read_attribute("SlewRate").w_value, 7.0)
            d.RampEnabled = False
            d.Current = 1.25
        finally:
            self.assertEqual(server.stop(), 0)
        sim.control("clearwire")
        again = Server(self.PORT, {}, db_path=server.db_path)
        try:
            d = again.proxy("test/rules/kept")
            wait_for("polled", lambda: d.state() == OFF and d.read_attribute("Current").quality == VALID)
            self.assertEqual(d.read_attribute("Current").w_value, 1.25)
            self.assertEqual(d.read_attribute("SlewRate").w_value, 7.0)
            wait_for("two poll cycles", lambda: sim.count("MST") >= 2)
            self.assertEqual([c for c in sim.commands() if c.startswith(("MWI", "MRM", "MWSR", "MON"))], [])
            # A rate written is the rate the supply then reports.
            d.SlewRate = 5
            self.assertEqual(d.read_attribute("SlewRate").w_value, 5.0)
        finally:
            self.assertEqual(again.stop(), 0)


class AttributeAlarms(unittest.TestCase):
    """Alarm levels a client sets on a readback reach State and Status."""

    PORT = 28703

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("127.18.29.4", "--ambient", "21")
        cls.server = Server(cls.PORT, {"test/rules/alarm": {"Address": cls.sim.address, "PollPeriodMs": 100}})
        cls.d = polled(cls.server, "test/rules/alarm")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.sim)

    def tearDown(self):
        set_levels(self.d, "MosfetTemperature", max_alarm="Not specified", max_warning="Not specified")
        self.sim.control("bit all real")
        self.d.Off()

    def test_alarm_turns_on_into_alarm_and_status_names_the_attribute(self):
        d = self.d
        d.On()
        self.assertEqual(d.state(), ON)
        watch = EventWatch(self.server, d.dev_name(), "State")
        self.addCleanup(watch.close)
        set_levels(d, "MosfetTemperature", max_alarm="20")
        wait_for("ALARM", lambda: d.state() == ALARM)
        self.assertEqual(d.read_attribute("MosfetTemperature").quality, tango.AttrQuality.ATTR_ALARM)
        self.assertIn("MosfetTemperature is in alarm: 21 degC, at or above its max_alarm 20 degC.", d.status())
        watch.wait_for("the ALARM event", "State", lambda seen: ("ALARM", "ATTR_VALID") in seen)
        # OFF stays OFF: the output is what State tells first; Status still names the attribute.
        d.Off()
        self.assertEqual(d.state(), OFF)
        self.assertIn("MosfetTemperature is in alarm", d.status())
        # A warning level counts as the control system counts it.
        set_levels(d, "MosfetTemperature", max_alarm="Not specified", max_warning="21")
        d.On()
        wait_for("ALARM by the warning", lambda: d.state() == ALARM)
        self.assertIn("MosfetTemperature is in warning", d.status())
        set_levels(d, "MosfetTemperature", max_warning="Not specified")
        wait_for("ON again", lambda: d.state() == ON)
        self.assertNotIn("MosfetTemperature is in", d.status())

    def test_device_alarm_stays_without_attribute_alarm(self):
        d = self.d
        # Levels set, none reached: the DC bulk warning's ALARM is not put back to ON.
        set_levels(d, "MosfetTemperature", max_alarm="80")
        d.On()
        self.sim.control("bit bulk on")
        wait_for("ALARM by the warning bit", lambda: d.state() == ALARM)
        self.assertNotIn("MosfetTemperature is in", d.status())
        self.sim.control("bit bulk real")
        wait_for("ON again", lambda: d.state() == ON)


class Conventions(unittest.TestCase):
    """Units as conversion factors, the status word's text, and the quality of every readback."""

    PORT = 28704

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("127.18.29.5")
        cls.server = Server(cls.PORT, {"test/rules/conv": {"Address": cls.sim.address, "PollPeriodMs": 100}})
        cls.d = polled(cls.server, "test/rules/conv")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.sim)

    def setUp(self):
        self.sim.control("replies clear")
        wait_for("every readback valid", lambda: self.invalid() == set())

    READBACKS = ("Current", "Voltage", "DcLinkVoltage", "MosfetTemperature", "ShuntTemperature", "SlewRate",
                 "StatusWord", "Faults", "Model", "Firmware")

    # The device's own facts: valid whatever the supply answers.
    ALWAYS_VALID = ("RampEnabled", "Transport", "LinkUp", "FullAccess", "Parameters", "ParameterReport",
                    "CycleEnding", "CycleReport")

    def invalid(self):
        return {name for name in self.READBACKS if self.d.read_attribute(name).quality == INVALID}

    def not_valid(self, names):
        return {name for name in names if self.d.read_attribute(name).quality != VALID}

    def test_units_are_conversion_factors(self):
        for name, unit, standard in (("Current", "A", "1"), ("Voltage", "V", "1"), ("DcLinkVoltage", "V", "1"),
                                     ("SlewRate", "A/s", "1"), ("MosfetTemperature", "degC", "No standard unit"),
                                     ("ShuntTemperature", "degC", "No standard unit")):
            with self.subTest(name):
                config = self.d.get_attribute_config(name)
                self.assertEqual((config.unit, config.standard_unit, config.display_unit), (unit, standard, "1"))
                float(config.display_unit)

    def test_status_writes_the_word_as_its_format(self):
        self.sim.control("trip magnet")
        try:
            wait_for("FAULT", lambda: self.d.state() == FAULT)
            self.assertIn("(status word 0x20)", self.d.status())
            self.assertEqual(self.d.StatusWord, 0x20)
        finally:
            self.d.Reset()

    def test_every_readback_invalid_while_its_reply_is_unusable(self):
        d = self.d
        rows = (
            # the command, what makes the device send it, the readbacks it gives
            ("MST", None, {"StatusWord", "Faults"}),
            ("MRI", None, {"Current"}),
            ("MRV", None, {"Voltage"}),
            ("MRP", None, {"DcLinkVoltage"}),
            ("MRT", None, {"MosfetTemperature"}),
            ("MRTS", None, {"ShuntTemperature"}),
            # Read after each write, and at each link-up.
            ("MRSR", lambda: d.write_attribute("SlewRate", 10), {"SlewRate"}),
            ("MVER", d.Init, {"Model", "Firmware"}),
        )
        for word, send, expected in rows:
            with self.subTest(word):
                self.sim.control(f"reply {word} {UNUSABLE}")
                try:
                    if send:
                        send()
                    wait_for(f"{expected} invalid", lambda: self.invalid() == expected)
                    self.assertEqual(self.not_valid(self.ALWAYS_VALID), set())
                    # The others are not merely not invalid: valid.
                    self.assertEqual(self.not_valid(set(self.READBACKS) - expected), set())
                finally:
                    self.sim.control("replies clear")
                    if send:
                        wait_for("a state that lets it send", lambda: d.state() in (OFF, ON))
                        send()
                    wait_for("every readback valid again", lambda: self.invalid() == set())


class ReportsAcrossInit(unittest.TestCase):
    """Init ends the runs under way; their reports, and the last ones, stay."""

    PORT = 28705

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim("127.18.29.6")
        # Replies may be slowed down here: a long time-out, and a poll that leaves room for a parameter run.
        cls.server = Server(cls.PORT, {"test/rules/init": {"Address": cls.sim.address, "PollPeriodMs": 5000,
                                                           "TimeoutMs": 1000, "CurrentMin": -8, "CurrentMax": 8}})
        cls.d = polled(cls.server, "test/rules/init")

    @classmethod
    def tearDownClass(cls):
        stop_all(cls.server, cls.sim)

    def tearDown(self):
        self.sim.control("delay 0")
        self.d.Off()

    def up_again(self):
        wait_for("up after Init", lambda: self.d.LinkUp and self.d.state() in (ON, OFF))

    def test_cycling_report_kept_across_init(self):
        d = self.d
        d.On()
        d.Cycle(["upper=3", "lower=-3", "cycles=2", "hold=30", "final=1", "slew=40"])
        wait_for("holding", lambda: "holding 3.0000 A" in d.status())
        self.sim.control("clearwire")
        d.Init()
        self.up_again()
        self.assertIn("MRM:STOP", self.sim.commands())
        self.assertEqual(d.CycleEnding, "aborted")
        self.assertIn("shut down", d.CycleReport)
        self.assertIn("The last cycling run stopped early", d.status())
        # A second Init keeps it as well.
        d.Init()
        self.up_again()
        self.assertEqual(d.CycleEnding, "aborted")
        self.assertIn("shut down", d.CycleReport)

    def test_parameter_reports_kept_across_init(self):
        d = self.d
        d.ReadParameters()
        wait_for("the read run", lambda: d.state() == OFF and d.ParameterReport
                 and d.ParameterReport[0].startswith("read complete"))
        cells = d.Parameters
        self.assertEqual(len(cells), 31)
        d.Init()
        self.up_again()
        self.assertEqual(d.Parameters, cells)
        self.assertEqual(d.ParameterReport[0], "read complete: 31 of 31 cells read")
        # A run cut short by Init reports so.
        self.sim.control("delay 100")
        d.ReadParameters()
        self.assertEqual(d.state(), tango.DevState.RUNNING)
        d.Init()
        self.sim.control("delay 0")
        self.up_again()
        report = d.ParameterReport
        self.assertTrue(report[0].startswith("read stopped"), report)
        self.assertIn("shut down", report[0])


if __name__ == "__main__":
    base.run_tests()
