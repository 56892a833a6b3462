/*
 * Sends supply commands to a freshly started simulator and compares the replies byte for byte, and
 * in most tests also the lines the simulator recorded. The global rows choose the transport and
 * the line end, and Qt Test repeats every row of every test for each of them. Each test calls
 * open(), which reads that mode and fills a Setup with the running host, a connected client and
 * the line end to expect. The exchanges then go through the client, one reply awaited before the
 * next command.
 */
#include <QtTest>

#include "sim_host.h"
#include "sim_test_util.h"

// Every supply command and its reply, over TCP and UDP and with both line
// ends. Each row gets a fresh simulator, so the rows do not depend on each other.
class TestSimCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void reply_data();
    void reply();
    void voltage_field_leaves_the_number_data();
    void voltage_field_leaves_the_number();
    void command_sequence_data();
    void command_sequence();

private:
    // The order of the members matters: they are destroyed from the last to the first, so the
    // client is gone before the simulator it talks to.
    struct Setup
    {
        std::unique_ptr<sim::Host> host;
        simtest::Client client;
        QByteArray end;
    };
    // Reports failure by its result, because QVERIFY returns without a value and cannot be used in
    // a function that returns bool. Callers wrap the call in QVERIFY instead.
    bool open(Setup *setup);
};

// One address does for every row, since each Setup is destroyed at the end of its row, before the
// next simulator starts.
static const char *const ADDRESS = "127.0.50.1";

void TestSimCommands::initTestCase_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("cr_only");
    QTest::newRow("tcp, cr lf") << false << false;
    QTest::newRow("tcp, cr") << false << true;
    QTest::newRow("udp, cr lf") << true << false;
    QTest::newRow("udp, cr") << true << true;
}

bool TestSimCommands::open(Setup *setup)
{
    QFETCH_GLOBAL(bool, udp);
    QFETCH_GLOBAL(bool, cr_only);
    // These options set the noise to zero, which the exact readings in the tables, such as 0.0000
    // and 25.0, depend on.
    sim::Options o = simtest::options_at(ADDRESS);
    o.cr_only = cr_only;
    setup->host = simtest::start_host(o);
    if (!setup->host)
        return false;
    setup->end = cr_only ? QByteArray("\r") : QByteArray("\r\n");
    return setup->client.open(udp, o.address, o.port);
}

