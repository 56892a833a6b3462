/*
 * Runs a SupplyLink against a simulated supply on loopback and compares three records: the lines
 * the simulator received, the link's snapshot, and what a listener was told. Bench starts the
 * simulator, then the link; tests wait for polled() before they give a command. The link works on
 * beside the test, so later results are awaited with the QTRY macros, while a plain check right
 * after a call states what must hold when that call returns. Tests that compare lines after some
 * preparation call clear_wire() first. Settings, parameter lines and cycle arguments are checked
 * without a link.
 */
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "../sim/sim_test_util.h"
#include "link/supply_link.h"
#include "tango/cycle_arguments.h"
#include "tango/device_state.h"

// The device's link against the simulator on loopback: what reaches the
// supply (the simulator's wire record), what the snapshot shows, and how the
// link lives through drops and silence.
namespace {
constexpr int WAIT_MS = 15000; // generous: never reached on a loaded machine

sim::Options options_at(const QString &address)
{
    return kt::quiet_supply(address);
}

// Can give null when the simulator does not start, so callers check the pointer before they use
// it.
std::unique_ptr<sim::Host> started(const sim::Options &o)
{
    return kt::start_quiet(o);
}

// Needs a host that is already started, because the port is asked from it. The short times keep
// the tests quick: a poll every 50 ms, and pauses between connection attempts that double from 100
// ms and stop growing at 400 ms (100, 200, 400, 400).
LinkSettings settings_for(const sim::Host &host)
{
    LinkSettings s;
    s.address = host.options().address.toString();
    s.port = host.port();
    s.poll_period_ms = 50;
    s.reconnect_first_ms = 100;
    s.reconnect_max_ms = 400;
    return s;
}

// What the poll does not send: the readbacks, the probe, the identity.
bool is_poll(const QByteArray &line)
{
    // The whole line has to match, so "MRG:5" or "MWSR:7.0" counts as a command while "MRSR" does
    // not. A readback newly added to the link's poll must be added here too, or it shows up in
    // commands_seen and breaks the tests that compare its list exactly.
    static const QList<QByteArray> polls = {"TEST", "MST", "MRI", "MRV", "MRP", "MRT", "MRTS", "MVER", "MRSR"};
    return polls.contains(line);
}

// Gives the lines in the order of their arrival, from the start of the simulator or the last
// clear_wire(). Tests compare the whole list, so a command sent twice or one too many fails them
// as well as a missing one.
QStringList commands_seen(const sim::Host &host)
{
    QStringList seen;
    for (const QByteArray &line : host.lines())
        if (!is_poll(line))
            seen << QString::fromUtf8(line);
    return seen;
}

// Remembers every publication, for what the device would have pushed.
class Recorder : public SupplyLink::Listener
{
public:
    // Called by the link while the test may be reading, hence the lock over the whole body. The
    // device state is worked out at the publication itself and kept, so a state that lasts a
    // moment, such as Moving in a short ramp, can still be found afterwards when the snapshot has
    // moved on.
    void published(const LinkSnapshot &snapshot, quint32 fields) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The bits are gathered over the whole life of the recorder. fields() therefore tells that
        // a field was published at some time, not when or how often.
        all_fields |= fields;
        if (fields & FIELD_REPORT)
            reports << snapshot.report;
        states << device_state(snapshot);
    }
    quint32 fields() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return all_fields;
    }
    // Hands out a copy made under the lock; a reference would let the test walk the list while
    // published() appends to it.
    QList<QStringList> report_list() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    QList<DeviceState> state_list() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }

private:
    // Mutable because the const readers above have to lock it too.
    mutable std::mutex mutex;
    quint32 all_fields = 0;
    QList<QStringList> reports;
    QList<DeviceState> states;
};

// A link started against a host, up and polled once.
struct Bench
{
    // The order of these members matters. They are destroyed from the last to the first, so the
    // link goes before the recorder it holds a pointer to, and before the simulator it talks to.
    // Moving link upwards would let a late publication reach a destroyed recorder.
    std::unique_ptr<sim::Host> host;
    Recorder recorder;
    std::unique_ptr<SupplyLink> link;

    // adjust changes the simulator's options before it starts; adjust_link changes the link's
    // settings after they were filled in from the running simulator, so it can replace even the
    // address. True means that the link was started, not that it is up: callers wait for polled()
    // or another condition next. False means that the simulator did not start, and then link stays
    // null and now() must not be called.
    bool start(const QString &address, const std::function<void(sim::Options &)> &adjust = {},
        const std::function<void(LinkSettings &)> &adjust_link = {})
    {
        sim::Options o = options_at(address);
        if (adjust)
            adjust(o);
        host = started(o);
        if (!host)
            return false;
        LinkSettings s = settings_for(*host);
        if (adjust_link)
            adjust_link(s);
        link = std::make_unique<SupplyLink>(s, &recorder);
        link->start();
        return true;
    }
    // Takes a new snapshot at each call, so two calls can see different moments. Tests that need
    // several values to agree copy one snapshot into a variable first.
    LinkSnapshot now() const { return link->snapshot(); }
    bool polled() const
    {
        // One snapshot for the three conditions, so that they hold at the same moment. The slow
        // readbacks may still be missing when this turns true; a test that needs them waits for
        // their valid flags as well.
        const LinkSnapshot n = now();
        return n.link_up && n.status_valid && n.cycles > 0;
    }
};
} // namespace

// QtTest keeps table cells in QVariant, so a type of this program has to be declared before
// addColumn<DeviceState> and QFETCH can use it. The macro specialises a Qt template and must stand
// at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(DeviceState)

class TestSupplyLink : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with its table by the name ending in _data and calls the slot once for
    // each row. Renaming one of a pair without the other leaves the test without its table.
    void settings_are_checked_data();
    void settings_are_checked();
    void parameter_lines_data();
    void parameter_lines();
    void state_from_snapshot_data();
    void state_from_snapshot();

    void readbacks_follow_the_supply();
    void host_name_looked_up_at_the_connect_data();
    void host_name_looked_up_at_the_connect();
    void identity_over_a_slow_serial_line_data();
    void identity_over_a_slow_serial_line();
    void commands_on_the_wire_data();
    void commands_on_the_wire();
    void bad_arguments_send_nothing_data();
    void bad_arguments_send_nothing();
    void refusal_by_the_supply_comes_back();
    void ramp_moves_until_the_target_data();
    void ramp_moves_until_the_target();
    void fault_shows_in_state_and_texts();
    void commands_refused_while_down();
    void drop_invalidates_and_reconnects();
    void silent_supply_closes_the_link();
    void parameters_read_in_order();
    void parameters_written_and_read_back();
    void parameters_write_refused_while_on();
    void bad_parameter_lines_send_nothing();
    void password_unlocks_and_is_never_kept();
    void run_stopped_by_a_drop_is_reported();
    void cycle_arguments_data();
    void cycle_arguments();
    void cycle_reaches_the_set_point_moving();
    void cycle_refused_sends_nothing();
    void cycle_endings_data();
    void cycle_endings();

    void runs_move_on_while_polls_overrun_data();
    void runs_move_on_while_polls_overrun();
    void poll_keeps_its_pace_beside_slow_run_steps();
    void switch_reads_the_status_before_returning_data();
    void switch_reads_the_status_before_returning();
    void reconnect_pause_grows_and_starts_again_after_a_link_up();
    void reports_outlive_the_link();
};

// A row changes one setting, given as text so that one column serves addresses, whole numbers and
// fractions. The slot converts the text for the field named.
void TestSupplyLink::settings_are_checked_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("usable");

    QTest::newRow("good") << "address"
                          << "127.0.0.1" << true;
    QTest::newRow("no address") << "address"
                                << "" << false;
    QTest::newRow("host name") << "address"
                               << "localhost" << true;
    QTest::newRow("host name with dots") << "address"
                                         << "psu-07.hall-b" << true;
    // Made like a dotted number but with a part above 255. It must be refused as such and not pass
    // as a host name, although its characters would be fit for one.
    QTest::newRow("bad dotted number") << "address"
                                       << "300.1.1.1" << false;
    QTest::newRow("neither address nor name") << "address"
                                              << "psu 07!" << false;
    QTest::newRow("port 0") << "port"
                            << "0" << false;
    QTest::newRow("port 65536") << "port"
                                << "65536" << false;
    QTest::newRow("time-out 9 ms") << "timeout"
                                   << "9" << false;
    // The highest time-out still taken; the next row, 1 ms more, is refused. Together with the 9
    // ms above they pin both sides of the range.
    QTest::newRow("time-out 1000 ms") << "timeout"
                                      << "1000" << true;
    QTest::newRow("time-out 1001 ms") << "timeout"
                                      << "1001" << false;
    QTest::newRow("poll 9 ms") << "poll"
                               << "9" << false;
    // The upper limit is left at its default of 10, so a lower limit of 11 crosses it. The next
    // row sets both to 10, which is allowed: a range of a single value is not a crossed one.
    QTest::newRow("limits crossed") << "min"
                                    << "11" << false;
    QTest::newRow("limits equal") << "min"
                                  << "10" << true;
    QTest::newRow("tolerance zero") << "tolerance"
                                    << "0" << false;
    // CR is a line-end character, so a word that holds one could not travel inside a single line.
    // It is refused with the settings, before there is a link.
    QTest::newRow("relock word with CR") << "relock"
                                         << "a\rb" << false;
}

