#include <QtTest>

#include <memory>

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpSocket>

#include "../commands/supply_bench.h"
#include "link/command_codes.h"

namespace {
constexpr int PATIENCE_MS = 10000;
constexpr int REPLY_WAIT_MS = 1000; // the longest the window's setting allows

using Lines = QList<QByteArray>;

// Nine ticks of an idle cycle, from a tick that finds the queue empty.
const Lines IDLE_CYCLE{"MRV", "MST", "MRI", "MRP", "MRI", "MRT", "MRI", "MRTS", "MRI"};

// Keeps the order of the remaining lines. It serves where the poll timer runs and the interleaved
// current reads are of no interest.
Lines without_current(const Lines &lines)
{
    Lines rest;
    for (const QByteArray &line : lines)
        if (line != "MRI")
            rest << line;
    return rest;
}
} // namespace

class TestPollCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void idle_cycle();
    void refill_queues_the_routine_reads();
    void operator_code_waits_its_turn_data();
    void operator_code_waits_its_turn();
    void codes_without_a_command_data();
    void codes_without_a_command();
    void memory_codes_leave_the_current_out();
    void read_cursor_wraps();
    void queue_survives_a_link_drop();
    void tick_is_not_reentrant();
    void refused_write_holds_the_tick();
    void nothing_after_quit();

private:
    void ticks(int count)
    {
        for (int k = 0; k < count; ++k)
            bench->probe.tick();
    }

    // Same as ticks(), for a bench local to one test.
    static void ticks_on(SupplyBench &on, int count)
    {
        for (int k = 0; k < count; ++k)
            on.probe.tick();
    }

    // Made in initTestCase() and shared by the tests after it, which use it without checking for
    // null.
    std::unique_ptr<SupplyBench> bench;
};

void TestPollCycle::initTestCase()
{
    // Every bench in these tests has its own loopback address, so a local one can run while this
    // one is still up.
    bench = std::make_unique<SupplyBench>(SupplyBench::options_at(QStringLiteral("127.0.30.30")));
    QVERIFY(bench->connect());
}

void TestPollCycle::init()
{
    bench->settle();
}

void TestPollCycle::idle_cycle()
{
    // One cycle is the MRV tick plus four queued reads, each followed by a current read: 1 + 4 * 2
    // = 9. Eighteen ticks make two rounds and show that the second starts from the same state as
    // the first.
    ticks(18);
    // The lines arrive over a socket, so the comparison is retried until they are in.
    QTRY_COMPARE(bench->host.lines(), IDLE_CYCLE + IDLE_CYCLE);
    QVERIFY(bench->probe.queue().isEmpty());
    QVERIFY(!bench->probe.poll_toggle());
}

void TestPollCycle::refill_queues_the_routine_reads()
{
    bench->probe.tick();
    // The tick that refills sends MRV itself and leaves the toggle down, so the next tick goes
    // straight to the first queued code. The extra parentheses keep the macro from splitting the
    // list at its commas.
    QCOMPARE(bench->probe.queue(), (QList<int>{CMD_READ_STATUS, CMD_READ_DC_LINK, CMD_READ_TEMP_M, CMD_READ_TEMP_S}));
    QVERIFY(!bench->probe.poll_toggle());
    QTRY_COMPARE(bench->host.lines(), Lines{"MRV"});
    bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), (Lines{"MRV", "MST"}));
    QVERIFY(bench->probe.poll_toggle());
}

void TestPollCycle::operator_code_waits_its_turn_data()
{
    QTest::addColumn<int>("ticks_before");
    QTest::addColumn<Lines>("expected");

    // The button appends its code behind whatever is waiting. Here nothing is, so MON goes out on
    // the next tick, MRI follows, and then the idle cycle starts afresh with MRV.
    QTest::newRow("empty queue") << 0 << Lines{"MON", "MRI", "MRV", "MST", "MRI"};
    QTest::newRow("refill pending") << 1
                                    << Lines{"MRV", "MST", "MRI", "MRP", "MRI", "MRT", "MRI", "MRTS", "MRI", "MON",
                                           "MRI", "MRV"};
    QTest::newRow("mid cycle") << 4
                               << Lines{"MRV", "MST", "MRI", "MRP", "MRI", "MRT", "MRI", "MRTS", "MRI", "MON", "MRI",
                                      "MRV"};
}

