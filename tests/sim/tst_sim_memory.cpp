#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "sim_host.h"
#include "sim_supply.h"
#include "sim_test_util.h"

// The parameter memory, the access password and the memory file.
class TestSimMemory : public QObject, private simtest::TcpSession
{
    Q_OBJECT

private slots:
    void cleanup() { close(); }
    void every_cell_reads_its_value();
    void write_access_by_cell_data();
    void write_access_by_cell();
    void password_data();
    void password();
    void password_locks_again_for_the_next_connection();
    void written_value_keeps_its_spaces();
    void memory_file_keeps_writes_across_runs();
    void memory_file_loads_data();
    void memory_file_loads();
    void unreadable_memory_file_stops_the_start();
};

static const char *const ADDRESS = "127.0.50.3";

using CellValues = QMap<int, QString>;

// A value is stored, recorded and read back character for character.
void TestSimMemory::written_value_keeps_its_spaces()
{
    QVERIFY(open(simtest::options_at(ADDRESS)));
    // Everything after the second colon belongs to the value, including the space in front and the
    // two behind.
    QCOMPARE(ask("MWG:13: 0.5  "), QByteArray("#MWG:13:ACK\r\n"));
    QCOMPARE(host_->state().cells.at(13), QStringLiteral(" 0.5  "));
    QCOMPARE(host_->lines().last(), QByteArray("MWG:13: 0.5  "));
    // A cell is answered with its bare value and a lone CR, without the "#MRG:" and CR LF that the
    // form of other replies would suggest.
    QCOMPARE(ask("MRG:13"), QByteArray(" 0.5  \r"));
}

void TestSimMemory::every_cell_reads_its_value()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    const QStringList cells = host_->state().cells;
    QCOMPARE(cells.size(), sim::CELL_COUNT);
    QCOMPARE(cells, sim::default_cells(o));
    for (int row = 0; row < sim::CELL_COUNT; ++row) {
        const QByteArray reply = ask("MRG:" + QByteArray::number(row));
        // The same snapshot was compared with the defaults above, so this ties defaults, state and
        // protocol together for each row.
        QCOMPARE(reply, cells.at(row).toUtf8() + "\r");
        QVERIFY2(!cells.at(row).isEmpty(), qPrintable(sim::cell_name(row)));
    }
    QCOMPARE(cells.at(27), QStringLiteral("KESTRANE-SIM"));
}

void TestSimMemory::write_access_by_cell_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("open");
    // The cells that take a write without the password. A row missing from this set is expected to
    // be refused with LOCKED.
    const QSet<int> open_rows{13, 14, 15, 27, 29, 30};
    for (int row = 0; row < sim::CELL_COUNT; ++row) {
        QTest::addRow("cell %d %s", row, qPrintable(sim::cell_name(row))) << row << open_rows.contains(row);
    }
}