void TestSupplyLink::settings_are_checked()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, usable);

    // The other settings keep their usable defaults, so a problem found can come from the field
    // under test alone. A new field name needs its own branch below; without one the row would
    // test the defaults.
    LinkSettings s;
    s.address = QStringLiteral("127.0.0.1");
    if (field == QLatin1String("address"))
        s.address = value;
    else if (field == QLatin1String("port"))
        s.port = value.toInt();
    else if (field == QLatin1String("timeout"))
        s.reply_timeout_ms = value.toInt();
    else if (field == QLatin1String("poll"))
        s.poll_period_ms = value.toInt();
    else if (field == QLatin1String("min"))
        s.current_min = value.toDouble();
    else if (field == QLatin1String("tolerance"))
        s.ramp_tolerance = value.toDouble();
    else if (field == QLatin1String("relock"))
        s.relock_word = value;
    const QString problem = settings_problem(s);
    QCOMPARE(problem.isEmpty(), usable);
}

// The cells column lists the rows in rising order whatever the order of the lines, because the
// parsed cells sit in a QMap: "13:0.5" before "0:1.25" is shown as "0=1.25;13=0.5".
void TestSupplyLink::parameter_lines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("cells"); // "row=value;..." when ok

    QTest::newRow("two cells") << QStringList{"13:0.5", "0:1.25"} << true << "0=1.25;13=0.5";
    QTest::newRow("empty value") << QStringList{"14:"} << true << "14=";
    // Only the first colon separates. Row 26 gets the value " 12:30 ", with its colon and both
    // outer spaces, since blanks may belong to the value; around the row number they are dropped,
    // as a row further down shows.
    QTest::newRow("value keeps its colons and spaces") << QStringList{"26: 12:30 "} << true << "26= 12:30 ";
    // A line end is cut off at the end of a line, as "\r\n" or "\n". The same CR in the middle of
    // a value is refused further down, because it would split the line on its way to the supply.
    QTest::newRow("line end dropped") << QStringList{"27:ID\r\n", "28:M\n"} << true << "27=ID;28=M";
    QTest::newRow("spaces around the row") << QStringList{" 5 :x"} << true << "5=x";
    QTest::newRow("no lines") << QStringList{} << false << "";
    QTest::newRow("no colon") << QStringList{"13"} << false << "";
    // The rows go from 0 to 30, so 31 is the first one past the end.
    QTest::newRow("row 31") << QStringList{"31:1"} << false << "";
    QTest::newRow("negative row") << QStringList{"-1:1"} << false << "";
    QTest::newRow("row not a number") << QStringList{"Kp:1"} << false << "";
    // A plain text-to-number conversion would accept the plus sign and give 3. The row has to be
    // written in digits, so that a cell has one way of being named.
    QTest::newRow("row with a sign") << QStringList{"+3:1"} << false << "";
    QTest::newRow("empty row") << QStringList{":1"} << false << "";
    // Two values for one cell are refused. Taking the later one would silently drop a value that
    // the caller asked for.
    QTest::newRow("row twice") << QStringList{"13:1", "13:2"} << false << "";
    QTest::newRow("CR inside") << QStringList{"13:1\r2"} << false << "";
    // Put together from pieces because a NUL inside a plain string literal would end the
    // conversion to QString there; QChar() is the NUL character.
    QTest::newRow("NUL inside") << QStringList{QStringLiteral("13:1") + QChar() + QStringLiteral("2")} << false << "";
    // One bad line refuses the whole list, the good line before it included, so a caller never
    // gets half of its cells.
    QTest::newRow("good line then a bad one") << QStringList{"13:1", "junk"} << false << "";
}

void TestSupplyLink::parameter_lines()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, ok);
    QFETCH(QString, cells);

    QMap<int, QString> parsed;
    QString problem;
    QCOMPARE(parse_parameter_lines(lines, &parsed, &problem), ok);
    // A refusal must come with a reason for the operator. The contents of parsed are not looked at
    // in this case, so nothing is promised about them.
    if (!ok) {
        QVERIFY(!problem.isEmpty());
        return;
    }
    QStringList shown;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        shown << QString::number(it.key()) + QLatin1Char('=') + it.value();
    QCOMPARE(shown.join(QLatin1Char(';')), cells);
    // Each parsed cell writes back as the line it came from, less its line end.
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
        // A fresh map, so that a cell left over from the first parse cannot make this comparison
        // pass.
        QMap<int, QString> again;
        QVERIFY(parse_parameter_lines({parameter_line(it.key(), it.value())}, &again, &problem));
        QCOMPARE(again.value(it.key()), it.value());
    }
}

// The rows fix the order in which the conditions are looked at: link, validity of the status,
// fault, parameter run, ramp, warning, and last the output bit. Several rows set more than one
// condition at once to show which of them wins.
void TestSupplyLink::state_from_snapshot_data()
{
    QTest::addColumn<bool>("link_up");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("status_valid");
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("moving");
    QTest::addColumn<bool>("running");
    QTest::addColumn<DeviceState>("state");

    QTest::newRow("first attempt") << false << true << false << 0 << false << false << DeviceState::Init;
    // Status, ramp and run are all still set here, as if left from before the link went down. None
    // of them may show through: without a link the state is Unknown.
    QTest::newRow("down") << false << false << true << 1 << true << true << DeviceState::Unknown;
    QTest::newRow("status lost") << true << false << false << 1 << false << false << DeviceState::Unknown;
    QTest::newRow("on") << true << false << true << 0x01 << false << false << DeviceState::On;
    QTest::newRow("off") << true << false << true << 0x00 << false << false << DeviceState::Off;
    // 0x41 is the output bit 0x01 with 0x40, which counts as a fault. It wins although a ramp and
    // a run are marked as going on.
    QTest::newRow("fault outranks all") << true << false << true << 0x41 << true << true << DeviceState::Fault;
    QTest::newRow("run outranks the ramp") << true << false << true << 0x01 << true << true << DeviceState::Running;
    QTest::newRow("ramp") << true << false << true << 0x01 << true << false << DeviceState::Moving;
    QTest::newRow("warning only") << true << false << true << 0x03 << false << false << DeviceState::Alarm;
    // 0x02 gives Alarm in the row above, where 0x03 is that bit and the output bit. Here 0x80
    // joins it, and the fault outranks the warning.
    QTest::newRow("warning and fault") << true << false << true << 0x82 << false << false << DeviceState::Fault;
}

void TestSupplyLink::state_from_snapshot()
{
    QFETCH(bool, link_up);
    QFETCH(bool, connecting);
    QFETCH(bool, status_valid);
    QFETCH(int, word);
    QFETCH(bool, moving);
    QFETCH(bool, running);
    QFETCH(DeviceState, state);

    // The faults as the client decodes them, from a simulator's reply.
    auto host = started(options_at(QStringLiteral("127.18.0.90")));
    QVERIFY(host);
    // The word goes out in hexadecimal and without leading zeros, as 0x41 in "#MST:41". The client
    // turns it into the output flag and the faults, so the table needs no decoding of its own, and
    // a change in the client's decoding shows here.
    host->set_reply("MST", QByteArray("#MST:") + QByteArray::number(word, 16) + "\r\n");
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.18.0.90"), host->port()).ok());
    const ValueResult<SupplyStatus> status = client.read_status();
    QVERIFY(status.ok());

    // Filled in by hand; no SupplyLink runs in this test. That allows combinations that a running
    // link would hardly show on demand, such as a ramp and a parameter run together with a fault.
    // The times rise from 1000 over 2000 to the 3000 handed to device_status below.
    LinkSnapshot n;
    n.link_up = link_up;
    n.connecting = connecting;
    n.up_since_us = 1000;
    n.status_valid = status_valid;
    n.status_at_us = 2000;
    n.status_word = status.value.word;
    n.output_on = status.value.output_on;
    n.faults = status.value.faults;
    n.moving = moving;
    n.target = 1.0;
    n.run = running ? ParameterRun::Reading : ParameterRun::None;
    QCOMPARE(device_state(n), state);

    LinkSettings s;
    s.address = QStringLiteral("127.18.0.90");
    const QString text = device_status(n, s, 3000);
    // The port was not set above, so the text shows the default, 10001.
    QVERIFY(text.contains(QLatin1String("127.18.0.90:10001")));
    // The faults are named in the console's words, highest first.
    const QStringList faults = fault_texts(n);
    // Searching on from the last find checks the order as well as the presence: a fault named
    // ahead of the one before it in the list is not found.
    int from = 0;
    for (const QString &f : faults) {
        // With the link down the text need not name faults, since the last status says nothing
        // about the present.
        if (!link_up)
            break;
        const int at = text.indexOf(f, from);
        QVERIFY2(at >= 0, qPrintable(text));
        from = at;
    }
}

