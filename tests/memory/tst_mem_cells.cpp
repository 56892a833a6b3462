/*
 * Drives reads and writes of the 31 table rows through the window and compares what goes over the
 * wire with what the table, the status bar and the warning boxes then show. A test builds its own
 * bench, connects, and then either presses a button or places entries in the command queue itself.
 * Ticks work the queue off, one cell per memory entry: a read sends "MRG:row", a write sends
 * "MWG:row:value". Faults are mostly set after connecting, because the connect itself already
 * reads row 27. Exact comparisons of the wire rely on settle() or clear_wire() having come just
 * before the step under test.
 */
#include <QtTest>

#include <chrono>
#include <thread>

#include <QLabel>
#include <QSignalSpy>

#include "mem_bench.h"

namespace {
// Upper limit for the one test that runs on the real poll timer. The wait ends as soon as its
// condition holds, so a large value costs time only when the test fails.
constexpr int PATIENCE_MS = 20000;

// The bench's wire record holds lines without their line ending, so this is compared with them as
// it stands.
QByteArray read_line(int row)
{
    return "MRG:" + QByteArray::number(row);
}

// The rows that the "MWG:" lines address, in order.
QList<int> written_rows(const QList<QByteArray> &lines)
{
    QList<int> rows;
    for (const QByteArray &line : lines) {
        if (line.startsWith("MWG:"))
            rows.append(line.mid(4, line.indexOf(':', 4) - 4).toInt());
    }
    return rows;
}

// Both ends are included: rows_from(0, 30) gives 31 rows, a complete run.
QList<int> rows_from(int first, int last)
{
    QList<int> rows;
    for (int row = first; row <= last; ++row)
        rows.append(row);
    return rows;
}

// Builds the expected queue of a run, which holds one entry per cell and not one per run.
QList<int> repeated(int code, int times)
{
    QList<int> codes;
    for (int i = 0; i < times; ++i)
        codes.append(code);
    return codes;
}

const QList<int> OPEN = {13, 14, 15, 27, 29, 30};
} // namespace

// Qt Test finds the tests through the private slots. A slot named like another with "_data" added
// is no test: it runs first and fills the table from which the other fetches its values, so the
// two names must be kept in step. The tests share no fields; their state lives in a local bench,
// and no two benches use the same loopback address.
class TestMemCells : public QObject
{
    Q_OBJECT

private slots:
    void read_run_data();
    void read_run();
    void second_read_press_restarts();
    void reply_in_pieces_data();
    void reply_in_pieces();
    void failed_read_data();
    void failed_read();
    void late_reply_is_no_cells_value_data();
    void late_reply_is_no_cells_value();
    void silent_cell_is_skipped_by_a_write_run();
    void cell_reply_that_is_not_text_data();
    void cell_reply_that_is_not_text();
    void identification_at_connect_data();
    void identification_at_connect();
    void write_run_without_password();
    void write_run_with_password();
    void write_reply_data();
    void write_reply();
    void refused_cell_pauses_the_run();
    void two_write_runs_back_to_back();
    void write_refused_while_output_on_data();
    void write_refused_while_output_on();
};

void TestMemCells::read_run_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("cr_only");

    QTest::newRow("replies end in CR LF") << "127.0.40.30" << false;
    QTest::newRow("replies end in CR") << "127.0.40.31" << true;
}

