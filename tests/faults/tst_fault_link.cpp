#include <QtTest>

#include <QProgressBar>

#include "fault_bench.h"

namespace {
using Lines = QList<QByteArray>;
using fault::Bench;

const QColor GREEN(30, 250, 30);
const QColor YELLOW(250, 250, 60);

// Values the operator types before a write run with full access; rows
// below and beyond the point where the link drops.
const QHash<int, QString> TYPED{{0, QStringLiteral("0.100000")}, {5, QStringLiteral("0.200000")},
    {9, QStringLiteral("0.300000")}, {12, QStringLiteral("0.400000")}, {20, QStringLiteral("80.0")},
    {22, QStringLiteral("SIM-777")}};
// Cells served before the link drops.
constexpr int SERVED = 10;

enum class Run { Read, Write };
enum class Drop { BetweenTicks, AfterAReply };

QList<int> codes(int code, int count)
{
    QList<int> list;
    for (int k = 0; k < count; ++k)
        list << code;
    return list;
}

// The six 9-byte messages of the two reboot sequences, in order.
QList<QByteArray> reboot_messages()
{
    QList<QByteArray> messages;
    for (const char code : {'\x03', '\x07'}) {
        QByteArray m(9, '\0');
        m[0] = '\x19';
        m[1] = '\x07';
        m[5] = '\x07';
        messages << m;
        m[0] = '\x1a';
        m[5] = '\x00';
        messages << m;
        m[0] = '\x1b';
        m[5] = code;
        messages << m;
    }
    return messages;
}
} // namespace

Q_DECLARE_METATYPE(Run)
Q_DECLARE_METATYPE(Drop)

class TestFaultLink : public QObject
{
    Q_OBJECT

private slots:
    void link_drops_in_a_run_data();
    void link_drops_in_a_run();
    void link_drops_while_polling();
    void reboot_drops_the_link();

private:
    static void verify_link_down(Bench &b)
    {
        QCOMPARE(b.probe.socket()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(kt::background(b.probe.ip_status_label()), YELLOW);
        QCOMPARE(b.button("connect_button")->text(), QStringLiteral("Connect"));
        QVERIFY(!b.button("read_mem_button")->isEnabled());
        QVERIFY(!b.button("write_mem_button")->isEnabled());
        QVERIFY(!b.probe.password_accepted());
    }
};

void TestFaultLink::link_drops_in_a_run_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<Run>("run");
    QTest::addColumn<Drop>("drop");

    QTest::newRow("read run, between ticks") << "127.0.70.20" << Run::Read << Drop::BetweenTicks;
    QTest::newRow("read run, right after a reply") << "127.0.70.21" << Run::Read << Drop::AfterAReply;
    QTest::newRow("write run, between ticks") << "127.0.70.22" << Run::Write << Drop::BetweenTicks;
    QTest::newRow("write run, right after a reply") << "127.0.70.23" << Run::Write << Drop::AfterAReply;
}