void TestSupplyLink::readbacks_follow_the_supply()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.1"), [](sim::Options &o) { o.dc_link_v = 47.5; }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    LinkSnapshot n = b.now();
    QCOMPARE(n.transport, Transport::Tcp);
    QVERIFY(n.identity_valid);
    QCOMPARE(n.model, QStringLiteral("ORVEX-2048-SIM"));
    QCOMPARE(n.firmware, QStringLiteral("2.4.1"));
    QVERIFY(n.dc_link.valid);
    QCOMPARE(n.dc_link.value, 47.5);
    QVERIFY(n.slew_rate.valid);
    QCOMPARE(n.slew_rate.value, 10.0);
    QVERIFY(!n.output_on);
    QCOMPARE(device_state(n), DeviceState::Off);

    // With the ramp off, set_current sends the set-point at once as MWI; with it on, the same call
    // sends MRM. The switch itself sends nothing, as the exact list of commands below shows.
    b.link->set_ramp_enabled(false);
    QVERIFY(b.link->set_current(2.5).ok());
    QVERIFY(b.link->switch_on().ok());
    // The readbacks follow the load: 2.5 A through 0.5 ohm.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(b.now().current.value - 2.5) < 1e-3, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(b.now().voltage.value - 1.25) < 1e-2, WAIT_MS);
    // The current can reach its value before the next status read tells of the output, so the
    // state is awaited on its own.
    QTRY_COMPARE_WITH_TIMEOUT(device_state(b.now()), DeviceState::On, WAIT_MS);
    // The temperatures are read at the slow period, one poll apart: on a loaded
    // machine the ramp can settle before the last of them is first read.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().temp_mosfet.valid && b.now().temp_shunt.valid, WAIT_MS);
    // Taken again after the waits: the copy from the start of the test has the output off and may
    // lack the temperatures.
    n = b.now();
    QVERIFY(n.current.valid && n.voltage.valid && n.temp_mosfet.valid && n.temp_shunt.valid);
    QCOMPARE(commands_seen(*b.host), (QStringList{"MWI:2.5000000000", "MON"}));
    // Every readback of a cycle reached the supply.
    const QList<QByteArray> lines = b.host->lines();
    // Looks for the bare words, which commands_seen leaves out, so this and the comparison above
    // cover the two halves of the wire record.
    for (const QByteArray word : {"MST", "MRI", "MRV", "MRP", "MRT", "MRTS"})
        QVERIFY2(lines.contains(word), word.constData());
}

void TestSupplyLink::host_name_looked_up_at_the_connect_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("up");

    QTest::newRow("localhost") << "localhost" << true;
    // The top-level domain "invalid" is reserved for names that never resolve, so this row does
    // not depend on the network around the machine.
    QTest::newRow("a name that does not resolve") << "no-such-supply.invalid" << false;
}

void TestSupplyLink::host_name_looked_up_at_the_connect()
{
    QFETCH(QString, name);
    QFETCH(bool, up);

    // The simulator on the address that "localhost" names, on a port of this test's own.
    Bench b;
    // The link's address is replaced by the name after the settings were made from the simulator,
    // while the port stays the simulator's. Capturing name by reference is fine because start()
    // calls the function before it returns.
    QVERIFY(b.start(
        QStringLiteral("127.0.0.1"), [](sim::Options &o) { o.port = 10933; },
        [&name](LinkSettings &s) { s.address = name; }));
    if (up) {
        QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
        QVERIFY(b.host->lines().contains("MST"));
        return;
    }
    // The first failed attempt is enough; the link goes on trying after it.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().failed_attempts > 0, WAIT_MS);
    QVERIFY(!b.now().link_up);
    QVERIFY2(b.now().down_reason.contains(QLatin1String("does not resolve")), qPrintable(b.now().down_reason));
    // The simulator was there on the same port all the time. An empty record shows that the link
    // did not fall back to some other address when the name failed.
    QVERIFY(b.host->wire().isEmpty());
}

void TestSupplyLink::identity_over_a_slow_serial_line_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("address");

    // At about ten bits a byte, 2000 baud takes 5 ms for a byte. Model and firmware together have
    // 34 characters, so their reply needs some 170 ms, well over the time-out of 50 ms, while the
    // gap between two bytes stays far below it.
    QTest::newRow("2000 baud") << 2000 << 50 << "127.18.0.40";
    // Here a byte takes about 33 ms and the same 34 characters more than a second, against a
    // time-out of 100 ms. A time-out counted over the whole reply would fail in both rows.
    QTest::newRow("300 baud") << 300 << 100 << "127.18.0.41";
}

void TestSupplyLink::identity_over_a_slow_serial_line()
{
    QFETCH(int, baud);
    QFETCH(int, timeout_ms);
    QFETCH(QString, address);

    // Behind a serial line each reply byte comes on its own; the version's
    // reply is longer than twenty of them.
    Bench b;
    QVERIFY(b.start(
        address,
        [baud](sim::Options &o) {
            o.baud = baud;
            o.model = QStringLiteral("ORVEX-2048-SERIAL-LINE");
            o.firmware = QStringLiteral("2.4.1-serial");
            o.slew_a_per_s = 7.0;
        },
        [timeout_ms](LinkSettings &s) { s.reply_timeout_ms = timeout_ms; }));
    // The identity and the slew rate are awaited beside the first poll, because they come with
    // separate replies and may arrive at different times on such a slow line.
    QTRY_VERIFY_WITH_TIMEOUT(b.polled() && b.now().identity_valid && b.now().slew_rate.valid, WAIT_MS);
    const LinkSnapshot n = b.now();
    QCOMPARE(n.model, QStringLiteral("ORVEX-2048-SERIAL-LINE"));
    QCOMPARE(n.firmware, QStringLiteral("2.4.1-serial"));
    QCOMPARE(n.slew_rate.value, 7.0);
    // Read right at the first connection, not after a reconnection.
    QCOMPARE(b.host->state().tcp_connections, 1);
    // Asked once: the late end of a reply must not lead to a second question, whose answer could
    // then be taken for that of another command.
    QCOMPARE(b.host->lines().count("MVER"), 1);
}

// A row holds a small command of the test's own and the one line it must put on the wire.
// Set-points go out with ten decimals, slew rates with one.
void TestSupplyLink::commands_on_the_wire_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sent");

    QTest::newRow("on") << "on"
                        << "MON";
    QTest::newRow("off") << "off"
                         << "MOFF";
    QTest::newRow("reset") << "reset"
                           << "MRESET";
    QTest::newRow("stop ramp") << "stop"
                               << "MRM:STOP";
    QTest::newRow("ramp to 1.5") << "ramp 1.5"
                                 << "MRM:1.5000000000";
    QTest::newRow("at once to -2.25") << "set -2.25"
                                      << "MWI:-2.2500000000";
    // The limit itself is still allowed; 10.0001 is refused in bad_arguments_send_nothing.
    QTest::newRow("at the upper limit") << "set 10"
                                        << "MWI:10.0000000000";
    QTest::newRow("slew rate 7") << "slew 7"
                                 << "MWSR:7.0";
}

void TestSupplyLink::commands_on_the_wire()
{
    QFETCH(QString, command);
    QFETCH(QString, sent);

    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.2")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // Splits off the number, if the command has one. The words "ramp" and "set" both end in the
    // last branch below, where they differ in the ramp switch and so in the line sent.
    const QStringList words = command.split(QLatin1Char(' '));
    Result r;
    if (words.at(0) == QLatin1String("on"))
        r = b.link->switch_on();
    else if (words.at(0) == QLatin1String("off"))
        r = b.link->switch_off();
    else if (words.at(0) == QLatin1String("reset"))
        r = b.link->reset_faults();
    else if (words.at(0) == QLatin1String("stop"))
        r = b.link->stop_ramp();
    else if (words.at(0) == QLatin1String("slew"))
        r = b.link->write_slew_rate(words.at(1).toDouble());
    else {
        b.link->set_ramp_enabled(words.at(0) == QLatin1String("ramp"));
        r = b.link->set_current(words.at(1).toDouble());
    }
    QVERIFY2(r.ok(), qPrintable(r.reason));
    // No wait is needed: when the call has returned, its line has been answered and is in the
    // record. The status read that follows a switch command does not show here, because
    // commands_seen leaves out MST.
    QCOMPARE(commands_seen(*b.host), QStringList{sent});
}

void TestSupplyLink::bad_arguments_send_nothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("value");

    QTest::newRow("set-point above the limit") << "set" << 10.0001;
    QTest::newRow("set-point below the limit") << "set" << -10.5;
    // NaN compares false with both limits, so a check written as "below the minimum or above the
    // maximum" would let it through. It needs a check of its own.
    QTest::newRow("set-point not a number") << "set" << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("set-point infinite") << "set" << std::numeric_limits<double>::infinity();
    // The rate is sent with a decimal, as in "MWSR:7.0", yet only whole numbers are taken. 2.5 is
    // refused and not rounded.
    QTest::newRow("slew rate with a fraction") << "slew" << 2.5;
    QTest::newRow("slew rate negative") << "slew" << -1.0;
    QTest::newRow("slew rate above 100") << "slew" << 101.0;
    QTest::newRow("slew rate not a number") << "slew" << std::numeric_limits<double>::quiet_NaN();
}

void TestSupplyLink::bad_arguments_send_nothing()
{
    QFETCH(QString, command);
    QFETCH(double, value);

    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.3")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // The output is off and the link is up, so a refusal can come from the value alone. The
    // outcome is BadArgument, which tells the caller that the supply was never asked.
    const Result r = command == QLatin1String("set") ? b.link->set_current(value) : b.link->write_slew_rate(value);
    QCOMPARE(r.outcome, Outcome::BadArgument);
    QVERIFY(r.reason.contains(QLatin1String("nothing was sent")));
    // A poll cycle later, still nothing but polls.
    const quint64 cycles = b.now().cycles;
    // Waits until the counter has gone up by two, so that at least one cycle lies wholly after the
    // call. A command that was queued instead of refused would have been sent by then.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().cycles > cycles + 1, WAIT_MS);
    QCOMPARE(commands_seen(*b.host), QStringList());
}