// Without the password only the open cells take a write; with it every cell does.
void TestSimMemory::write_access_by_cell()
{
    QFETCH(int, row);
    QFETCH(bool, open);
    sim::Options o = simtest::options_at(ADDRESS);
    // The fetched column is also called open and hides the method, so this-> is required.
    QVERIFY(this->open(o));
    const QByteArray n = QByteArray::number(row);
    // Kept to show that a refused write leaves the old value in place.
    const QByteArray before = ask("MRG:" + n);
    // Plausible for the slew cell too, so that it does not matter which cell it lands in.
    const QByteArray value = "7.5";
    const QByteArray locked = ask("MWG:" + n + ":" + value);
    if (open) {
        QCOMPARE(locked, "#MWG:" + n + ":ACK\r\n");
        QCOMPARE(ask("MRG:" + n), value + "\r");
    } else {
        QCOMPARE(locked, "#MWG:" + n + ":NAK:LOCKED\r\n");
        QCOMPARE(ask("MRG:" + n), before);
    }
    QCOMPARE(ask("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    // The second value is 7.50, not 7.5, so that in an open cell the new write can be told from
    // the first one.
    QCOMPARE(ask("MWG:" + n + ":" + value + "0"), "#MWG:" + n + ":ACK\r\n");
    QCOMPARE(ask("MRG:" + n), value + "0\r");
    QCOMPARE(host_->state().cells.at(row), QString::fromLatin1(value + "0"));
}

void TestSimMemory::password_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default, right") << QString() << QByteArray("orvex") << true;
    QTest::newRow("default, wrong case") << QString() << QByteArray("Orvex") << false;
    QTest::newRow("default, relock word") << QString() << QByteArray("Tavol") << false;
    QTest::newRow("default, empty") << QString() << QByteArray() << false;
    // The whole text has to match; a correct beginning is not enough.
    QTest::newRow("default, with a trailing text") << QString() << QByteArray("orvex2") << false;
    // Only the first colon separates the command from the password, so further colons belong to
    // the password.
    QTest::newRow("own password with a colon") << QStringLiteral("a:b") << QByteArray("a:b") << true;
    QTest::newRow("own password, default refused") << QStringLiteral("s3cret") << QByteArray("orvex") << false;
    QTest::newRow("empty password option accepts an empty password") << QStringLiteral("") << QByteArray() << true;
}

void TestSimMemory::password()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, sent);
    QFETCH(bool, accepted);
    sim::Options o = simtest::options_at(ADDRESS);
    // A null text marks the rows that keep the default password. isEmpty() would also catch the
    // row that deliberately sets an empty one.
    if (!password.isNull())
        o.password = password;
    QVERIFY(open(o));
    const QByteArray reply = ask("PASSWORD:" + sent);
    QVERIFY(reply.endsWith("\r\n"));
    QCOMPARE(reply.contains("NAK"), !accepted);
    QCOMPARE(host_->state().password_ok, accepted);
    // Cell 0 is not among the open cells, so the outcome of this write shows whether the password
    // really unlocked anything.
    QCOMPARE(ask("MWG:0:0.5").contains("NAK"), !accepted);
    // A refused password locks an accepted one again.
    QCOMPARE(ask("PASSWORD:" + sent + "-no"), QByteArray("#PASSWORD:NAK\r\n"));
    QCOMPARE(ask("MWG:0:0.25"), QByteArray("#MWG:0:NAK:LOCKED\r\n"));
    QCOMPARE(host_->state().password_ok, false);
}

void TestSimMemory::password_locks_again_for_the_next_connection()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    QCOMPARE(ask("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    QCOMPARE(ask("MWG:5:0.1"), QByteArray("#MWG:5:ACK\r\n"));
    tcp_->disconnectFromHost();
    // The lock is tied to the connection, so the host must have noticed the disconnect before its
    // state is examined.
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 0, simtest::TIMEOUT_MS);
    QCOMPARE(host_->state().password_ok, false);
    tcp_ = simtest::connect_tcp(o.address, o.port);
    QVERIFY(tcp_);
    QCOMPARE(ask("MWG:5:0.2"), QByteArray("#MWG:5:NAK:LOCKED\r\n"));
    // The value written while unlocked survives the reconnect, and the refused 0.2 has not
    // replaced it.
    QCOMPARE(ask("MRG:5"), QByteArray("0.1\r"));
}