// A press of the button must queue one read per row, and as many ticks must empty the queue again.
// The order on the wire, the table and the progress messages are then checked against that one
// run.
void TestMemCells::read_run()
{
    QFETCH(QString, address);
    QFETCH(bool, cr_only);

    sim::Options options = MemBench::options_at(address);
    // The line ending is part of the options, so it has to be chosen before the bench is built
    // from them.
    options.cr_only = cr_only;
    MemBench bench(options);
    QVERIFY(bench.connect());
    // The spaces around the value catch a read that trims its reply. The empty cell 16 checks that
    // an empty reply still counts as a reply and leaves an item in the table.
    bench.host.set_cell(13, QStringLiteral(" 0.5 x "));
    bench.host.set_cell(16, QString());
    bench.settle();
    // Attached only after settling, so that messages from connecting are not counted as progress.
    QSignalSpy messages(bench.window.statusBar(), &QStatusBar::messageChanged);

    bench.button("read_mem_button")->click();
    QCOMPARE(bench.probe.queue(), repeated(CMD_READ_MEM, MemBench::ROWS));
    for (int tick = 0; tick < MemBench::ROWS; ++tick)
        bench.probe.tick();
    QVERIFY(bench.probe.queue().isEmpty());

    QList<QByteArray> expected;
    for (int row = 0; row < MemBench::ROWS; ++row)
        expected.append(read_line(row));
    QCOMPARE(bench.host.lines(), expected); // nothing else in between, no current readback

    // Presence is checked apart from the text, because a null QString compares equal to an empty
    // one. The comparison of the lists alone would not notice a missing item in row 16.
    const QStringList cells = bench.host.state().cells;
    for (int row = 0; row < MemBench::ROWS; ++row)
        QVERIFY2(bench.has_item(row), qPrintable(QStringLiteral("row %1").arg(row)));
    QCOMPARE(bench.values(), cells);
    QCOMPARE(bench.values().at(13), QStringLiteral(" 0.5 x "));
    // The reply for row 27 has a second use: it is also the device identification.
    QCOMPARE(bench.probe.device_identification(), cells.at(27));

    QStringList progress;
    // A text shown several times in a row counts once, and other messages are passed over. What
    // remains must be one message per row, in ascending order.
    for (const QList<QVariant> &signal : qAsConst(messages)) {
        const QString text = signal.at(0).toString();
        if (text.startsWith(QLatin1String("Reading address ")) && (progress.isEmpty() || progress.last() != text))
            progress.append(text);
    }
    QStringList expected_progress;
    for (int row = 0; row < MemBench::ROWS; ++row)
        expected_progress.append(QStringLiteral("Reading address %1").arg(row));
    QCOMPARE(progress, expected_progress);
}

void TestMemCells::second_read_press_restarts()
{
    MemBench bench(QStringLiteral("127.0.40.32"));
    QVERIFY(bench.connect());
    bench.settle();
    // Leaves two old memory reads between other commands and a row counter in mid-run, so that the
    // press has something to clean up.
    bench.probe.set_queue({CMD_READ_SLEW, CMD_READ_MEM, CMD_READ_VERSION, CMD_READ_MEM});
    bench.probe.set_mem_read_row(9);

    bench.button("read_mem_button")->click();
    // The old reads are gone, the other two commands keep their order, and the new run stands
    // behind them. Had the old reads stayed, 33 would be queued, two more than there are rows.
    QCOMPARE(bench.probe.queue(), QList<int>({CMD_READ_SLEW, CMD_READ_VERSION}) + repeated(CMD_READ_MEM, 31));
    QCOMPARE(bench.probe.mem_read_row(), 0);
    for (int tick = 0; tick < 7; ++tick) // slew rate, current, version, current, then rows 0 to 2
        bench.probe.tick();
    QVERIFY(bench.has_item(2));

    // Pressed after three of 31 rows, with 28 reads still waiting. They must be replaced: adding a
    // new run would make 59. The table is emptied at once, so values of the broken-off run cannot
    // pass for new ones.
    bench.button("read_mem_button")->click();
    for (int row = 0; row < MemBench::ROWS; ++row)
        QVERIFY(!bench.has_item(row));
    QCOMPARE(bench.probe.queue(), repeated(CMD_READ_MEM, 31));
    QCOMPARE(bench.probe.mem_read_row(), 0);
    int most = 0;
    // The count is taken before each tick, so the full queue at the start is included and any
    // growth during the run would show.
    while (!bench.probe.queue().isEmpty()) {
        most = qMax(most, int(bench.probe.queue().count(CMD_READ_MEM)));
        bench.probe.tick();
    }
    QVERIFY(most <= 31);

    // Three reads of the first run and 31 of the second make 34 lines; row 0 comes again directly
    // after row 2.
    QList<QByteArray> reads = bench.lines_with("MRG:");
    QList<QByteArray> expected = {read_line(0), read_line(1), read_line(2)};
    for (int row = 0; row < MemBench::ROWS; ++row)
        expected.append(read_line(row));
    QCOMPARE(reads, expected);
    // Only the part from the first memory read on is searched, since the ticks before it may send
    // other readbacks. The search is for a line that is exactly "MRI".
    const QList<QByteArray> lines = bench.host.lines();
    QVERIFY(!lines.mid(lines.indexOf(read_line(0))).contains("MRI"));
    QCOMPARE(bench.values(), bench.host.state().cells);
}