void TestSupplyLink::refusal_by_the_supply_comes_back()
{
    Bench b;
    // The supply's own limit is below the operator's.
    QVERIFY(b.start(QStringLiteral("127.18.0.4"), [](sim::Options &o) { o.current_limit_a = 5.0; }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    b.link->set_ramp_enabled(false);
    // 7 A is inside the operator's limit of 10 A, so the link sends it, and above the supply's 5
    // A, so the supply answers NAK. That makes the outcome Refused, in contrast to BadArgument,
    // where nothing goes out.
    const Result r = b.link->set_current(7.0);
    QCOMPARE(r.outcome, Outcome::Refused);
    QVERIFY2(r.reason.contains(QLatin1String("NAK")), qPrintable(r.reason));
    // A refused set-point must not be remembered as the target: the state would otherwise wait for
    // a current that never comes.
    QVERIFY(!b.now().target_known);
    QCOMPARE(commands_seen(*b.host), QStringList{"MWI:7.0000000000"});
}

// The rows name what ends the ramp: reaching the target, a stop, switching off, a fault of the
// supply, or a set-point given without a ramp.
void TestSupplyLink::ramp_moves_until_the_target_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("address");

    QTest::newRow("arrives") << "arrive"
                             << "127.18.0.10";
    QTest::newRow("stopped") << "stop"
                             << "127.18.0.11";
    QTest::newRow("switched off") << "off"
                                  << "127.18.0.12";
    QTest::newRow("fault") << "fault"
                           << "127.18.0.13";
    QTest::newRow("set at once") << "set"
                                 << "127.18.0.14";
}

void TestSupplyLink::ramp_moves_until_the_target()
{
    QFETCH(QString, end);
    QFETCH(QString, address);

    Bench b;
    // A slow ramp, so that only the way chosen ends it.
    QVERIFY(
        b.start(address, [&end](sim::Options &o) { o.slew_a_per_s = end == QLatin1String("arrive") ? 10.0 : 0.5; }));
    // At 10 A/s the 3 A are reached in 0.3 s. At 0.5 A/s they would take 6 s, which leaves time
    // for the other endings to act while the current is still low.
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->switch_on().ok());
    QTRY_VERIFY_WITH_TIMEOUT(b.now().output_on, WAIT_MS);
    QVERIFY(b.link->set_current(3.0).ok());
    // Checked without waiting: set_current itself marks the ramp as going on, so a client that
    // reads the state right after the command does not see On with the old current.
    QVERIFY(b.now().moving);
    QCOMPARE(device_state(b.now()), DeviceState::Moving);
    QCOMPARE(commands_seen(*b.host).last(), QStringLiteral("MRM:3.0000000000"));
    if (end == QLatin1String("stop"))
        QVERIFY(b.link->stop_ramp().ok());
    else if (end == QLatin1String("off"))
        QVERIFY(b.link->switch_off().ok());
    else if (end == QLatin1String("fault"))
        b.host->trip(sim::STATUS_OVER_CURRENT);
    else if (end == QLatin1String("set")) {
        // The ramp has to be off before the new set-point, or the call would start another ramp
        // and moving would stay true for a different reason.
        b.link->set_ramp_enabled(false);
        QVERIFY(b.link->set_current(0.5).ok());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().moving, WAIT_MS);
    // One copy, so that the current checked below belongs to a moment at which the ramp had ended.
    const LinkSnapshot n = b.now();
    if (end == QLatin1String("arrive")) {
        QVERIFY(std::abs(n.current.value - 3.0) <= b.link->settings().ramp_tolerance);
        QCOMPARE(device_state(n), DeviceState::On);
    } else {
        // Ended by other means long before a ramp at 0.5 A/s could reach 3 A.
        QVERIFY2(n.current.value < 2.0, qPrintable(QString::number(n.current.value)));
    }
    // The ramp can be seen to end before the fault bit is read, so the state gets a wait of its
    // own.
    if (end == QLatin1String("fault"))
        QTRY_COMPARE_WITH_TIMEOUT(device_state(b.now()), DeviceState::Fault, WAIT_MS);
    // The device's states went through MOVING.
    QVERIFY(b.recorder.state_list().contains(DeviceState::Moving));
}

void TestSupplyLink::fault_shows_in_state_and_texts()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.20")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->switch_on().ok());
    QTRY_COMPARE_WITH_TIMEOUT(device_state(b.now()), DeviceState::On, WAIT_MS);
    // Two faults at once, so that their order and the way they are joined can be checked. The
    // supply also drops its output, which the snapshot shows below.
    b.host->trip(sim::STATUS_MOSFET_OVERTEMP | sim::STATUS_CROWBAR);
    QTRY_COMPARE_WITH_TIMEOUT(device_state(b.now()), DeviceState::Fault, WAIT_MS);
    const LinkSnapshot n = b.now();
    QCOMPARE(fault_texts(n), (QStringList{"MOSFET OVERTEMPERATURE", "CrowBar"}));
    QVERIFY(!n.output_on);
    const QString status = device_status(n, b.link->settings(), n.status_at_us);
    QVERIFY2(status.contains(QLatin1String("MOSFET OVERTEMPERATURE, CrowBar")), qPrintable(status));
    // Switching on is refused by the supply while the fault latches; a reset clears it.
    QCOMPARE(b.link->switch_on().outcome, Outcome::Refused);
    QVERIFY(b.link->reset_faults().ok());
    // Off, not On: a reset clears the faults but does not bring back the output that was on before
    // the trip.
    QTRY_COMPARE_WITH_TIMEOUT(device_state(b.now()), DeviceState::Off, WAIT_MS);
    QVERIFY(fault_texts(b.now()).isEmpty());
}

void TestSupplyLink::commands_refused_while_down()
{
    // Nothing listens at this address.
    LinkSettings s;
    s.address = QStringLiteral("127.18.0.21");
    s.port = 10001;
    s.transport = Transport::Tcp;
    Recorder recorder;
    SupplyLink link(s, &recorder);
    link.start();
    // Until the first attempt has failed the state is Init. Waiting for the failure makes the
    // Unknown below a firm expectation.
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().failed_attempts > 0, WAIT_MS);
    const LinkSnapshot n = link.snapshot();
    QVERIFY(!n.link_up);
    QVERIFY(!n.down_reason.isEmpty());
    QCOMPARE(device_state(n), DeviceState::Unknown);
    const QString status = device_status(n, s, n.down_since_us);
    QVERIFY2(status.contains(n.down_reason) && status.contains(local_time_text(n.down_since_us)), qPrintable(status));
    // The arguments are good ones, so that the missing link is the reason for the refusal and not
    // a bad value. The results are gathered when the list is built, before the first check runs.
    for (const Result &r :
        {link.switch_on(), link.switch_off(), link.reset_faults(), link.stop_ramp(), link.set_current(1.0),
            link.write_slew_rate(5), link.lock(), link.read_parameters(), link.write_parameters({"13:1"})}) {
        QCOMPARE(r.outcome, Outcome::NoLink);
        QVERIFY(r.reason.contains(QLatin1String("down")));
    }
    QString password = QStringLiteral("orvex");
    QCOMPARE(link.unlock(&password).outcome, Outcome::NoLink);
    // The string is emptied even though nothing was sent, which is why unlock takes a pointer. A
    // caller must not count on using the same text for another try.
    QVERIFY(password.isEmpty());
}

void TestSupplyLink::drop_invalidates_and_reconnects()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.22")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // The readings have to be valid before the drop; otherwise their being invalid afterwards
    // would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().current.valid && b.now().temp_shunt.valid, WAIT_MS);
    b.host->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().link_up, WAIT_MS);
    // All the flags are read from one snapshot: the readings, the status and the identity must
    // already be invalid in the snapshot that first shows the link as down. A reader never finds
    // an old value marked valid beside a lost link.
    LinkSnapshot n = b.now();
    for (const Reading &r : {n.current, n.voltage, n.dc_link, n.temp_mosfet, n.temp_shunt, n.slew_rate})
        QVERIFY(!r.valid);
    QVERIFY(!n.status_valid && !n.identity_valid);
    QVERIFY(!n.down_reason.isEmpty());
    QCOMPARE(device_state(n), DeviceState::Unknown);
    // Attempts go on, with growing pauses, until the supply is back.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().failed_attempts >= 2, WAIT_MS);
    // Empties the record while the simulator is stopped, so that its first line below is the first
    // of the new connection. That must be the probe TEST, sent before the polling starts.
    b.host->clear_wire();
    QString error;
    QVERIFY2(b.host->start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(b.now().link_up, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(b.now().current.valid && b.now().status_valid, WAIT_MS);
    QCOMPARE(b.host->lines().first(), QByteArray("TEST"));
    QCOMPARE(device_state(b.now()), DeviceState::Off);
    QVERIFY(b.recorder.fields() & FIELD_LINK);
}

void TestSupplyLink::silent_supply_closes_the_link()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.23")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    b.host->set_silent(true);
    // A reply that did not come makes its readback invalid at once.
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().status_valid || !b.now().current.valid, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().link_up, WAIT_MS);
    QVERIFY2(b.now().down_reason.contains(QLatin1String("stopped answering")), qPrintable(b.now().down_reason));
    // The probe of the next attempts fails until the supply answers again.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().failed_attempts >= 1, WAIT_MS);
    // Still down although the simulator is running: reaching the supply is not enough, its answer
    // to the probe decides.
    QVERIFY(!b.now().link_up);
    b.host->set_silent(false);
    QTRY_VERIFY_WITH_TIMEOUT(b.now().link_up && b.now().status_valid, WAIT_MS);
}