void TestPollCycle::operator_code_waits_its_turn()
{
    QFETCH(int, ticks_before);
    QFETCH(Lines, expected);

    ticks(ticks_before);
    kt::find<QPushButton>(&bench->window, "on_button")->click();
    // Each tick in these rows sends exactly one line, so the number of ticks still due follows
    // from the length of the expected list.
    ticks(expected.size() - ticks_before);
    QTRY_COMPARE(bench->host.lines(), expected);
}

void TestPollCycle::codes_without_a_command_data()
{
    QTest::addColumn<int>("code");
    for (int code : {1, 10, 11, 12, 13, 14, 15, 20, 24, -1, 1000})
        QTest::newRow(qPrintable(QString::number(code))) << code;
}

void TestPollCycle::codes_without_a_command()
{
    QFETCH(int, code);
    // CMD_ON behind the tested code shows that a tick uses up one code only, even when that code
    // sends nothing.
    bench->probe.set_queue({code, CMD_ON});
    bench->probe.tick();
    QCOMPARE(bench->probe.queue(), QList<int>{CMD_ON});
    // The toggle goes up although nothing was sent, so the current read comes next, before MON.
    QVERIFY(bench->probe.poll_toggle());
    ticks(2);
    // Anything the first tick had sent would stand before these.
    QTRY_COMPARE(bench->host.lines(), (Lines{"MRI", "MON"}));
}

void TestPollCycle::memory_codes_leave_the_current_out()
{
    const int rows = kt::find<QTableWidget>(&bench->window, "tableWidget")->rowCount();
    QCOMPARE(rows, 31);
    bench->probe.set_poll_toggle(true);
    bench->probe.tick(); // the current first, as the toggle says
    kt::find<QPushButton>(&bench->window, "read_mem_button")->click();
    // The queued codes are 31 equal values without a row number. Which cell a tick reads depends
    // on the read cursor alone.
    QCOMPARE(bench->probe.queue(), QList<int>::fromVector(QVector<int>(rows, CMD_READ_MEM)));
    kt::find<QPushButton>(&bench->window, "on_button")->click();

    ticks(rows);
    // A memory read leaves the toggle down, so 31 ticks use up 31 codes with no current read
    // between them. MON, queued later, is still waiting.
    QCOMPARE(bench->probe.queue(), QList<int>{CMD_ON});
    QCOMPARE(bench->probe.mem_read_row(), rows);
    QVERIFY(!bench->probe.poll_toggle());
    ticks(2);

    Lines expected{"MRI"};
    for (int row = 0; row < rows; ++row)
        expected << "MRG:" + QByteArray::number(row);
    expected << "MON"
             << "MRI";
    QTRY_COMPARE(bench->host.lines(), expected);
}

void TestPollCycle::read_cursor_wraps()
{
    // With 31 rows the last valid index is 30, so 31 stands one past the end. The tick starts over
    // at cell 0 and leaves the cursor at 1.
    bench->probe.set_mem_read_row(31);
    bench->probe.set_queue({CMD_READ_MEM});
    bench->probe.tick();
    QCOMPARE(bench->probe.mem_read_row(), 1);
    QVERIFY(!bench->probe.poll_toggle());
    QTRY_COMPARE(bench->host.lines(), Lines{"MRG:0"});
}

