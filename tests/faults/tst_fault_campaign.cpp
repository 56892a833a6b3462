#include <QtTest>

#include "fault_bench.h"

namespace {
using Lines = QList<QByteArray>;
using fault::Bench;

// Nine ticks of an idle cycle, from a tick that finds the queue empty.
const Lines IDLE_CYCLE{"MRV", "MST", "MRI", "MRP", "MRI", "MRT", "MRI", "MRTS", "MRI"};

// Rows that can be written without the password, and what the operator types there.
const QHash<int, QString> TYPED{{13, QStringLiteral("0.875")}, {14, QStringLiteral("121.5")},
    {15, QStringLiteral("0.125")}, {27, QStringLiteral("KESTRANE-FAULT")}, {29, QStringLiteral("1")},
    {30, QStringLiteral("12.5")}};
const int OPEN[] = {13, 14, 15, 27, 29, 30};

// A cell value of two-byte characters, so that a reply cut into pieces
// breaks inside a character.
const QString WIDE_VALUE = QStringLiteral("x\u00b5\u00e9\u00e8\u00e0\u00fc");
constexpr int WIDE_ROW = 28;

enum class Fault { None, Silent, Delay, Split, NoCr, Nul, Garbage, Unsolicited };
enum class Readbacks { Values, Empty, Any };

// One run of the campaign: the supply at an address with one fault, and what
// the console must still get done under it. A row names only what differs
// from a plain TCP supply with a 10 ms answer time-out, whose cells and
// password are both lost and whose readbacks are not looked at.
struct FaultRun
{
    QString address;
    bool tcp = true;
    int wait_ms = 10; // the console's answer time-out
    Fault fault = Fault::None;
    int delay_ms = 0; // Delay: how late every reply comes
    int pieces = 1; // Split: the pieces every reply is cut into
    int gap_ms = 0; // Split: the pause between two pieces
    bool cells_read = false; // the read run shows every cell as the supply holds it
    bool password_taken = false; // the console takes the password's reply
    Readbacks readbacks = Readbacks::Any; // what the idle cycle leaves on the labels

    static FaultRun at(const char *address, Fault fault = Fault::None)
    {
        FaultRun r;
        r.address = QLatin1String(address);
        r.fault = fault;
        return r;
    }
    FaultRun over_udp() const
    {
        return with([](FaultRun &r) { r.tcp = false; });
    }
    FaultRun waiting(int ms) const
    {
        return with([ms](FaultRun &r) { r.wait_ms = ms; });
    }
    FaultRun late_by(int ms) const
    {
        return with([ms](FaultRun &r) { r.delay_ms = ms; });
    }
    FaultRun in_pieces(int count, int gap) const
    {
        return with([count, gap](FaultRun &r) {
            r.pieces = count;
            r.gap_ms = gap;
        });
    }
    FaultRun reading_cells() const
    {
        return with([](FaultRun &r) { r.cells_read = true; });
    }
    FaultRun taking_password() const
    {
        return with([](FaultRun &r) { r.password_taken = true; });
    }
    FaultRun showing(Readbacks shown) const
    {
        return with([shown](FaultRun &r) { r.readbacks = shown; });
    }

private:
    template <class F> FaultRun with(F change) const
    {
        FaultRun r = *this;
        change(r);
        return r;
    }
};
} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Readbacks)
Q_DECLARE_METATYPE(FaultRun)

class TestFaultCampaign : public QObject
{
    Q_OBJECT

private slots:
    void reply_faults_data();
    void reply_faults();
};