void TestSupplyLink::parameters_read_in_order()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.30")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // Cells with values of their own, so that the list compared below cannot come from defaults.
    b.host->set_cell(5, QStringLiteral("0.125"));
    b.host->set_cell(27, QStringLiteral("PSU-7"));
    // The call returns as soon as the run has been started; the cells are read afterwards, between
    // the polls. The state is Running from that moment, which the next line checks without
    // waiting.
    QVERIFY(b.link->read_parameters().ok());
    QCOMPARE(device_state(b.now()), DeviceState::Running);
    // A second run is refused while the first goes on.
    QCOMPARE(b.link->read_parameters().outcome, Outcome::BadArgument);
    // The run is None again when the last cell is done, and the report is there at the same time:
    // it is read from the next snapshot without another wait.
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    const LinkSnapshot n = b.now();
    const QStringList cells = b.host->state().cells;
    QStringList expected;
    // Built from the simulator's own cells, so both the values and the order by row are compared.
    // A cell without a value would appear as its row and a colon.
    for (int row = 0; row < cells.size(); ++row)
        expected << parameter_line(row, cells.at(row));
    QCOMPARE(n.parameters, expected);
    QVERIFY(n.parameters.contains(QStringLiteral("5:0.125")));
    QVERIFY(n.parameters.contains(QStringLiteral("27:PSU-7")));
    QCOMPARE(n.report.size(), 1);
    QVERIFY2(n.report.first().startsWith(QLatin1String("read complete: 31 of 31")), qPrintable(n.report.first()));
    QVERIFY(b.recorder.fields() & FIELD_PARAMETERS);
    // The listener must have been given the same report as the snapshot shows, since a device
    // pushes what was published.
    QCOMPARE(b.recorder.report_list().last(), n.report);
    // Cells went out in row order.
    QStringList reads;
    for (const QString &c : commands_seen(*b.host))
        if (c.startsWith(QLatin1String("MRG:")))
            reads << c;
    QStringList in_order;
    // Rows 0 to 30, each asked for once: a repeated read would make the lists differ just as a
    // wrong order would.
    for (int row = 0; row < 31; ++row)
        in_order << QStringLiteral("MRG:%1").arg(row);
    QCOMPARE(reads, in_order);
    // The poll went on between the cells.
    QVERIFY(n.cycles > 3);
}

void TestSupplyLink::parameters_written_and_read_back()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.31")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    b.host->set_nak_cells({15});
    // Cell 0 is closed without the password; 13 and 14 are open, 15 is refused by the supply.
    QVERIFY(b.link->write_parameters({"14:0.25", "0:1.5", "13:0.5", "15:9"}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    LinkSnapshot n = b.now();
    // Two of four: cells 13 and 14 were written, cell 0 was skipped and cell 15 refused. One bad
    // cell does not end the run.
    QVERIFY2(n.report.first().startsWith(QLatin1String("write incomplete: 2 of 4")), qPrintable(n.report.join("|")));
    QVERIFY(n.report.contains(QStringLiteral("0: skipped: closed without the access password")));
    QVERIFY2(
        n.report.filter(QRegularExpression("^15: not written: .*NAK")).size() == 1, qPrintable(n.report.join("|")));
    // The lines were given as 14, 0, 13, 15 and go out by row. An accepted write is followed by a
    // read of the same cell. The refused 15 has no read after it, and the skipped 0 left no trace
    // on the wire.
    QCOMPARE(commands_seen(*b.host), (QStringList{"MWG:13:0.5", "MRG:13", "MWG:14:0.25", "MRG:14", "MWG:15:9"}));
    QCOMPARE(b.host->state().cells.at(13), QStringLiteral("0.5"));
    QCOMPARE(b.host->state().cells.at(14), QStringLiteral("0.25"));

    // A supply that keeps something else than it was given.
    b.host->clear_wire();
    // From here a read of any cell is answered with 0.499, whatever was written, so the write of
    // 0.5 is accepted but comes back different. The run has to report that, with both values, and
    // not count the accepted write as enough.
    b.host->set_reply("MRG", "0.499\r\n");
    QVERIFY(b.link->write_parameters({"13:0.5"}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    n = b.now();
    QVERIFY(n.report.contains(QStringLiteral("13: differs: wrote \"0.5\", read back \"0.499\"")));
    QVERIFY(n.report.first().contains(QLatin1String("1 differ")));
}

void TestSupplyLink::parameters_write_refused_while_on()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.32")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->switch_on().ok());
    QTRY_VERIFY_WITH_TIMEOUT(b.now().output_on, WAIT_MS);
    // The snapshot already shows the output as on, so this is the plain case: the write is refused
    // before the run begins.
    const Result r = b.link->write_parameters({"13:0.5"});
    QCOMPARE(r.outcome, Outcome::BadArgument);
    QVERIFY(r.reason.contains(QLatin1String("output is on")));
    // The output switched on behind the last poll's back: the fresh read catches it.
    QVERIFY(b.link->switch_off().ok());
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().output_on, WAIT_MS);
    // Sets the bit in the simulator directly, without a command of the link. The snapshot may
    // still say off until the next poll, so write_parameters must not rely on it alone.
    b.host->set_status_bits(sim::STATUS_OUTPUT_ON, true);
    const Result late = b.link->write_parameters({"13:0.5"});
    QCOMPARE(late.outcome, Outcome::BadArgument);
    // Looks at the whole test, both refusals included: no cell was written.
    QVERIFY(!commands_seen(*b.host).join(QLatin1Char(' ')).contains(QLatin1String("MWG")));
}

void TestSupplyLink::bad_parameter_lines_send_nothing()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.33")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // A line without a colon after a good one, a row given twice, a row past 30, and no lines at
    // all. The good first lines must not be sent either.
    for (const QStringList &lines :
        {QStringList{"13:1", "x"}, QStringList{"13:1", "13:2"}, QStringList{"40:1"}, QStringList{}}) {
        const Result r = b.link->write_parameters(lines);
        QCOMPARE(r.outcome, Outcome::BadArgument);
        QVERIFY(r.reason.contains(QLatin1String("nothing was sent")));
    }
    // A refused list leaves no run behind, so the next one is not turned away as a second run.
    QCOMPARE(b.now().run, ParameterRun::None);
    QCOMPARE(commands_seen(*b.host), QStringList());
}