void TestSimMemory::memory_file_keeps_writes_across_runs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::Options o = simtest::options_at(ADDRESS);
    o.memory_file = dir.filePath(QStringLiteral("cells.ep5"));
    QVERIFY(open(o));
    QCOMPARE(ask("MWG:13:0.5"), QByteArray("#MWG:13:ACK\r\n"));
    // The slew rate has a command of its own but is stored as cell 30, where 12 appears as 12.0 in
    // the file checked below.
    QCOMPARE(ask("MWSR:12"), QByteArray("#MWSR:ACK\r\n"));
    // Cell 22 is not an open cell, so the write after this needs the password.
    QCOMPARE(ask("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    QCOMPARE(ask("MWG:22:SN-42"), QByteArray("#MWG:22:ACK\r\n"));
    // A refused write changes nothing in the file.
    QCOMPARE(ask("MWG:31:x"), QByteArray("#MWG:31:NAK:RANGE\r\n"));
    // Set directly in the host, not by a client, and still expected in the file.
    host_->set_cell(29, QStringLiteral("3"));

    QFile f(o.memory_file);
    // The host is still running here, so the writes must reach the file as they happen and not
    // only at shutdown. Text mode turns CR LF into LF where the platform uses it.
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), sim::CELL_COUNT + 1); // the last line end leaves an empty rest
    // The file has one line for each cell, in order, so the line index equals the row.
    QCOMPARE(lines.at(13), QByteArray("13:0.5"));
    QCOMPARE(lines.at(22), QByteArray("22:SN-42"));
    QCOMPARE(lines.at(29), QByteArray("29:3"));
    QCOMPARE(lines.at(30), QByteArray("30:12.0"));
    QCOMPARE(lines.at(27), QByteArray("27:KESTRANE-SIM"));
    QVERIFY(lines.last().isEmpty());

    // The next run starts with them, and with its slew rate from cell 30.
    QVERIFY(open(o));
    // This run has written nothing yet, so values that differ from the defaults can only come from
    // the file.
    QCOMPARE(ask("MRG:13"), QByteArray("0.5\r"));
    QCOMPARE(ask("MRG:22"), QByteArray("SN-42\r"));
    QCOMPARE(ask("MRG:29"), QByteArray("3\r"));
    QCOMPARE(ask("MRSR"), QByteArray("#MRSR:12.0\r\n"));
}

void TestSimMemory::memory_file_loads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<CellValues>("expected");
    QTest::newRow("a few rows, LF") << QByteArray("13:0.75\n27:LAB-3\n") << CellValues{{13, "0.75"}, {27, "LAB-3"}};
    QTest::newRow("CR LF line ends") << QByteArray("14:2\r\n15:3\r\n") << CellValues{{14, "2"}, {15, "3"}};
    // The later line wins: row 26 first gets x and then the date. The order of the rows does not
    // matter.
    QTest::newRow("out of order, twice the same row")
        << QByteArray("26:x\n4:9.5\n26:2024-01-02\n") << CellValues{{4, "9.5"}, {26, "2024-01-02"}};
    // Skipped are rows 40 and -1, a line without a colon, an empty line and one without a row
    // number; the valid line after them is still loaded.
    QTest::newRow("rows outside the memory and junk are ignored")
        << QByteArray("40:7\n-1:7\nhello\n\n:5\n28:MODEL-X\n") << CellValues{{28, "MODEL-X"}};
    // Only the first colon separates row and value, so row 26 becomes 12:30. An empty value counts
    // as a value and replaces the default.
    QTest::newRow("value with a colon and an empty value")
        << QByteArray("26:12:30\n29:\n") << CellValues{{26, "12:30"}, {29, ""}};
}

void TestSimMemory::memory_file_loads()
{
    QFETCH(QByteArray, file);
    QFETCH(CellValues, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::Options o = simtest::options_at(ADDRESS);
    o.memory_file = dir.filePath(QStringLiteral("cells.ep5"));
    QFile f(o.memory_file);
    // Opened without text mode, so that the line ends reach the disk exactly as the row gives
    // them.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    // Closing writes out the buffered data before the host reads the file.
    f.close();
    QVERIFY(open(o));
    const QStringList defaults = sim::default_cells(o);
    for (int row = 0; row < sim::CELL_COUNT; ++row) {
        // Rows that the file does not mention must keep their defaults, so every cell is checked
        // and not just the loaded ones.
        const QString want = expected.value(row, defaults.at(row));
        QCOMPARE(ask("MRG:" + QByteArray::number(row)), want.toUtf8() + "\r");
    }
}

void TestSimMemory::unreadable_memory_file_stops_the_start()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::Options o = simtest::options_at(ADDRESS);
    // A folder stands where the file should be.
    o.memory_file = dir.path();
    // Built directly, because the failed start and its error text are what is tested here.
    sim::Host host(o);
    QString error;
    QVERIFY(!host.start(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!host.is_running());
    // A failed start must not leave the supply port open, so no client can connect.
    QVERIFY(!simtest::connect_tcp(o.address, o.port));
}

// The event loop for the sockets comes from the QCoreApplication created here; no display is
// needed.
QTEST_GUILESS_MAIN(TestSimMemory)
#include "tst_sim_memory.moc"