void TestFaultCampaign::reply_faults_data()
{
    QTest::addColumn<FaultRun>("run");

    // With a time-out w: a query waits up to 20 w, a cell read 100 ms and
    // then 4 (w + 1) ms, a write and the password 2 w.
    QTest::newRow("no fault")
        << FaultRun::at("127.0.70.1").reading_cells().taking_password().showing(Readbacks::Values);
    QTest::newRow("TCP refused, over UDP")
        << FaultRun::at("127.0.70.2").over_udp().reading_cells().taking_password().showing(Readbacks::Values);
    QTest::newRow("silent supply") << FaultRun::at("127.0.70.3", Fault::Silent).showing(Readbacks::Empty);
    // 150 ms: within the 204 ms of a cell read, beyond the 100 ms of a write.
    QTest::newRow("late, within a read's waits")
        << FaultRun::at("127.0.70.4", Fault::Delay).waiting(50).late_by(150).reading_cells().showing(Readbacks::Values);
    // 80 ms: beyond the 44 ms of a cell read, within the 200 ms of a query;
    // each late value comes in while the next read is still pausing.
    QTest::newRow("late, beyond a read's waits")
        << FaultRun::at("127.0.70.5", Fault::Delay).late_by(80).showing(Readbacks::Values);
    // 60 ms between pieces, within a wait of 100 ms. (A gap shorter than the
    // receiver's delayed acknowledgement, some 40 ms, would let the supply's
    // TCP stack hold back the later pieces and send them as one.)
    QTest::newRow("in two pieces, within the waits") << FaultRun::at("127.0.70.6", Fault::Split)
                                                            .waiting(100)
                                                            .in_pieces(2, 60)
                                                            .reading_cells()
                                                            .taking_password()
                                                            .showing(Readbacks::Values);
    // The third piece comes after the password's second wait.
    QTest::newRow("in three pieces, within the waits") << FaultRun::at("127.0.70.7", Fault::Split)
                                                              .waiting(100)
                                                              .in_pieces(3, 60)
                                                              .reading_cells()
                                                              .showing(Readbacks::Values);
    QTest::newRow("in pieces, beyond the waits") << FaultRun::at("127.0.70.8", Fault::Split).in_pieces(2, 80);
    QTest::newRow("reply without CR") << FaultRun::at("127.0.70.9", Fault::NoCr);
    // The text of a batch ends at its NUL, and the CR behind it with it.
    QTest::newRow("NUL in replies") << FaultRun::at("127.0.70.10", Fault::Nul);
    // A reply that follows a push while the push is not yet acknowledged
    // waits in the supply's TCP stack for the acknowledgement (some 40 ms):
    // waits of 50 ms leave room for that.
    QTest::newRow("garbage bursts")
        << FaultRun::at("127.0.70.11", Fault::Garbage).waiting(50).reading_cells().taking_password();
    QTest::newRow("unsolicited lines")
        << FaultRun::at("127.0.70.12", Fault::Unsolicited).waiting(50).reading_cells().taking_password();
}