// `reply` is the text without its line end; the line end of the mode is
// expected after it, CR alone after a memory read.
void TestSimCommands::reply_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("probe") << QByteArray("TEST") << QByteArray("#TEST:OK");
    QTest::newRow("current at rest") << QByteArray("MRI") << QByteArray("#MRI:0.0000");
    QTest::newRow("MOSFET temperature at ambient") << QByteArray("MRT") << QByteArray("#MRT:25.0");
    QTest::newRow("shunt temperature at ambient") << QByteArray("MRTS") << QByteArray("#MRTS:25.0");
    QTest::newRow("DC link at nominal") << QByteArray("MRP") << QByteArray("#MRP:48.00");
    QTest::newRow("version") << QByteArray("MVER") << QByteArray("#MVER:HW3:ORVEX-2048-SIM:2.4.1");
    QTest::newRow("status, all clear") << QByteArray("MST") << QByteArray("#MST:00");
    QTest::newRow("slew rate") << QByteArray("MRSR") << QByteArray("#MRSR:10.0");
    QTest::newRow("output on") << QByteArray("MON") << QByteArray("#MON:ACK");
    QTest::newRow("output off") << QByteArray("MOFF") << QByteArray("#MOFF:ACK");
    QTest::newRow("reset") << QByteArray("MRESET") << QByteArray("#MRESET:ACK");
    QTest::newRow("immediate set-point") << QByteArray("MWI:12.3456000000") << QByteArray("#MWI:ACK");
    QTest::newRow("negative set-point") << QByteArray("MWI:-2.2500000000") << QByteArray("#MWI:ACK");
    // The limit itself is still accepted and 20.0001 is refused. It holds for the size of the
    // value, so -25 is refused as well.
    QTest::newRow("set-point at the limit") << QByteArray("MWI:20.0000000000") << QByteArray("#MWI:ACK");
    QTest::newRow("set-point beyond the limit") << QByteArray("MWI:20.0001000000") << QByteArray("#MWI:NAK:LIMIT");
    QTest::newRow("negative beyond the limit") << QByteArray("MWI:-25") << QByteArray("#MWI:NAK:LIMIT");
    // Text that is no number, an empty argument and a missing colon give the same FORMAT answer,
    // distinct from LIMIT for a number out of range.
    QTest::newRow("set-point not a number") << QByteArray("MWI:abc") << QByteArray("#MWI:NAK:FORMAT");
    QTest::newRow("set-point missing") << QByteArray("MWI:") << QByteArray("#MWI:NAK:FORMAT");
    QTest::newRow("set-point without colon") << QByteArray("MWI") << QByteArray("#MWI:NAK:FORMAT");
    QTest::newRow("ramp") << QByteArray("MRM:12.3456000000") << QByteArray("#MRM:ACK");
    QTest::newRow("ramp beyond the limit") << QByteArray("MRM:30.0000000000") << QByteArray("#MRM:NAK:LIMIT");
    QTest::newRow("ramp not a number") << QByteArray("MRM:1.2.3") << QByteArray("#MRM:NAK:FORMAT");
    QTest::newRow("ramp stop") << QByteArray("MRM:STOP") << QByteArray("#MRM:STOP:ACK");
    QTest::newRow("slew rate write") << QByteArray("MWSR:7.0") << QByteArray("#MWSR:ACK");
    // A negative rate is a valid number, so the answer is LIMIT and not FORMAT.
    QTest::newRow("slew rate negative") << QByteArray("MWSR:-1.0") << QByteArray("#MWSR:NAK:LIMIT");
    QTest::newRow("slew rate not a number") << QByteArray("MWSR:fast") << QByteArray("#MWSR:NAK:FORMAT");
    // A successful memory read returns the bare cell content without the #MRG: prefix. Only a
    // refusal carries it, and the three refusals below share one text.
    QTest::newRow("memory read, identification") << QByteArray("MRG:27") << QByteArray("KESTRANE-SIM");
    QTest::newRow("memory read, cell 0") << QByteArray("MRG:0") << QByteArray("0.000000");
    QTest::newRow("memory read, trip level") << QByteArray("MRG:4") << QByteArray("21.0");
    QTest::newRow("memory read, slew cell") << QByteArray("MRG:30") << QByteArray("10.0");
    // Cells run from 0 to 30, so 31 is the first number past the end.
    QTest::newRow("memory read, no such cell") << QByteArray("MRG:31") << QByteArray("#MRG:NAK");
    QTest::newRow("memory read, not a number") << QByteArray("MRG:x") << QByteArray("#MRG:NAK");
    QTest::newRow("memory read, negative") << QByteArray("MRG:-1") << QByteArray("#MRG:NAK");
    QTest::newRow("memory write, open cell") << QByteArray("MWG:13:0.9") << QByteArray("#MWG:13:ACK");
    // An empty value after the second colon is accepted as a value. Leaving that colon out, as in
    // MWG:13 below, is a format error.
    QTest::newRow("memory write, open cell, empty value") << QByteArray("MWG:29:") << QByteArray("#MWG:29:ACK");
    // Each row starts with a new simulator and no password given, so the protected cell is still
    // locked.
    QTest::newRow("memory write, protected cell") << QByteArray("MWG:4:3.0") << QByteArray("#MWG:4:NAK:LOCKED");
    QTest::newRow("memory write, no such cell") << QByteArray("MWG:31:1") << QByteArray("#MWG:31:NAK:RANGE");
    // The refusal names no cell here, unlike LOCKED and RANGE, which repeat the number they were
    // given.
    QTest::newRow("memory write, no value") << QByteArray("MWG:13") << QByteArray("#MWG:NAK:FORMAT");
    QTest::newRow("memory write, bad cell number") << QByteArray("MWG:x:1") << QByteArray("#MWG:NAK:FORMAT");
    QTest::newRow("password, right") << QByteArray("PASSWORD:orvex") << QByteArray("#PASSWORD:ACK");
    QTest::newRow("password, wrong") << QByteArray("PASSWORD:Tavol") << QByteArray("#PASSWORD:NAK");
    QTest::newRow("password, empty") << QByteArray("PASSWORD:") << QByteArray("#PASSWORD:NAK");
    // An unknown command is answered without the leading # and without repeating its name. Names
    // are case-sensitive, so mri counts as unknown.
    QTest::newRow("unknown command") << QByteArray("FOO") << QByteArray("NAK:UNKNOWN");
    QTest::newRow("lower case") << QByteArray("mri") << QByteArray("NAK:UNKNOWN");
    QTest::newRow("argument where none belongs") << QByteArray("MRI:5") << QByteArray("#MRI:NAK:FORMAT");
    QTest::newRow("spaces round the line") << QByteArray("  MST \t") << QByteArray("#MST:00");
}

void TestSimCommands::reply()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    Setup s;
    QVERIFY(open(&s));
    const QByteArray end = simtest::end_for(command, s.end);
    // The end is passed on purpose: the default is CR LF, and in CR mode that would not come and
    // the read would last until the time-out. The reader hands back everything that has arrived,
    // so a surplus byte coming with the end fails the comparison.
    QCOMPARE(s.client.exchange(command, end), reply + end);
    // The record holds the line exactly as it came, less its line end.
    QCOMPARE(s.host->lines(), QList<QByteArray>{command});
}

// The console drops the last three characters of field 1 of the MRV reply;
// what is left must be the bare number, whatever ends the lines.
void TestSimCommands::voltage_field_leaves_the_number_data()
{
    QTest::addColumn<QByteArray>("setpoint");
    QTest::addColumn<double>("volts");
    // An empty set-point leaves the supply as it started, with the output off. The other rows
    // follow from volts = amperes * 0.5, so -6 A gives -3 V.
    QTest::newRow("at rest") << QByteArray() << 0.0;
    QTest::newRow("4 A into 0.5 ohm") << QByteArray("4") << 2.0;
    QTest::newRow("-6 A into 0.5 ohm") << QByteArray("-6") << -3.0;
}