void TestPollCycle::queue_survives_a_link_drop()
{
    SupplyBench dropped(SupplyBench::options_at(QStringLiteral("127.0.30.31")));
    QVERIFY(dropped.connect());
    dropped.settle();
    dropped.probe.set_queue({CMD_ON, CMD_RESET});
    dropped.probe.set_poll_toggle(true);

    dropped.host.drop_client();
    // The console learns of the drop through its own socket, so the test waits for that before it
    // looks at the ticks.
    QTRY_COMPARE_WITH_TIMEOUT(dropped.probe.socket()->state(), QAbstractSocket::UnconnectedState, PATIENCE_MS);
    // The timer goes on ticking while the link is down, and its ticks change nothing.
    QSignalSpy timeouts(dropped.probe.poll_timer(), &QTimer::timeout);
    dropped.probe.poll_timer()->start(5);
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.count() >= 10, PATIENCE_MS);
    QCOMPARE(dropped.probe.queue(), (QList<int>{CMD_ON, CMD_RESET}));
    QVERIFY(dropped.probe.poll_toggle());
    QVERIFY(dropped.host.lines().isEmpty());
    dropped.probe.poll_timer()->stop();

    QVERIFY(dropped.connect());
    const QList<int> queue = dropped.probe.queue();
    QVERIFY(queue.size() >= 3);
    // Connecting again puts its own codes behind the ones still waiting. Only the first three are
    // compared, as more may follow.
    QCOMPARE(queue.mid(0, 3), (QList<int>{CMD_ON, CMD_RESET, CMD_READ_VERSION}));
    // Takes away what the supply received while the link was being set up, so that the list below
    // starts with the first tick.
    dropped.host.clear_wire();
    // The toggle was still up from before the drop, so MRI comes first and the three codes then
    // alternate with it: six ticks, six lines.
    for (int k = 0; k < 6; ++k)
        dropped.probe.tick();
    QTRY_COMPARE(dropped.host.lines(), (Lines{"MRI", "MON", "MRI", "MRESET", "MRI", "MVER"}));
}

void TestPollCycle::tick_is_not_reentrant()
{
    SupplyBench held(SupplyBench::options_at(QStringLiteral("127.0.30.32")));
    QVERIFY(held.connect());
    held.settle();
    // The supply answers at once; the longest reply wait lets a loaded machine answer in time too.
    held.probe.set_ans_wait_ms(REPLY_WAIT_MS);
    held.probe.set_queue({CMD_ON, CMD_OFF, CMD_RESET});

    struct Snapshot
    {
        Lines lines;
        QList<int> queue;
        int ticks = 0;
    };
    Snapshot at_open;
    Snapshot at_close;
    QSignalSpy timeouts(held.probe.poll_timer(), &QTimer::timeout);
    kt::DialogWatcher watcher;
    watcher.hold_ms = 600;
    // However slowly a loaded machine runs the timer, the box stays open for three of its ticks.
    watcher.hold_while = [&] { return timeouts.count() - at_open.ticks < 3; };
    watcher.on_open = [&](QMessageBox *) { at_open = {held.host.lines(), held.probe.queue(), int(timeouts.count())}; };
    watcher.on_close = [&](const kt::SeenBox &) {
        at_close = {held.host.lines(), held.probe.queue(), int(timeouts.count())};
    };

    // The acknowledgement's message opens a modal box from inside the tick,
    // while the poll timer runs.
    bool shown = false;
    const QMetaObject::Connection box
        = connect(held.window.statusBar(), &QStatusBar::messageChanged, this, [&](const QString &text) {
              if (shown || text.isEmpty())
                  return;
              shown = true;
              QMessageBox::information(&held.window, QStringLiteral("Kestrane"), QStringLiteral("held"));
          });
    held.probe.poll_timer()->start(5);
    held.probe.tick();
    disconnect(box);

    QCOMPARE(watcher.boxes().size(), 1);
    QVERIFY2(at_close.ticks - at_open.ticks >= 3, qPrintable(QString::number(at_close.ticks - at_open.ticks)));
    QCOMPARE(at_open.queue, (QList<int>{CMD_OFF, CMD_RESET}));
    QCOMPARE(at_close.queue, at_open.queue);
    QCOMPARE(at_open.lines, Lines{"MON"});
    QCOMPARE(at_close.lines, at_open.lines);

    // Once the box is closed the cycle goes on where it stood.
    QTRY_COMPARE_WITH_TIMEOUT(
        without_current(held.host.lines()).mid(0, 3), (Lines{"MON", "MOFF", "MRESET"}), PATIENCE_MS);
    held.probe.poll_timer()->stop();
}