void TestSupplyLink::password_unlocks_and_is_never_kept()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.34"), [](sim::Options &o) { o.password = QStringLiteral("s3cret-pw"); }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    // The supply repeats what it got in its refusal.
    b.host->set_reply("PASSWORD", "#PASSWORD:wrong-pw:NAK\r\n");
    // unlock takes a pointer and empties the string, so the test keeps it in a variable it can
    // look at afterwards.
    QString wrong = QStringLiteral("wrong-pw");
    const Result refused = b.link->unlock(&wrong);
    QCOMPARE(refused.outcome, Outcome::Refused);
    QVERIFY(wrong.isEmpty());
    // The prepared reply contains the text that was sent. Both the reason and the stored reply of
    // the result could carry it on into a log or a status, so both are searched.
    QVERIFY(!refused.reason.contains(QLatin1String("wrong-pw")));
    QVERIFY(!refused.reply.contains(QLatin1String("wrong-pw")));
    QVERIFY(!b.now().full_access);
    // Takes the prepared refusal away, so that the next unlock is judged by the simulator's own
    // check of the password.
    b.host->clear_replies();

    // Locked, a closed cell is skipped with nothing sent.
    QVERIFY(b.link->write_parameters({"0:2"}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    QVERIFY(!commands_seen(*b.host).join(QLatin1Char(' ')).contains(QLatin1String("MWG")));

    QString right = QStringLiteral("s3cret-pw");
    const Result accepted = b.link->unlock(&right);
    QVERIFY2(accepted.ok(), qPrintable(accepted.reason));
    // Emptied after a success as well, so the caller's text is gone whatever the outcome.
    QVERIFY(right.isEmpty());
    QVERIFY(b.now().full_access);
    QVERIFY(b.link->write_parameters({"0:2"}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    QCOMPARE(b.host->state().cells.at(0), QStringLiteral("2"));

    QVERIFY(b.link->lock().ok());
    QVERIFY(!b.now().full_access);
    // The lock sends a PASSWORD line too, with a word other than the password, and full access is
    // gone after it. The simulator's record holds the texts because they were really sent; the
    // checks that follow concern what the device shows.
    QCOMPARE(commands_seen(*b.host).filter(QStringLiteral("PASSWORD")),
        (QStringList{"PASSWORD:wrong-pw", "PASSWORD:s3cret-pw", "PASSWORD:Tavol"}));
    // Nothing the device shows or publishes holds either text.
    const LinkSnapshot n = b.now();
    const QString shown
        = device_status(n, b.link->settings(), n.status_at_us) + n.report.join(QLatin1Char('\n')) + n.down_reason;
    QVERIFY(!shown.contains(QLatin1String("s3cret")) && !shown.contains(QLatin1String("wrong-pw")));
}

void TestSupplyLink::run_stopped_by_a_drop_is_reported()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.35")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->read_parameters().ok());
    // At least three cells first, so that the drop comes in the middle of the run and there is
    // something to keep.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().run_done >= 3, WAIT_MS);
    b.host->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().link_up, WAIT_MS);
    const LinkSnapshot n = b.now();
    // The end of the run and its report are already in the snapshot that shows the link as down; a
    // state of Running never outlives the link.
    QCOMPARE(n.run, ParameterRun::None);
    QVERIFY2(n.report.first().startsWith(QLatin1String("read stopped")), qPrintable(n.report.first()));
    QVERIFY(n.report.first().contains(QLatin1String("link was lost")));
    // The cells read before the drop are kept, but fewer than the full 31, which tells a broken
    // run from a complete one.
    QVERIFY(n.parameters.size() >= 3 && n.parameters.size() < 31);
}

void TestSupplyLink::cycle_arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<QString>("plan"); // upper lower cycles hold-upper hold-lower final approach tolerance slew
    QTest::addColumn<QString>("problem");

    // The smallest complete set of arguments. One hold serves for both currents, hence the two 2s
    // in the plan; the approach is below and the tolerance 0.05 when not given, and the 0 at the
    // end stands for no slew rate.
    const QStringList full{"upper=5", "lower=-5", "cycles=3", "hold=2", "final=1"};
    QTest::newRow("all given") << full << QVariantMap() << "5 -5 3 2 2 1 below 0.05 0"
                               << "";
    QTest::newRow("from above, own holds, slew") << QStringList{"upper=4", "lower=-4", "cycles=1", "hold-upper=1",
        "hold-lower=3", "final=-1", "approach=above", "tolerance=0.01", "slew=20"}
                                                 << QVariantMap() << "4 -4 1 1 3 -1 above 0.01 20"
                                                 << "";
    QTest::newRow("all from the properties") << QStringList()
                                             << QVariantMap{{"upper", "6"}, {"lower", "-6"}, {"cycles", "2"},
                                                    {"hold", "5"}, {"final", "0.5"}, {"approach", "below"}}
                                             << "6 -6 2 5 5 0.5 below 0.05 0"
                                             << "";
    QTest::newRow("an argument over its property")
        << QStringList{"upper=3"}
        << QVariantMap{{"upper", "6"}, {"lower", "-6"}, {"cycles", "2"}, {"hold", "5"}, {"final", "0.5"}}
        << "3 -6 2 5 5 0.5 below 0.05 0"
        << "";
    // The general hold given as an argument beats the special holds set as properties: both become
    // 1, not 9 and 8. Otherwise a hold typed by the operator would have no effect on a device with
    // those properties.
    QTest::newRow("hold given: the properties of the holds count no more")
        << QStringList{"hold=1"}
        << QVariantMap{{"upper", "6"}, {"lower", "-6"}, {"cycles", "2"}, {"hold-upper", "9"}, {"hold-lower", "8"},
               {"final", "0.5"}}
        << "6 -6 2 1 1 0.5 below 0.05 0"
        << "";
    // The message has to name both ways of giving the value, the argument and the property.
    QTest::newRow("hold missing") << QStringList{"upper=5", "lower=-5", "cycles=3", "final=1"} << QVariantMap() << ""
                                  << "the parameter hold is neither given (hold=...) nor set as the property CycleHold";
    QTest::newRow("final missing") << QStringList{"upper=5", "lower=-5", "cycles=3", "hold=1"} << QVariantMap() << ""
                                   << "the property CycleFinal";
    QTest::newRow("no name=value") << (full + QStringList{"upper 5"}) << QVariantMap() << ""
                                   << "\"upper 5\" is no parameter";
    QTest::newRow("unknown name") << (full + QStringList{"speed=3"}) << QVariantMap() << ""
                                  << "\"speed=3\" is no parameter";
    // full already holds upper=5. The second value is refused and not taken over the first.
    QTest::newRow("given twice") << (full + QStringList{"upper=6"}) << QVariantMap() << ""
                                 << "the parameter upper is given twice";
    QTest::newRow("not a number") << QStringList{"upper=five", "lower=-5", "cycles=3", "hold=2", "final=1"}
                                  << QVariantMap() << ""
                                  << "upper takes a number, not \"five\"";
    // A property is checked as strictly as an argument: 2.5 cycles are neither rounded nor cut to
    // 2.
    QTest::newRow("bad property") << QStringList()
                                  << QVariantMap{{"upper", "6"}, {"lower", "-6"}, {"cycles", "2.5"}, {"hold", "5"},
                                         {"final", "0.5"}}
                                  << ""
                                  << "cycles takes a whole number, not \"2.5\"";
    QTest::newRow("approach") << (full + QStringList{"approach=sideways"}) << QVariantMap() << ""
                              << "approach takes above or below";
}

void TestSupplyLink::cycle_arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, properties);
    QFETCH(QString, plan);
    QFETCH(QString, problem);
    // The table uses QVariantMap because Qt can already keep that type in a cell. cycle_plan_from
    // gets the properties as plain text, so the values are turned into strings here.
    QMap<QString, QString> defaults;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        defaults.insert(it.key(), it.value().toString());
    cycle::Plan read;
    QString why;
    const bool ok = cycle_plan_from(arguments, defaults, &read, &why);
    if (!problem.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(why.contains(problem), qPrintable(why));
        return;
    }
    QVERIFY2(ok, qPrintable(why));
    // The numbers are printed in their shortest form, so 5.0 appears as "5" and the plans in the
    // table can stay short. The slew rate is optional, and an absent one is shown as 0.
    const QString shown = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                              .arg(read.upper_a)
                              .arg(read.lower_a)
                              .arg(read.cycles)
                              .arg(read.hold_upper_s)
                              .arg(read.hold_lower_s)
                              .arg(read.final_a)
                              .arg(cycle::approach_word(read.approach))
                              .arg(read.tolerance_a)
                              .arg(read.slew_a_per_s.value_or(0));
    QCOMPARE(shown, plan);
    // A hyphen in the parameter name becomes a capital in the property name. The second check
    // covers a name that cannot be worked out that way: slew belongs to CycleSlewRate.
    QCOMPARE(cycle_property_name("hold-upper"), QStringLiteral("CycleHoldUpper"));
    QCOMPARE(cycle_property_name("slew"), QStringLiteral("CycleSlewRate"));
}

namespace {
// Two cycles between 3 and -3 A at 40 A/s, then 1 A from below.
cycle::Plan link_plan(double hold_s)
{
    // A swing of 6 A at 40 A/s lasts 0.15 s, so the hold decides the length of a run. Tests pass
    // 0.1 s to see it end and 30 s to keep it in the first hold while they disturb it.
    cycle::Plan plan;
    plan.upper_a = 3.0;
    plan.lower_a = -3.0;
    plan.cycles = 2;
    plan.hold_upper_s = hold_s;
    plan.hold_lower_s = hold_s;
    plan.final_a = 1.0;
    plan.slew_a_per_s = 40;
    return plan;
}

// The lines that set something, without the readbacks.
QStringList settings_seen(const sim::Host &host)
{
    // Matches MRM, MWSR, MWI and MOFF. MON and the cell commands MRG and MWG are left out, so
    // switching on or a parameter run does not disturb the comparison.
    return commands_seen(host).filter(QRegularExpression(QStringLiteral("^M(RM|WSR|WI|OFF)")));
}
} // namespace

void TestSupplyLink::cycle_reaches_the_set_point_moving()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.60")));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->switch_on().ok());
    QTRY_VERIFY_WITH_TIMEOUT(b.now().output_on, WAIT_MS);
    b.host->clear_wire();
    QVERIFY(b.link->start_cycle(link_plan(0.1)).ok());
    // MOVING from the start of the run to its end, the step in the status.
    QVERIFY(b.now().cycling);
    QCOMPARE(device_state(b.now()), DeviceState::Moving);
    // The step appears in the status a little later than the flag, so it is awaited and not
    // checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(
        device_status(b.now(), b.link->settings(), 0).contains(QLatin1String("Cycling, ")), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().cycling, WAIT_MS);
    const LinkSnapshot n = b.now();
    QCOMPARE(n.cycle_ending, cycle::Ending::Reached);
    QVERIFY2(n.cycle_report.startsWith(QLatin1String("the set-point 1.0000 A was reached from below")),
        qPrintable(n.cycle_report));
    QCOMPARE(device_state(n), DeviceState::On);
    QVERIFY(device_status(n, b.link->settings(), 0).contains(QLatin1String("The last cycling run, ended")));
    // The run sets its slew rate, swings twice between 3 and -3 A, and goes to 1 A. The last swing
    // ended at -3 A, so 1 A is reached rising, as the approach from below asks, with no extra
    // swing. The slew rate of before, 10, is put back at the end.
    QCOMPARE(settings_seen(*b.host),
        (QStringList{"MWSR:40.0", "MRM:3.0000000000", "MRM:-3.0000000000", "MRM:3.0000000000", "MRM:-3.0000000000",
            "MRM:1.0000000000", "MWSR:10.0"}));
    // The slew rate the device shows is the one in force again.
    QTRY_COMPARE_WITH_TIMEOUT(b.now().slew_rate.value, 10.0, WAIT_MS);
    QVERIFY(b.recorder.fields() & FIELD_CYCLE);
}