void TestSimCommands::voltage_field_leaves_the_number()
{
    QFETCH(QByteArray, setpoint);
    QFETCH(double, volts);
    Setup s;
    QVERIFY(open(&s));
    if (!setpoint.isEmpty()) {
        QCOMPARE(s.client.exchange("MWI:" + setpoint, s.end), QByteArray("#MWI:ACK") + s.end);
        QCOMPARE(s.client.exchange("MON", s.end), QByteArray("#MON:ACK") + s.end);
        // Settled once the current stands at the set-point.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(s.host->state().current_a - setpoint.toDouble()) < 1e-6, simtest::TIMEOUT_MS);
    }
    const QByteArray reply = s.client.exchange("MRV", s.end);
    QVERIFY(reply.endsWith(s.end));
    const int colon = reply.indexOf(':');
    QVERIFY(colon > 0);
    QCOMPARE(reply.left(colon), QByteArray("#MRV"));
    const QByteArray field = reply.mid(colon + 1);
    // Guarantees that at least one character is left after the cut below.
    QVERIFY(field.size() > 3);
    // The field still includes the line end, so the three characters are CR LF and one more in one
    // mode, CR and two more in the other. The reply must therefore be padded differently for each.
    const QByteArray number = field.left(field.size() - 3);
    bool ok = false;
    const double value = number.toDouble(&ok);
    QVERIFY2(ok, number.constData());
    // A number conversion may let blanks round the digits through, so they are ruled out
    // separately.
    QCOMPARE(number, number.trimmed());
    // For 2.0 V this lets 1.999 and 2.001 pass but not 2.002.
    QVERIFY(qAbs(value - volts) < 0.0015);
}

// Commands that change the supply, followed by the readback that shows it.
void TestSimCommands::command_sequence_data()
{
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<QByteArray>("last_reply");

    QTest::newRow("output on shows in the status") << QList<QByteArray>{"MON", "MST"} << QByteArray("#MST:01");
    QTest::newRow("output off clears it") << QList<QByteArray>{"MON", "MOFF", "MST"} << QByteArray("#MST:00");
    QTest::newRow("slew rate write reads back") << QList<QByteArray>{"MWSR:7.0", "MRSR"} << QByteArray("#MRSR:7.0");
    // The rate is stored as a number in a fixed form: 25 is written and 25.0 comes back. Cell 30
    // and the slew rate are one value, and the row that writes the cell and reads MRSR shows the
    // other direction.
    QTest::newRow("slew rate write lands in cell 30") << QList<QByteArray>{"MWSR:25", "MRG:30"} << QByteArray("25.0");
    QTest::newRow("refused slew rate keeps the old one")
        << QList<QByteArray>{"MWSR:7", "MWSR:-3", "MRSR"} << QByteArray("#MRSR:7.0");
    QTest::newRow("cell 30 sets the slew rate") << QList<QByteArray>{"MWG:30:42", "MRSR"} << QByteArray("#MRSR:42.0");
    QTest::newRow("open cell write reads back")
        << QList<QByteArray>{"MWG:27:BENCH-7", "MRG:27"} << QByteArray("BENCH-7");
    QTest::newRow("refused write keeps the cell") << QList<QByteArray>{"MWG:4:3", "MRG:4"} << QByteArray("21.0");
    QTest::newRow("password opens protected cells")
        << QList<QByteArray>{"PASSWORD:orvex", "MWG:22:SN-1", "MRG:22"} << QByteArray("SN-1");
    // A wrong password also takes back the access that the right one had given.
    QTest::newRow("wrong password locks again")
        << QList<QByteArray>{"PASSWORD:orvex", "PASSWORD:Tavol", "MWG:22:SN-1"} << QByteArray("#MWG:22:NAK:LOCKED");
    // Only the first two colons separate fields. What follows belongs to the value, so 12:30 is
    // stored whole.
    QTest::newRow("value with a colon") << QList<QByteArray>{"MWG:29:12:30", "MRG:29"} << QByteArray("12:30");
    QTest::newRow("ramp stop holds the set-point at zero with the output off")
        << QList<QByteArray>{"MRM:5", "MRM:STOP", "MRI"} << QByteArray("#MRI:0.0000");
}

void TestSimCommands::command_sequence()
{
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QByteArray, last_reply);
    Setup s;
    QVERIFY(open(&s));
    QByteArray reply;
    QByteArray end;
    for (const QByteArray &command : commands) {
        // Set anew for each command, because a list may mix memory reads with others. After the
        // loop it still holds the end of the last command, which the final comparison needs.
        end = simtest::end_for(command, s.end);
        reply = s.client.exchange(command, end);
        // The replies in between are checked only for being complete; the message names the
        // command that got none.
        QVERIFY2(reply.endsWith(end), command.constData());
    }
    QCOMPARE(reply, last_reply + end);
    // The record must show the same commands in the same order, with nothing added by opening the
    // connection.
    QCOMPARE(s.host->lines(), commands);
}

QTEST_GUILESS_MAIN(TestSimCommands)
#include "tst_sim_commands.moc"