void TestMemCells::reply_in_pieces_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("pieces");

    QTest::newRow("two pieces") << "127.0.40.33" << 2;
    QTest::newRow("three pieces") << "127.0.40.34" << 3;
}

void TestMemCells::reply_in_pieces()
{
    QFETCH(QString, address);
    QFETCH(int, pieces);

    MemBench bench(address);
    QVERIFY(bench.connect());
    bench.settle();
    bench.host.set_cell(22, QStringLiteral("SN-0042-ABCDEF"));
    // Gaps well inside one wait, so that every piece comes within the four waits.
    bench.probe.set_ans_wait_ms(1000);
    // Three pieces have two gaps, about 120 ms together, against waits of 1000 ms.
    bench.host.set_split(pieces, 60);
    // Setting the queue and the row by hand reads a single cell with a single tick, without a
    // whole run.
    bench.probe.set_queue({CMD_READ_MEM});
    bench.probe.set_mem_read_row(22);
    bench.probe.tick();
    QVERIFY(bench.has_item(22));
    QCOMPARE(bench.table()->item(22, 1)->text(), QStringLiteral("SN-0042-ABCDEF"));
}

// Faults are tried on an ordinary row and on row 27, because a failed read of row 27 must also
// clear the identification. A reply without its CR is treated like no reply.
void TestMemCells::failed_read_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("row");

    QTest::newRow("silent, row 7") << "127.0.40.35"
                                   << "silent" << 7;
    QTest::newRow("silent, row 27") << "127.0.40.36"
                                    << "silent" << 27;
    QTest::newRow("no CR, row 7") << "127.0.40.37"
                                  << "no cr" << 7;
    QTest::newRow("no CR, row 27") << "127.0.40.38"
                                   << "no cr" << 27;
    QTest::newRow("CR after the fourth wait") << "127.0.40.39"
                                              << "late cr" << 27;
}

void TestMemCells::failed_read()
{
    QFETCH(QString, address);
    QFETCH(QString, fault);
    QFETCH(int, row);

    MemBench bench(address);
    QVERIFY(bench.connect());
    // Needed for the last check: if the identification were empty from the start, its being empty
    // after a failed read of row 27 would prove nothing.
    QVERIFY(!bench.probe.device_identification().isEmpty());
    bench.settle();
    // Planted so that the missing item afterwards shows that the failed read removed it. The table
    // takes ownership of the item.
    bench.table()->setItem(row, 1, new QTableWidgetItem(QStringLiteral("old value")));
    bench.probe.set_ans_wait_ms(50);
    if (fault == QLatin1String("silent"))
        bench.host.set_silent(true);
    else if (fault == QLatin1String("no cr"))
        bench.host.set_no_cr(true);
    else
        bench.host.set_split(2, 3000); // four waits of 50 ms are long over by then

    bench.probe.set_queue({CMD_READ_MEM});
    bench.probe.set_mem_read_row(row);
    bench.probe.tick();

    QCOMPARE(bench.host.lines(), QList<QByteArray>{read_line(row)});
    QVERIFY(!bench.has_item(row));
    QCOMPARE(bench.message(), QStringLiteral("Address %1: no reply from device").arg(row));
    // Both directions are tested: row 27 must clear the identification, and row 7 must leave it
    // alone.
    QCOMPARE(bench.probe.device_identification().isEmpty(), row == 27);
}