void TestFaultLink::link_drops_in_a_run()
{
    QFETCH(QString, address);
    QFETCH(Run, run);
    QFETCH(Drop, drop);

    Bench b(address);
    kt::DialogWatcher watcher;
    QVERIFY(b.connect());
    b.settle();
    const QStringList original = b.host.state().cells;

    const int code = run == Run::Read ? CMD_READ_MEM : CMD_WRITE_MEM;
    QStringList shown;
    if (run == Run::Write) {
        // The table read, full access, and some values changed by the operator.
        b.button("read_mem_button")->click();
        b.run_queue();
        QCOMPARE(b.values(), original);
        kt::find<QLineEdit>(&b.window, "password_lineEdit")->setText(QString::fromLatin1(sim::DEFAULT_PASSWORD));
        b.button("set_pass_button")->click();
        b.run_queue();
        QVERIFY(b.probe.password_accepted());
        for (auto it = TYPED.cbegin(); it != TYPED.cend(); ++it)
            b.type_cell(it.key(), it.value());
        shown = b.values();
        b.settle();
        b.button("write_mem_button")->click();
        QCOMPARE(b.probe.queue(), codes(CMD_WRITE_MEM, fault::ROWS) + QList<int>{CMD_WRITE_MEM_END});
    } else {
        b.button("read_mem_button")->click();
        QCOMPARE(b.probe.queue(), Bench::read_run());
    }

    // The supply goes away in the middle of the run: either while the
    // console is between two cells and notices it before the next one, or
    // straight after answering a cell, so that the next cell's exchange finds
    // the connection closed.
    int cursor = SERVED;
    if (drop == Drop::BetweenTicks) {
        b.ticks_n(SERVED);
        b.host.drop_client();
        QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, fault::PATIENCE_MS);
    } else {
        b.host.set_drop_after(SERVED);
        b.ticks_n(SERVED + 1);
        QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, fault::PATIENCE_MS);
        // That last exchange used its cell all the same.
        cursor = SERVED + 1;
    }
    verify_link_down(b);
    QList<int> left = codes(code, fault::ROWS - cursor);
    if (run == Run::Write)
        left << CMD_WRITE_MEM_END;
    QCOMPARE(b.probe.queue(), left);
    QCOMPARE(run == Run::Read ? b.probe.mem_read_row() : b.probe.mem_write_row(), cursor);

    // What reached the supply before the drop, and what the table shows.
    Lines sent;
    for (int row = 0; row < SERVED; ++row)
        sent << (run == Run::Read ? QByteArray("MRG:" + QByteArray::number(row))
                                  : QByteArray("MWG:" + QByteArray::number(row) + ':' + shown.at(row).toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(b.host.lines(), sent, fault::PATIENCE_MS);
    QCOMPARE(b.writes_not_shown(shown), Lines());
    const QStringList cells = b.host.state().cells;
    if (run == Run::Read) {
        QCOMPARE(b.items(), SERVED);
        QCOMPARE(b.values().mid(0, SERVED), original.mid(0, SERVED));
    } else {
        QCOMPARE(cells.mid(0, SERVED), shown.mid(0, SERVED));
        QCOMPARE(cells.mid(SERVED), original.mid(SERVED));
    }
    QStringList foreign = b.foreign_values(TYPED);
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(QStringLiteral("; "))));

    // Ticks on a dead link change nothing and send nothing.
    b.host.clear_wire();
    b.ticks_n(5);
    QCOMPARE(b.probe.queue(), left);
    QCOMPARE(run == Run::Read ? b.probe.mem_read_row() : b.probe.mem_write_row(), cursor);
    QVERIFY(b.host.lines().isEmpty());

    // Reconnected: a remaining write run stays ahead of the connect's codes;
    // a remaining read run gives way to the connect's own, from row 0.
    QVERIFY(b.connect());
    QList<int> expected = run == Run::Write ? left : QList<int>();
    expected << CMD_READ_VERSION;
    expected << Bench::read_run();
    QCOMPARE(b.probe.queue(), expected);
    QCOMPARE(b.probe.mem_read_row(), 0);
    if (run == Run::Write)
        QCOMPARE(b.probe.mem_write_row(), cursor);
    QVERIFY(!b.probe.password_accepted());
    QCOMPARE(b.button("set_pass_button")->text(), QStringLiteral("Set Password"));
    // The connect's read run starts by emptying the table, so the rest of the
    // write run finds no value to send.
    QCOMPARE(b.items(), 0);

    const QStringList shown_again = b.values();
    b.host.clear_wire();
    b.run_queue();
    Lines after;
    if (run == Run::Write)
        after << "MRI"; // the end of the write run gives the next tick to the current
    after << "MVER"
          << "MRI";
    after << Bench::read_lines();
    QTRY_COMPARE_WITH_TIMEOUT(b.host.lines(), after, fault::PATIENCE_MS);
    QCOMPARE(b.writes_not_shown(shown_again), Lines());
    if (run == Run::Write)
        QCOMPARE(b.probe.mem_write_row(), fault::ROWS);
    QCOMPARE(b.values(), b.host.state().cells);
    QCOMPARE(b.host.state().cells, cells);

    QVERIFY2(b.longest_tick_ms <= fault::tick_bound_ms(fault::ANS_WAIT_MS),
        qPrintable(QStringLiteral("a tick took %1 ms").arg(b.longest_tick_ms)));
    QVERIFY2(b.longest_connect_ms <= fault::connect_bound_ms(),
        qPrintable(QStringLiteral("a connect took %1 ms").arg(b.longest_connect_ms)));
    QCOMPARE(watcher.boxes().size(), 0);
}