void TestPollCycle::refused_write_holds_the_tick()
{
    SupplyBench held(SupplyBench::options_at(QStringLiteral("127.0.30.34")));
    QVERIFY(held.connect());
    held.settle();
    // The supply answers at once; the longest reply wait lets a loaded machine answer in time too.
    held.probe.set_ans_wait_ms(REPLY_WAIT_MS);
    // Fill the table from the supply, so that a write has values to send.
    kt::find<QPushButton>(&held.window, "read_mem_button")->click();
    ticks_on(held, 31);
    QVERIFY(held.probe.queue().isEmpty());
    held.host.clear_wire();
    held.host.set_nak_cells({13});

    // Cells 0 to 12 need the password and are passed over; cell 13 is refused
    // and its error box holds the tick.
    kt::find<QPushButton>(&held.window, "write_mem_button")->click();
    QCOMPARE(held.probe.queue().size(), 32);
    ticks_on(held, 13);
    QCOMPARE(held.probe.mem_write_row(), 13);
    QVERIFY(held.host.lines().isEmpty());

    struct Snapshot
    {
        Lines lines;
        int queued = 0;
        int cursor = 0;
        int ticks = 0;
    };
    Snapshot at_open;
    Snapshot at_close;
    QSignalSpy timeouts(held.probe.poll_timer(), &QTimer::timeout);
    kt::DialogWatcher watcher;
    watcher.hold_ms = 600;
    auto snap = [&] {
        return Snapshot{
            held.host.lines(), int(held.probe.queue().size()), held.probe.mem_write_row(), int(timeouts.count())};
    };
    // However slowly a loaded machine runs the timer, the box stays open for three of its ticks.
    watcher.hold_while = [&] { return timeouts.count() - at_open.ticks < 3; };
    watcher.on_open = [&](QMessageBox *) { at_open = snap(); };
    watcher.on_close = [&](const kt::SeenBox &) { at_close = snap(); };
    held.probe.poll_timer()->start(5);
    held.probe.tick();
    held.probe.poll_timer()->stop();

    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().text, QStringLiteral("Error writing in cell N13"));
    QVERIFY2(at_close.ticks - at_open.ticks >= 3, qPrintable(QString::number(at_close.ticks - at_open.ticks)));
    // The cursor of the held tick has moved on already; nothing else ran.
    QCOMPARE(at_open.cursor, 14);
    QCOMPARE(at_close.cursor, 14);
    QCOMPARE(at_open.queued, 18);
    QCOMPARE(at_close.queued, 18);
    QCOMPARE(at_open.lines.size(), 1);
    QVERIFY(at_open.lines.first().startsWith("MWG:13:"));
    QCOMPARE(at_close.lines, at_open.lines);
}

void TestPollCycle::nothing_after_quit()
{
    SupplyBench closing(SupplyBench::options_at(QStringLiteral("127.0.30.33")));
    QVERIFY(closing.connect());
    closing.settle();
    closing.probe.set_queue({CMD_ON});
    closing.probe.close_orvex();
    // Closing gives up the socket, so the ticks below run without one and must leave the queue as
    // it is.
    QVERIFY(!closing.probe.socket());
    closing.probe.tick();
    closing.probe.tick();
    QCOMPARE(closing.probe.queue(), QList<int>{CMD_ON});
    // A line sent by these ticks would be in by the time a fresh exchange is answered.
    QTcpSocket witness;
    witness.connectToHost(closing.host.options().address, closing.host.port());
    QVERIFY(witness.waitForConnected(PATIENCE_MS));
    witness.write("MRP\r\n");
    QVERIFY(witness.waitForReadyRead(PATIENCE_MS));
    QCOMPARE(closing.host.lines(), Lines{"MRP"});
}

KESTRANE_TEST_MAIN(TestPollCycle)
#include "tst_poll_cycle.moc"