void TestMemCells::late_reply_is_no_cells_value_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("udp");
    // When the read line leaves after the start of its read: a datagram at
    // its write, after the first pause; a TCP line at the flush, after both.
    QTest::addColumn<int>("sent_after_ms");

    QTest::newRow("TCP") << "127.0.40.120" << false << 100;
    QTest::newRow("UDP") << "127.0.40.121" << true << 50;
}

// Every reply comes after the read of its cell gave up, in the first pause
// of the next cell's read: it answers the cell before and is no value of this
// one, over either transport.
void TestMemCells::late_reply_is_no_cells_value()
{
    QFETCH(QString, address);
    QFETCH(bool, udp);
    QFETCH(int, sent_after_ms);
    constexpr int LATE_MS = 400; // far beyond the four waits of 10 ms
    constexpr int LATE_ROWS = 5;

    sim::Options options = MemBench::options_at(address);
    options.tcp = !udp;
    MemBench bench(options);
    QVERIFY(bench.connect());
    // One cell more than the late rows: rows 0 to 4 are answered too late, and row 5 is the one
    // that must succeed. The texts differ by row, so a value in the wrong place names the cell it
    // came from.
    for (int row = 0; row <= LATE_ROWS; ++row)
        bench.host.set_cell(row, QStringLiteral("cell-%1").arg(row));
    bench.settle();
    bench.probe.set_ans_wait_ms(10);
    bench.host.set_delay_ms(LATE_MS);
    bench.probe.set_queue(repeated(CMD_READ_MEM, LATE_ROWS + 1));
    bench.probe.set_mem_read_row(0);

    using Clock = std::chrono::steady_clock;
    // Start times are planned and added up instead of being taken from the clock in each round, so
    // that small delays in waking do not pile up.
    Clock::time_point start = Clock::now();
    for (int row = 0; row < LATE_ROWS; ++row) {
        // Over TCP the line leaves 100 ms after the start and is answered at 500 ms, so the next
        // read starts at 475 ms. Over UDP the figures are 50, 450 and 425 ms. Either way the old
        // reply lands 25 ms into the new read.
        if (row > 0) {
            // The reply to the row before arrives 25 ms into this read's first pause of 50 ms.
            start += std::chrono::milliseconds(sent_after_ms + LATE_MS - 25);
            std::this_thread::sleep_until(start);
        }
        bench.probe.tick();
    }
    // The last late reply is in before the next read begins; that read is answered at once.
    bench.host.set_delay_ms(0);
    // For TCP this is 700 ms after the planned start of row 4's read, 200 ms after its reply is
    // due. If that reply were still under way, it could disturb the one read that is meant to
    // succeed.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(sent_after_ms + LATE_MS + 200));
    bench.probe.tick();

    // Late replies neither stop the run nor cause a second request. The extra parentheses keep the
    // commas of the list from splitting the macro's arguments.
    QCOMPARE(bench.lines_with("MRG:"), (QList<QByteArray>{"MRG:0", "MRG:1", "MRG:2", "MRG:3", "MRG:4", "MRG:5"}));
    const QStringList values = bench.values();
    // If late replies were accepted, row 1 would hold "cell-0", the value of its neighbour. A row
    // without a valid reply has to stay without a value.
    for (int row = 0; row < LATE_ROWS; ++row)
        QVERIFY2(
            values.at(row).isNull(), qPrintable(QStringLiteral("row %1 holds \"%2\"").arg(row).arg(values.at(row))));
    QCOMPARE(values.at(LATE_ROWS), QStringLiteral("cell-%1").arg(LATE_ROWS));
}

void TestMemCells::silent_cell_is_skipped_by_a_write_run()
{
    MemBench bench(QStringLiteral("127.0.40.40"));
    QVERIFY(bench.connect());
    // Without the password a write run leaves out most rows, and the gap at row 7 could not be
    // told from those.
    bench.unlock();
    QVERIFY(bench.probe.password_accepted());
    bench.settle();

    bench.button("read_mem_button")->click();
    // Seven ticks read rows 0 to 6, so the silence that follows hits exactly row 7. It is lifted
    // right after that tick, and the run goes on with row 8.
    for (int row = 0; row < 7; ++row)
        bench.probe.tick();
    bench.host.set_silent(true);
    bench.probe.tick(); // row 7 gets no reply
    bench.host.set_silent(false);
    bench.run_queue();
    QVERIFY(!bench.has_item(7));
    for (int row = 0; row < MemBench::ROWS; ++row)
        QCOMPARE(bench.has_item(row), row != 7);

    bench.host.clear_wire();
    bench.button("write_mem_button")->click();
    bench.run_queue();
    // A row without an item is left out of the write run. Sending it as an empty value would
    // overwrite a cell that merely could not be read.
    QList<int> expected = rows_from(0, 30);
    expected.removeAll(7);
    QCOMPARE(written_rows(bench.host.lines()), expected);
}