void TestFaultCampaign::reply_faults()
{
    QFETCH(FaultRun, run);

    sim::Options options = fault::options_at(run.address);
    options.tcp = run.tcp;
    Bench b(options);
    fault::Later later;
    kt::DialogWatcher watcher;
    b.host.set_cell(WIDE_ROW, WIDE_VALUE);
    b.wait_ms = run.wait_ms;
    QVERIFY(b.connect());
    QCOMPARE(b.label("conn_type_label"), run.tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"));
    QCOMPARE(b.probe.ans_wait_ms(), run.wait_ms);
    b.settle();

    switch (run.fault) {
    case Fault::None:
        break;
    case Fault::Silent:
        b.host.set_silent(true);
        break;
    case Fault::Delay:
        b.host.set_delay_ms(run.delay_ms);
        break;
    case Fault::Split:
        b.host.set_split(run.pieces, run.gap_ms);
        break;
    case Fault::NoCr:
        b.host.set_no_cr(true);
        break;
    case Fault::Nul:
        b.host.set_nul_in_reply(true);
        break;
    case Fault::Garbage:
        // One burst waiting when the tick begins, one arriving 10 ms into it
        // (inside a cell read's pauses).
        b.before_tick = [&] {
            b.host.send_garbage(16);
            later.run(10, [&] { b.host.send_garbage(16); });
        };
        break;
    case Fault::Unsolicited:
        b.before_tick = [&] {
            // A line that a query takes for its reply is shown as such (the
            // echo is not compared); these leave the output state alone, so
            // that the write run is not refused.
            b.host.send_unsolicited("#EVT:ALARM");
            later.run(10, [&] { b.host.send_unsolicited("#EVT:INFO:20"); });
        };
        break;
    }
    // Late replies and late pieces of one phase must not run into the next.
    // The supply keeps its replies in order, so pieces that come too late
    // for their exchange pile up behind each other.
    const int quiet_ms = run.delay_ms + 12 * run.pieces * run.gap_ms + 100;

    // The idle cycle keeps its order whatever the supply answers.
    b.ticks_n(IDLE_CYCLE.size());
    QTRY_COMPARE_WITH_TIMEOUT(b.host.lines(), IDLE_CYCLE, fault::PATIENCE_MS);
    QVERIFY(b.probe.queue().isEmpty());
    QVERIFY(!b.probe.poll_toggle());
    const sim::State state = b.host.state();
    if (run.readbacks == Readbacks::Values) {
        QCOMPARE(b.label("current_display_label"), QString::number(state.current_a, 'f', 3));
        QCOMPARE(b.label("voltage_display_label"), QString::number(state.voltage_v, 'f', 3));
        QCOMPARE(b.label("temp_label_M"), QString::number(state.temp_mosfet_c, 'f', 1));
        QCOMPARE(b.label("temp_label_S"), QString::number(state.temp_shunt_c, 'f', 1));
        QCOMPARE(b.label("dc_link_label"), QString::number(state.dc_link_v, 'f', 1));
    } else if (run.readbacks == Readbacks::Empty) {
        QCOMPARE(b.label("current_display_label"), QString());
        QCOMPARE(b.label("voltage_display_label"), QString());
        QCOMPARE(b.label("temp_label_M"), QStringLiteral("0.0"));
        QCOMPARE(b.label("temp_label_S"), QStringLiteral("0.0"));
        QCOMPARE(b.label("dc_link_label"), QStringLiteral("0.0"));
    }
    QTest::qWait(quiet_ms);

    // A read run: one "MRG:" per tick, rows 0 to 30, and no cell showing
    // anything but what the supply holds for that row.
    b.host.clear_wire();
    b.button("read_mem_button")->click();
    QCOMPARE(b.probe.queue(), Bench::read_run());
    b.run_queue();
    QTRY_COMPARE_WITH_TIMEOUT(b.host.lines(), Bench::read_lines(), fault::PATIENCE_MS);
    QCOMPARE(b.probe.mem_read_row(), fault::ROWS);
    const QStringList foreign = b.foreign_values();
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(QStringLiteral("; "))));
    if (run.cells_read) {
        QCOMPARE(b.values(), b.host.state().cells);
        QCOMPARE(b.values().at(WIDE_ROW), WIDE_VALUE);
        QCOMPARE(b.message(), QStringLiteral("Reading address 30"));
    } else {
        // A failed read leaves its cell without an item and says so.
        QCOMPARE(b.items(), 0);
        QCOMPARE(b.message(), QStringLiteral("Address 30: no reply from device"));
    }
    QTest::qWait(quiet_ms);

    // A write run without the password: only the six open rows go out,
    // each with the text its cell shows.
    for (int row : OPEN)
        b.type_cell(row, TYPED.value(row));
    const QStringList shown = b.values();
    b.host.clear_wire();
    b.button("write_mem_button")->click();
    b.run_queue();
    Lines expected_writes;
    for (int row : OPEN)
        expected_writes << "MWG:" + QByteArray::number(row) + ':' + TYPED.value(row).toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(b.lines_with("MWG:"), expected_writes, fault::PATIENCE_MS);
    QCOMPARE(b.writes_not_shown(shown), Lines());
    QCOMPARE(b.probe.mem_write_row(), fault::ROWS);
    for (int row : OPEN)
        QCOMPARE(b.host.state().cells.at(row), TYPED.value(row));
    const QStringList after_write = b.foreign_values(TYPED);
    QVERIFY2(after_write.isEmpty(), qPrintable(after_write.join(QStringLiteral("; "))));
    QTest::qWait(quiet_ms);

    // The password: taken only when its reply is complete within two waits.
    kt::find<QLineEdit>(&b.window, "password_lineEdit")->setText(QString::fromLatin1(sim::DEFAULT_PASSWORD));
    b.button("set_pass_button")->click();
    b.run_queue();
    QTRY_VERIFY_WITH_TIMEOUT(b.host.state().password_ok, fault::PATIENCE_MS);
    QCOMPARE(b.probe.password_accepted(), run.password_taken);
    QCOMPARE(b.button("set_pass_button")->text(),
        run.password_taken ? QStringLiteral("Reset Password") : QStringLiteral("Set Password"));
    if (!run.password_taken)
        QCOMPARE(b.message(), QStringLiteral("Password: no reply from device"));

    // Nothing waited longer than the console allows itself, the link stayed
    // up, and no box was needed.
    later.join();
    QVERIFY2(b.longest_tick_ms <= fault::tick_bound_ms(run.wait_ms),
        qPrintable(QStringLiteral("a tick took %1 ms").arg(b.longest_tick_ms)));
    QVERIFY2(b.longest_connect_ms <= fault::connect_bound_ms(),
        qPrintable(QStringLiteral("the connect took %1 ms").arg(b.longest_connect_ms)));
    QVERIFY(b.connected());
    QCOMPARE(watcher.boxes().size(), 0);
}

KESTRANE_TEST_MAIN(TestFaultCampaign)
#include "tst_fault_campaign.moc"