void TestSupplyLink::cycle_refused_sends_nothing()
{
    Bench b;
    // Lowers the operator's upper limit alone; the lower one stays at -10 A, as the message
    // checked below shows.
    QVERIFY(b.start(QStringLiteral("127.18.0.61"), {}, [](LinkSettings &s) { s.current_max = 2.5; }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    b.host->clear_wire();
    // Beyond the operator's limits.
    const Result beyond = b.link->start_cycle(link_plan(0.1));
    QCOMPARE(beyond.outcome, Outcome::BadArgument);
    // The plan's final current and its lower one are inside the limits; its upper 3 A are not. The
    // plan is judged as a whole before anything is sent, not when the ramp gets there.
    QVERIFY2(beyond.reason.contains(QLatin1String("3.0000 A is outside the operator limits -10.0000 to 2.5000 A")),
        qPrintable(beyond.reason));
    // While a parameter run goes on.
    cycle::Plan within = link_plan(0.1);
    // Brings the plan inside the limits, so that the parameter run is the one thing left to refuse
    // it.
    within.upper_a = 2.0;
    within.lower_a = -2.0;
    QVERIFY(b.link->read_parameters().ok());
    const Result busy = b.link->start_cycle(within);
    QCOMPARE(busy.outcome, Outcome::BadArgument);
    QVERIFY2(busy.reason.contains(QLatin1String("parameter run")), qPrintable(busy.reason));
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    QVERIFY(settings_seen(*b.host).isEmpty());
    // A refused start does not even ask the supply for its slew rate.
    QVERIFY(!b.host->lines().contains("MRSR"));
    // Abort without a run: nothing to do.
    QVERIFY(b.link->abort_cycle().ok());
    QVERIFY(settings_seen(*b.host).isEmpty());
}

void TestSupplyLink::cycle_endings_data()
{
    QTest::addColumn<QString>("upset");
    QTest::addColumn<QString>("address");
    // The ending is kept as a number because its type is not declared for QVariant here, unlike
    // DeviceState.
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("after"); // what goes out from the upset on

    QTest::newRow("Abort") << "abort"
                           << "127.18.0.62" << int(cycle::Ending::Aborted)
                           << "aborted by Abort; the ramp was stopped at 3.000 A"
                           << QStringList{"MRM:STOP", "MWSR:10.0"};
    // The order matters: the cycling ramp is stopped and the old slew rate put back first, then
    // the new set-point goes out, so it ramps at the normal rate and not at that of the run.
    QTest::newRow("a set-point") << "set"
                                 << "127.18.0.63" << int(cycle::Ending::Aborted)
                                 << "aborted by a set-point; the ramp was stopped at 3.000 A"
                                 << QStringList{"MRM:STOP", "MWSR:10.0", "MRM:0.5000000000"};
    // The cleaning up comes before MOFF here too. The user's command is still carried out in the
    // same call.
    QTest::newRow("Off") << "off"
                         << "127.18.0.64" << int(cycle::Ending::Aborted) << "aborted by Off"
                         << QStringList{"MRM:STOP", "MWSR:10.0", "MOFF"};
    // Nobody calls the link in this row. It finds the fault by its own poll, ends the run and
    // still stops the ramp and restores the slew rate.
    QTest::newRow("fault") << "trip"
                           << "127.18.0.65" << int(cycle::Ending::Fault) << "the supply reports: Over Current"
                           << QStringList{"MRM:STOP", "MWSR:10.0"};
    QTest::newRow("drop") << "drop"
                          << "127.18.0.66" << int(cycle::Ending::LinkLost)
                          << "the ramp could not be stopped, the link is down" << QStringList();
}

void TestSupplyLink::cycle_endings()
{
    QFETCH(QString, upset);
    QFETCH(QString, address);
    QFETCH(int, ending);
    QFETCH(QString, report);
    QFETCH(QStringList, after);

    Bench b;
    QVERIFY(b.start(address, {}, [](LinkSettings &s) { s.poll_period_ms = 100; }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->switch_on().ok());
    QTRY_VERIFY_WITH_TIMEOUT(b.now().output_on, WAIT_MS);
    // Holds of 30 s, twice the longest wait of the test, so the run cannot reach its end on its
    // own.
    QVERIFY(b.link->start_cycle(link_plan(30.0)).ok());
    // Holding at the upper current for 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        b.now().cycle_step.contains(QLatin1String("holding 3.0000 A")) && b.host->state().current_a == 3.0, WAIT_MS);
    // From here the record holds what the upset causes; the lines that started the run are gone.
    b.host->clear_wire();
    if (upset == QLatin1String("abort"))
        QVERIFY(b.link->abort_cycle().ok());
    else if (upset == QLatin1String("set"))
        QVERIFY(b.link->set_current(0.5).ok());
    else if (upset == QLatin1String("off"))
        QVERIFY(b.link->switch_off().ok());
    else if (upset == QLatin1String("trip"))
        b.host->trip(sim::STATUS_OVER_CURRENT);
    else
        b.host->drop_client();
    // Needed for the fault and the drop, which the link finds out by itself some time later.
    QTRY_VERIFY_WITH_TIMEOUT(!b.now().cycling, WAIT_MS);
    const LinkSnapshot n = b.now();
    QCOMPARE(int(n.cycle_ending), ending);
    QVERIFY2(n.cycle_report.contains(report), qPrintable(n.cycle_report));
    QVERIFY(device_status(n, b.link->settings(), 0).contains(QLatin1String("The last cycling run stopped early")));
    // For the drop the list is empty: with no link nothing could be stopped, and the report says
    // so.
    QCOMPARE(settings_seen(*b.host), after);
}

namespace {
// Late enough that status, current and voltage alone outlast the poll period of 50 ms.
constexpr int LATE_REPLY_MS = 25;

// The longest row of the run's exchanges on the wire with no status read among them.
int longest_run_without_a_poll(const QList<QByteArray> &lines, const QRegularExpression &run_line)
{
    // A status read sets the count back to 0; other poll lines neither count nor reset. For MRG:0,
    // MRI, MRG:1, MST, MRG:2 the result is 2.
    int longest = 0;
    int row = 0;
    for (const QByteArray &line : lines) {
        if (line == "MST") {
            row = 0;
        } else if (run_line.match(QString::fromUtf8(line)).hasMatch()) {
            longest = std::max(longest, ++row);
        }
    }
    return longest;
}

// Counts status reads between the first and the last line of the run, so the polls before and
// after it do not help the test to pass. For MST, MRG:0, MST, MRG:1, MST the result is 1. Without
// a line of the run it is 0.
int polls_between_run_lines(const QList<QByteArray> &lines, const QRegularExpression &run_line)
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (run_line.match(QString::fromUtf8(lines.at(i))).hasMatch()) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return 0;
    return static_cast<int>(std::count(lines.begin() + first, lines.begin() + last, QByteArray("MST")));
}
} // namespace

void TestSupplyLink::runs_move_on_while_polls_overrun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("run_lines"); // what the run sends, beside the poll

    QTest::newRow("parameter read") << "read"
                                    << "127.18.0.70"
                                    << "^MRG:";
    // The read after a write belongs to the run too, so a cell written counts as two exchanges.
    QTest::newRow("parameter write") << "write"
                                     << "127.18.0.71"
                                     << "^M(WG|RG):";
    QTest::newRow("cycling") << "cycle"
                             << "127.18.0.72"
                             << "^M(RM|WSR):";
}

// A supply that answers so late that every poll outlasts its period: the poll
// is always due, and a run under way still moves on between the polls.
void TestSupplyLink::runs_move_on_while_polls_overrun()
{
    QFETCH(QString, kind);
    QFETCH(QString, address);
    QFETCH(QString, run_lines);
    const QRegularExpression run_line(run_lines);

    Bench b;
    QVERIFY(b.start(address));
    // The reply delay was chosen against this period: three replies of 25 ms make 75 ms, more than
    // 50. Should the period grow, the polls would no longer overrun and the test would lose its
    // point.
    QCOMPARE(b.link->settings().poll_period_ms, 50);
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    if (kind == QLatin1String("cycle")) {
        QVERIFY(b.link->switch_on().ok());
        QTRY_VERIFY_WITH_TIMEOUT(b.now().output_on, WAIT_MS);
    }
    b.host->set_delay_ms(LATE_REPLY_MS);
    // A poll cycle with late replies first, so that the run begins behind an overrun.
    const quint64 before = b.now().cycles;
    // Two more cycles, because the first one to be counted may have begun before the delay was
    // set.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().cycles >= before + 2, WAIT_MS);
    b.host->clear_wire();
    const quint64 at_start = b.now().cycles;

    if (kind == QLatin1String("read")) {
        QVERIFY(b.link->read_parameters().ok());
        QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
        // value(0) gives an empty text when there is no report, so the check fails with a message,
        // where first() on an empty list would not be allowed.
        QVERIFY2(b.now().report.value(0).startsWith(QLatin1String("read complete: 31 of 31")),
            qPrintable(b.now().report.join("|")));
    } else if (kind == QLatin1String("write")) {
        QVERIFY(b.link->write_parameters({"13:0.5", "14:0.25", "15:1.5"}).ok());
        QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
        QVERIFY2(b.now().report.value(0).startsWith(QLatin1String("write complete: 3 of 3")),
            qPrintable(b.now().report.join("|")));
        QCOMPARE(b.host->state().cells.at(14), QStringLiteral("0.25"));
    } else {
        QVERIFY(b.link->start_cycle(link_plan(0.1)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!b.now().cycling, WAIT_MS);
        QCOMPARE(b.now().cycle_ending, cycle::Ending::Reached);
        // The run went through to its end, including the restoring of the slew rate, with the
        // polls late all the while.
        QCOMPARE(settings_seen(*b.host).last(), QStringLiteral("MWSR:10.0"));
    }

    // The poll went on through the run, between its exchanges.
    const QList<QByteArray> lines = b.host->lines();
    const int polls = polls_between_run_lines(lines, run_line);
    // This guards one side, that the run does not push the poll aside. The end of the run awaited
    // above guards the other, that the poll does not starve the run.
    QVERIFY2(polls >= 2, qPrintable(QStringLiteral("%1 status reads during the run").arg(polls)));
    QVERIFY(b.now().cycles >= at_start + 2);
    const int longest = longest_run_without_a_poll(lines, run_line);
    // The lower bound makes sure that the pattern matched at all; the upper one keeps the run to a
    // few exchanges before a status read gets its turn, so a fault is noticed in time.
    QVERIFY2(longest >= 1 && longest <= 4, qPrintable(QStringLiteral("%1 run exchanges in a row").arg(longest)));
}

// A cell read takes longer than the poll period (its quiet pauses), while
// the poll itself fits in it: the poll that comes late after a cell is
// followed by the next one at once, so the poll keeps its rate beside the run.
void TestSupplyLink::poll_keeps_its_pace_beside_slow_run_steps()
{
    Bench b;
    QVERIFY(b.start(QStringLiteral("127.18.0.73")));
    QCOMPARE(b.link->settings().poll_period_ms, 50);
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    b.host->clear_wire();
    QVERIFY(b.link->read_parameters().ok());
    QTRY_COMPARE_WITH_TIMEOUT(b.now().run, ParameterRun::None, WAIT_MS);
    QVERIFY(b.now().report.value(0).startsWith(QLatin1String("read complete: 31 of 31")));
    const QRegularExpression cell_read(QStringLiteral("^MRG:"));
    const QList<QByteArray> lines = b.host->lines();
    // Counted between the first and the last cell read, so the 31 cells leave 30 gaps.
    const int polls = polls_between_run_lines(lines, cell_read);
    // Two polls between two cells, about: a cell lasts two poll periods.
    const int gaps = 30;
    // Asks for 1.5 polls a gap, in whole numbers: 2 * polls >= 90, so at least 45. Two a gap would
    // be 60; the difference leaves room for a loaded machine. One poll a gap, 30, fails.
    QVERIFY2(2 * polls >= 3 * gaps, qPrintable(QStringLiteral("%1 status reads between 31 cells").arg(polls)));
}

void TestSupplyLink::switch_reads_the_status_before_returning_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("before"); // what the supply is put in first
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<DeviceState>("state");

    // The list includes MST: the command is followed by one status read, and the call returns
    // after both.
    QTest::newRow("on") << "on"
                        << "" << QStringList{"MON", "MST"} << DeviceState::On;
    QTest::newRow("off") << "off"
                         << "on" << QStringList{"MOFF", "MST"} << DeviceState::Off;
    // A fault the reset does not clear (forced on): the state after the reset shows it at once.
    QTest::newRow("reset") << "reset"
                           << "forced fault" << QStringList{"MRESET", "MST"} << DeviceState::Fault;
}

void TestSupplyLink::switch_reads_the_status_before_returning()
{
    QFETCH(QString, command);
    QFETCH(QString, before);
    QFETCH(QStringList, sent);
    QFETCH(DeviceState, state);

    Bench b;
    // The poll reads the status once at the start and then not for a minute:
    // whatever the snapshot shows after the command, the command read it.
    QVERIFY(b.start(QStringLiteral("127.18.28.1"), {}, [](LinkSettings &s) { s.poll_period_ms = POLL_PERIOD_MAX_MS; }));
    // Also waits for a slow readback, so that the reads belonging to the connection do not fall
    // into the record compared below.
    QTRY_VERIFY_WITH_TIMEOUT(b.polled() && b.now().temp_shunt.valid, WAIT_MS);
    if (before == QLatin1String("on"))
        QVERIFY(b.link->switch_on().ok());
    else if (before == QLatin1String("forced fault"))
        b.host->set_status_bits(sim::STATUS_MAGNET_FAULT, true);
    // Drops the commands that brought the supply into its starting state.
    b.host->clear_wire();
    Result r;
    if (command == QLatin1String("on"))
        r = b.link->switch_on();
    else if (command == QLatin1String("off"))
        r = b.link->switch_off();
    else
        r = b.link->reset_faults();
    QVERIFY2(r.ok(), qPrintable(r.reason));
    // No wait here: the state must be right when the call returns, since the next poll is too far
    // off to correct it.
    QCOMPARE(device_state(b.now()), state);
    QStringList seen;
    for (const QByteArray &line : b.host->lines())
        seen << QString::fromUtf8(line);
    // Takes the complete record and not commands_seen, which would hide the very MST in question.
    // An extra poll line would fail the comparison.
    QCOMPARE(seen, sent);
}

void TestSupplyLink::reconnect_pause_grows_and_starts_again_after_a_link_up()
{
    // The pauses each failed attempt announced, in order.
    struct Pauses : SupplyLink::Listener
    {
        // Called for publications of many kinds, so a failure is recognised by a change of the
        // counter. A return to 0 after a link came up is not recorded, but last_failed takes it
        // over, so that the next first failure counts as a change again.
        void published(const LinkSnapshot &n, quint32) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (n.failed_attempts != last_failed && n.failed_attempts > 0)
                seen << n.next_pause_ms;
            last_failed = n.failed_attempts;
        }
        QList<int> list() const
        {
            std::lock_guard<std::mutex> lock(mutex);
            return seen;
        }
        // Empties the list and leaves last_failed alone, because the link's counter goes on from
        // where it is.
        void clear()
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.clear();
        }
        mutable std::mutex mutex;
        QList<int> seen;
        int last_failed = 0;
    } pauses;

    auto host = started(options_at(QStringLiteral("127.18.28.2")));
    QVERIFY(host);
    LinkSettings s = settings_for(*host);
    s.transport = Transport::Tcp;
    s.reconnect_first_ms = 50;
    s.reconnect_max_ms = 300;
    SupplyLink link(s, &pauses);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().link_up, WAIT_MS);
    host->stop();
    QTRY_VERIFY_WITH_TIMEOUT(pauses.list().size() >= 6, WAIT_MS);
    // The pause doubles from 50 ms; after 200 would come 400, which is cut to the maximum of 300
    // and stays there.
    QCOMPARE(pauses.list().mid(0, 6), (QList<int>{50, 100, 200, 300, 300, 300}));
    QVERIFY(link.snapshot().next_pause_ms == 300 || link.snapshot().next_pause_ms == 0);

    // Up again, then down again: the pauses start from the first.
    QString error;
    QVERIFY2(host->start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().link_up, WAIT_MS);
    QCOMPARE(link.snapshot().next_pause_ms, 0);
    // Without this the old entries would satisfy the wait below before the link had noticed the
    // second stop.
    pauses.clear();
    host->stop();
    QTRY_VERIFY_WITH_TIMEOUT(pauses.list().size() >= 3, WAIT_MS);
    // 50 ms again: a connection that came up resets the pause, so a supply that drops out now and
    // then is not punished for earlier failures.
    QCOMPARE(pauses.list().mid(0, 3), (QList<int>{50, 100, 200}));
    link.stop();
}