// The replies that count as not text are not valid UTF-8; they are tried on different rows, among
// them row 27 with its identification.
void TestMemCells::cell_reply_that_is_not_text_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("text");

    QTest::newRow("FF FE C3 28, row 5") << "127.0.152.10" << 5 << QByteArray("\xff\xfe\xc3\x28") << false;
    QTest::newRow("lone continuation byte, row 27") << "127.0.152.11" << 27 << QByteArray("ab\x80") << false;
    QTest::newRow("overlong slash, row 13") << "127.0.152.12" << 13 << QByteArray("\xc0\xaf") << false;
    QTest::newRow("encoded surrogate, row 7") << "127.0.152.13" << 7 << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("cut short, row 14") << "127.0.152.14" << 14 << QByteArray("1.5\xe2\x82") << false;
    QTest::newRow("Latin-1 degree, row 26") << "127.0.152.15" << 26 << QByteArray("25\xb0") << false;
    // Text that is not ASCII is kept and goes back byte for byte.
    QTest::newRow("UTF-8 degree, row 26") << "127.0.152.16" << 26 << QByteArray("25\xc2\xb0") << true;
    // Decoders put this same character in place of bad bytes. Finding it in the decoded text
    // therefore does not prove a bad reply; here it was truly sent and must be kept.
    QTest::newRow("a real replacement character, row 5") << "127.0.152.17" << 5 << QByteArray("\xef\xbf\xbd") << true;
}

void TestMemCells::cell_reply_that_is_not_text()
{
    QFETCH(QString, address);
    QFETCH(int, row);
    QFETCH(QByteArray, value);
    QFETCH(bool, text);

    MemBench bench(address);
    QVERIFY(bench.connect());
    bench.unlock();
    QVERIFY(bench.probe.password_accepted());
    bench.settle();
    // The row must be filled beforehand, so that a missing item afterwards is the work of the bad
    // reply.
    QVERIFY(bench.has_item(row));

    // The prepared reply goes out as given, so it has to bring its own CR. It is withdrawn after
    // the one read.
    bench.host.set_reply("MRG", value + "\r");
    bench.probe.set_queue({CMD_READ_MEM});
    bench.probe.set_mem_read_row(row);
    bench.probe.tick();
    bench.host.clear_replies();
    QCOMPARE(bench.host.lines(), QList<QByteArray>{read_line(row)});
    QCOMPARE(bench.has_item(row), text);
    if (text) {
        QCOMPARE(bench.table()->item(row, 1)->text(), QString::fromUtf8(value));
    } else {
        QCOMPARE(bench.message(), QStringLiteral("Address %1: the reply was not text").arg(row));
        if (row == 27)
            QVERIFY(bench.probe.device_identification().isEmpty());
    }

    // A write run sends the row back only as it came, or not at all.
    bench.host.clear_wire();
    bench.button("write_mem_button")->click();
    bench.run_queue();
    QList<int> expected = rows_from(0, 30);
    if (!text)
        expected.removeAll(row);
    QCOMPARE(written_rows(bench.host.lines()), expected);
    // Compares bytes, not decoded text, so a changed encoding on the way through the table would
    // show. For a rejected reply no line matches, as the comparison above has already required.
    for (const QByteArray &line : bench.host.lines()) {
        if (line.startsWith("MWG:" + QByteArray::number(row) + ":"))
            QCOMPARE(line, "MWG:" + QByteArray::number(row) + ":" + value);
    }
}