void TestFaultLink::link_drops_while_polling()
{
    Bench b(QStringLiteral("127.0.70.24"));
    kt::DialogWatcher watcher;
    QVERIFY(b.connect(false));
    QVERIFY(b.probe.poll_timer()->isActive());

    // The connect's read run, served by the running poll timer, is cut short.
    QTRY_VERIFY_WITH_TIMEOUT(b.probe.mem_read_row() >= SERVED, 4 * fault::PATIENCE_MS);
    b.host.drop_client();
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, fault::PATIENCE_MS);
    verify_link_down(b);
    QVERIFY(b.probe.poll_timer()->isActive());
    const QList<int> left = b.probe.queue();
    const int cursor = b.probe.mem_read_row();
    QVERIFY(cursor < fault::ROWS);
    QCOMPARE(left, codes(CMD_READ_MEM, fault::ROWS - cursor));
    QCOMPARE(b.items(), cursor);
    QStringList foreign = b.foreign_values();
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(QStringLiteral("; "))));

    // The timer goes on; its ticks find no link.
    b.host.clear_wire();
    QSignalSpy timeouts(b.probe.poll_timer(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.count() >= 10, fault::PATIENCE_MS);
    QCOMPARE(b.probe.queue(), left);
    QCOMPARE(b.probe.mem_read_row(), cursor);
    QVERIFY(b.host.lines().isEmpty());

    // Reconnected, the table fills again from row 0 with what the supply holds.
    QVERIFY(b.connect(false));
    QCOMPARE(b.probe.queue().mid(0, 1), QList<int>{CMD_READ_VERSION});
    QTRY_COMPARE_WITH_TIMEOUT(b.items(), fault::ROWS, 4 * fault::PATIENCE_MS);
    QCOMPARE(b.values(), b.host.state().cells);
    QVERIFY(!b.probe.queue().contains(CMD_READ_MEM));
    const Lines reads = b.lines_with("MRG:");
    QCOMPARE(reads.mid(reads.size() - fault::ROWS), Bench::read_lines());
    QVERIFY(b.connected());
    QCOMPARE(watcher.boxes().size(), 0);
}

void TestFaultLink::reboot_drops_the_link()
{
    sim::Options options = fault::options_at(QStringLiteral("127.0.70.25"));
    options.module = true;
    options.reboot_ms = 5000;
    Bench b(options);
    kt::DialogWatcher watcher;
    // The restart wait is the operator's to cut short.
    watcher.cancel_progress_ms = 300;
    QVERIFY(b.connect(false));
    QTRY_COMPARE_WITH_TIMEOUT(b.items(), fault::ROWS, 4 * fault::PATIENCE_MS);

    b.host.clear_wire();
    QElapsedTimer clock;
    clock.start();
    b.button("reboot_button")->click();
    const qint64 reboot_ms = clock.elapsed();

    QCOMPARE(b.host.command_messages(), reboot_messages());
    QTRY_COMPARE_WITH_TIMEOUT(b.host.state().reboots, 1, fault::PATIENCE_MS);
    QVERIFY(b.host.state().rebooting);
    verify_link_down(b);
    QVERIFY(!b.probe.poll_timer()->isActive());
    QCOMPARE(kt::find<QProgressBar>(&b.window, "tcp_progressBar")->value(), 0);
    QVERIFY(b.host.lines().isEmpty());
    // Every message was answered at once and the wait was cancelled: nothing
    // came near a message's 15 s or the full restart wait of about 18 s.
    QVERIFY2(reboot_ms < 15000, qPrintable(QStringLiteral("the reboot took %1 ms").arg(reboot_ms)));
    QCOMPARE(watcher.boxes().size(), 0);

    // While the module restarts the supply does not answer: the connect is
    // refused and leaves the link down.
    b.host.clear_wire();
    QVERIFY(!b.connect());
    QVERIFY(b.host.state().rebooting);
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().title, QStringLiteral("Orvex"));
    QCOMPARE(watcher.boxes().first().text, QStringLiteral("Connection host refused"));
    verify_link_down(b);
    QVERIFY(!b.probe.poll_timer()->isActive());

    // Back again, it connects and the table is read anew.
    QTRY_VERIFY_WITH_TIMEOUT(!b.host.state().rebooting, 3 * fault::PATIENCE_MS);
    QVERIFY(b.connect(false));
    QCOMPARE(kt::background(b.probe.ip_status_label()), GREEN);
    QCOMPARE(b.label("conn_type_label"), QStringLiteral("TCP"));
    QTRY_COMPARE_WITH_TIMEOUT(b.items(), fault::ROWS, 4 * fault::PATIENCE_MS);
    QCOMPARE(b.values(), b.host.state().cells);
    QVERIFY2(b.longest_connect_ms <= fault::connect_bound_ms(),
        qPrintable(QStringLiteral("a connect took %1 ms").arg(b.longest_connect_ms)));
}

KESTRANE_TEST_MAIN(TestFaultLink)
#include "tst_fault_link.moc"