void TestSupplyLink::reports_outlive_the_link()
{
    Bench b;
    // Slow replies, so that the run is far from its end when the link stops.
    QVERIFY(b.start(
        QStringLiteral("127.18.28.3"), [](sim::Options &o) { o.delay_ms = 300; },
        [](LinkSettings &s) {
            // The time-out is raised with the delay: replies that take 300 ms would otherwise
            // count as missing and bring the link down. With 31 cells at 300 ms or more each, the
            // run would last over nine seconds.
            s.reply_timeout_ms = supply::REPLY_WAIT_MAX_MS;
            s.poll_period_ms = POLL_PERIOD_MAX_MS;
        }));
    QTRY_VERIFY_WITH_TIMEOUT(b.polled(), WAIT_MS);
    QVERIFY(b.link->read_parameters().ok());
    // One cell must be done, so that the run is really under way when the link is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(b.now().run_done >= 1, WAIT_MS);
    // A link stopped during a run leaves the report of the run it cut short.
    b.link->stop();
    // The snapshot can still be read after stop(), and it already holds the report of the run that
    // was cut short.
    const LinkSnapshot old = b.link->snapshot();
    QCOMPARE(old.run, ParameterRun::None);
    QVERIFY(!old.report.isEmpty());
    QVERIFY2(old.report.first().startsWith(QLatin1String("read stopped")), qPrintable(old.report.first()));
    QVERIFY2(old.report.first().contains(QLatin1String("shut down")), qPrintable(old.report.first()));

    // The next link of the device starts with the last reports.
    LinkSnapshot ended = old;
    // The parameter report is a real one; the cycling result is written in by hand, which spares
    // this test a cycling run.
    ended.cycle_ended = true;
    ended.cycle_ending = cycle::Ending::Aborted;
    ended.cycle_report = QStringLiteral("aborted: the device was shut down");
    ended.cycle_at_us = 1234;
    // This link gets no listener and is watched through its snapshot. The simulator serves it
    // after the first link has been stopped.
    SupplyLink next(settings_for(*b.host), nullptr);
    // Comes before start(), so the reports are there from the first snapshot that a client can
    // read.
    next.keep_reports(ended);
    next.start();
    // Waits for a poll as well, since filling in new readings is what could overwrite the kept
    // reports.
    QTRY_VERIFY_WITH_TIMEOUT(next.snapshot().link_up && next.snapshot().cycles > 0, WAIT_MS);
    const LinkSnapshot n = next.snapshot();
    QCOMPARE(n.report, old.report);
    // The time stays that of the old run and is not set to the moment of handing over, so the
    // operator can tell how old the report is.
    QCOMPARE(n.report_at_us, old.report_at_us);
    QCOMPARE(n.parameters, old.parameters);
    QVERIFY(n.cycle_ended && !n.cycling);
    QCOMPARE(n.cycle_ending, cycle::Ending::Aborted);
    QCOMPARE(n.cycle_report, ended.cycle_report);
    QCOMPARE(n.cycle_at_us, qint64(1234));
    QVERIFY(cycle_status(n).contains(ended.cycle_report));
    next.stop();
}

// Creates an application object without a GUI, which the sockets and the event handling inside the
// QTRY waits can rely on.
QTEST_GUILESS_MAIN(TestSupplyLink)
#include "tst_supply_link.moc"