void TestMemCells::identification_at_connect_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("answered");

    QTest::newRow("answered") << "127.0.40.41" << true;
    QTest::newRow("no reply") << "127.0.40.42" << false;
}

void TestMemCells::identification_at_connect()
{
    QFETCH(QString, address);
    QFETCH(bool, answered);

    MemBench bench(address);
    // The supply is started before the window connects, because the cell and the prepared reply
    // must be in place when the connect reads row 27.
    QVERIFY(bench.host.start());
    bench.host.set_cell(27, QStringLiteral("MAGNET-7 rack 3"));
    if (!answered)
        bench.host.set_reply("MRG", QByteArray());
    QVERIFY(bench.connect());

    // Of the memory, the connect itself reads only row 27. It goes to the identification and the
    // status label; the table stays empty until the queued run.
    QCOMPARE(bench.lines_with("MRG:"), QList<QByteArray>{read_line(27)});
    const QString identification = answered ? QStringLiteral("MAGNET-7 rack 3") : QString();
    QCOMPARE(bench.probe.device_identification(), identification);
    QCOMPARE(bench.probe.ip_status_label()->text(), QStringLiteral("TCP: ") + identification);
    // The connect queues a read of the whole memory behind the version read.
    QCOMPARE(bench.probe.queue().count(CMD_READ_MEM), 31);
    for (int row = 0; row < MemBench::ROWS; ++row)
        QVERIFY(!bench.has_item(row));

    // With normal replies back, the queued run reads row 27 again. An identification missed at
    // connect is thus filled in later without a new connection.
    bench.host.clear_replies();
    bench.run_queue();
    QCOMPARE(bench.values().at(27), QStringLiteral("MAGNET-7 rack 3"));
    QCOMPARE(bench.probe.device_identification(), QStringLiteral("MAGNET-7 rack 3"));
}

// Without the password, only some rows are sent. Of those, row 14 is left out here because it has
// no item; the edited row 0 is held back and keeps its old value in the supply.
void TestMemCells::write_run_without_password()
{
    MemBench bench(QStringLiteral("127.0.40.43"));
    QVERIFY(bench.connect());
    bench.read_all();
    // takeItem hands the item over to the caller, which has to delete it.
    delete bench.table()->takeItem(14, 1);
    // Leading and inner spaces travel as typed (the supply drops trailing ones).
    bench.table()->item(29, 1)->setText(QStringLiteral("  typed  x"));
    bench.table()->item(0, 1)->setText(QStringLiteral("9.99"));
    const QStringList values = bench.values();
    bench.host.clear_wire();

    bench.button("write_mem_button")->click();
    QCOMPARE(bench.probe.queue(), repeated(CMD_WRITE_MEM, 31) + QList<int>{CMD_WRITE_MEM_END});
    // 31 write entries and the closing one make 32 ticks. A row that is not sent still uses up its
    // entry, so the count does not depend on the password.
    for (int tick = 0; tick < 32; ++tick)
        bench.probe.tick();
    QVERIFY(bench.probe.queue().isEmpty());

    QList<QByteArray> expected;
    for (int row : {13, 15, 27, 29, 30})
        expected.append("MWG:" + QByteArray::number(row) + ':' + values.at(row).toUtf8());
    QCOMPARE(bench.host.lines(), expected);
    QCOMPARE(bench.host.state().cells.at(29), QStringLiteral("  typed  x"));
    QVERIFY(bench.host.state().cells.at(0) != QStringLiteral("9.99"));
    // The closing entry leaves the status bar alone: the last cell's answer is still to be read
    // there.
    QVERIFY2(bench.message().startsWith(QLatin1String("Address 30:#MWG:30:ACK")), qPrintable(bench.message()));
}

// With the password the same button sends rows 0 to 30 without a gap, and the supply ends up
// holding exactly what the table showed.
void TestMemCells::write_run_with_password()
{
    MemBench bench(QStringLiteral("127.0.40.44"));
    QVERIFY(bench.connect());
    bench.unlock();
    QVERIFY(bench.probe.password_accepted());
    bench.read_all();
    bench.table()->item(0, 1)->setText(QStringLiteral("0.25"));
    bench.table()->item(22, 1)->setText(QStringLiteral("SN 77"));
    const QStringList values = bench.values();
    bench.host.clear_wire();

    bench.button("write_mem_button")->click();
    bench.run_queue();

    QList<QByteArray> expected;
    for (int row = 0; row < MemBench::ROWS; ++row)
        expected.append("MWG:" + QByteArray::number(row) + ':' + values.at(row).toUtf8());
    QCOMPARE(bench.host.lines(), expected);
    QCOMPARE(bench.host.state().cells, values);
}

// A refusal is reported by a warning box and leaves the status bar empty. The other outcomes are
// reported in the status bar and open no box.
void TestMemCells::write_reply_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("box");

    QTest::newRow("acknowledged") << "127.0.40.45"
                                  << ""
                                  << "Address 13:#MWG:13:ACK"
                                  << "";
    QTest::newRow("silent") << "127.0.40.46"
                            << "silent"
                            << "Address 13: no reply from device"
                            << "";
    QTest::newRow("no CR") << "127.0.40.47"
                           << "no cr"
                           << "Address 13: no reply from device"
                           << "";
    QTest::newRow("refused") << "127.0.40.48"
                             << "nak"
                             << ""
                             << "Error writing in cell N13";
}

void TestMemCells::write_reply()
{
    QFETCH(QString, address);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, box);

    sim::Options options = MemBench::options_at(address);
    options.cr_only = true;
    MemBench bench(options);
    QVERIFY(bench.connect());
    bench.settle();
    bench.table()->setItem(13, 1, new QTableWidgetItem(QStringLiteral("0.9")));
    if (fault == QLatin1String("silent"))
        bench.host.set_silent(true);
    else if (fault == QLatin1String("no cr"))
        bench.host.set_no_cr(true);
    else if (fault == QLatin1String("nak"))
        bench.host.set_nak_cells({13});

    kt::DialogWatcher watcher;
    // Removes what connecting left in the status bar; otherwise the refused case, which expects no
    // message, would find an old one.
    bench.window.statusBar()->clearMessage();
    bench.button("write_mem_button")->click();
    for (int tick = 0; tick < 14; ++tick) // rows 0 to 13
        bench.probe.tick();

    // Fourteen ticks send a single line: rows 0 to 12 use their ticks but are not written without
    // the password.
    QCOMPARE(bench.host.lines(), QList<QByteArray>{"MWG:13:0.9"});
    QCOMPARE(bench.message(), message);
    if (box.isEmpty()) {
        QVERIFY(watcher.boxes().isEmpty());
    } else {
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Kestrane"));
        QCOMPARE(watcher.boxes().at(0).text, box);
        QCOMPARE(watcher.boxes().at(0).icon, QMessageBox::Warning);
    }
}

// Runs on the real poll timer, so that ticks can also come while the warning box is open. The run
// must stand still until the box closes and then go on with the next row.
void TestMemCells::refused_cell_pauses_the_run()
{
    MemBench bench(QStringLiteral("127.0.40.49"));
    QVERIFY(bench.connect());
    bench.unlock();
    bench.read_all();
    const QString before = bench.host.state().cells.at(5);
    bench.table()->item(5, 1)->setText(QStringLiteral("refused value"));
    bench.host.set_nak_cells({5});

    kt::DialogWatcher watcher;
    watcher.hold_ms = 600;
    QList<QByteArray> at_open;
    QList<QByteArray> at_close;
    // The lines are recorded before the three extra ticks. Anything those ticks sent would
    // therefore appear as a difference in the record taken at closing.
    watcher.on_open = [&](QMessageBox *) {
        at_open = bench.host.lines();
        // Ticks that come while the box is open take nothing.
        for (int tick = 0; tick < 3; ++tick)
            bench.probe.tick();
    };
    watcher.on_close = [&](const kt::SeenBox &) { at_close = bench.host.lines(); };

    bench.probe.poll_timer()->start(bench.probe.refresh_ms());
    bench.button("write_mem_button")->click();
    // The end entry is the last of the run, so the run is over once it is gone. An empty queue
    // would be a poor sign, because a tick refills it while the timer runs.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.probe.queue().contains(CMD_WRITE_MEM_END), PATIENCE_MS);
    bench.probe.poll_timer()->stop();

    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Kestrane"));
    QCOMPARE(watcher.boxes().at(0).text, QStringLiteral("Error writing in cell N5"));
    QCOMPARE(watcher.boxes().at(0).icon, QMessageBox::Warning);
    QCOMPARE(written_rows(at_open), rows_from(0, 5));
    QCOMPARE(written_rows(at_close), rows_from(0, 5));
    QCOMPARE(at_close.size(), at_open.size()); // nothing at all went out while the box was open
    // Rows 0 to 30 appear once each: the refused row 5 is not tried again, and the run resumes
    // with row 6.
    QCOMPARE(written_rows(bench.host.lines()), rows_from(0, 30));
    QCOMPARE(bench.host.state().cells.at(5), before);
}

void TestMemCells::two_write_runs_back_to_back()
{
    MemBench bench(QStringLiteral("127.0.40.50"));
    QVERIFY(bench.connect());
    bench.unlock();
    bench.read_all();
    bench.host.clear_wire();

    bench.button("write_mem_button")->click();
    bench.button("write_mem_button")->click();
    const QList<int> run = repeated(CMD_WRITE_MEM, 31) + QList<int>{CMD_WRITE_MEM_END};
    // Unlike a second read press, a second write press removes nothing but adds a complete run,
    // with its own end entry.
    QCOMPARE(bench.probe.queue(), run + run);
    bench.run_queue();
    // The second run begins at row 0 again, so the row counter must not carry on from the first.
    QCOMPARE(written_rows(bench.host.lines()), rows_from(0, 30) + rows_from(0, 30));
}

// In two of the cases only the label's text is set and the supply is not switched, which shows
// that the window decides by that text.
void TestMemCells::write_refused_while_output_on_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("refused");

    QTest::newRow("label reads ON") << "127.0.40.51"
                                    << "label ON" << true;
    QTest::newRow("supply switched on") << "127.0.40.52"
                                        << "supply on" << true;
    QTest::newRow("label reads OFF") << "127.0.40.53"
                                     << "label OFF" << false;
}

void TestMemCells::write_refused_while_output_on()
{
    QFETCH(QString, address);
    QFETCH(QString, output);
    QFETCH(bool, refused);

    MemBench bench(address);
    QVERIFY(bench.connect());
    bench.settle();
    auto *label = kt::find<QLabel>(&bench.window, "on_off_label");
    if (output == QLatin1String("supply on")) {
        bench.button("on_button")->click();
        bench.probe.tick(); // MON
        bench.probe.set_queue({CMD_READ_STATUS});
        bench.probe.set_poll_toggle(false);
        bench.probe.tick(); // MST
        // Makes sure the label has followed the supply before the press; otherwise a missing
        // refusal could have its cause here.
        QCOMPARE(label->text(), QStringLiteral("ON"));
    } else {
        label->setText(output == QLatin1String("label ON") ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    // One known entry shows both outcomes: a refusal leaves it alone in the queue, and an accepted
    // press puts 32 entries behind it.
    bench.probe.set_queue({CMD_READ_SLEW});

    kt::DialogWatcher watcher;
    bench.button("write_mem_button")->click();
    if (refused) {
        QCOMPARE(bench.probe.queue(), QList<int>{CMD_READ_SLEW});
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Orvex"));
        QCOMPARE(watcher.boxes().at(0).text, QStringLiteral("Power Supply is ON, Switch OFF before write to Mem."));
        QCOMPARE(watcher.boxes().at(0).icon, QMessageBox::Warning);
    } else {
        QCOMPARE(bench.probe.queue(),
            QList<int>{CMD_READ_SLEW} + repeated(CMD_WRITE_MEM, 31) + QList<int>{CMD_WRITE_MEM_END});
        QVERIFY(watcher.boxes().isEmpty());
    }
}

KESTRANE_TEST_MAIN(TestMemCells)
#include "tst_mem_cells.moc"
