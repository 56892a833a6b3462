#include <QtTest>

#include "sim_control.h"
#include "sim_host.h"
#include "sim_test_util.h"

// The commands an operator types on the simulator's standard input, each
// checked by what the supply then answers on its port.
class TestSimControl : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        tcp_.reset();
        host_.reset();
    }
    void effect_on_the_supply_data();
    void effect_on_the_supply();
    void silent_and_back();
    void drop_and_dropafter();
    void printed_text_data();
    void printed_text();
    void help_lists_every_command_data();
    void help_lists_every_command();
    void quit();

private:
    std::unique_ptr<sim::Host> host_;
    std::unique_ptr<QTcpSocket> tcp_;
    bool open()
    {
        const sim::Options o = simtest::options_at("127.0.50.6");
        host_ = simtest::start_host(o);
        if (!host_)
            return false;
        tcp_ = simtest::connect_tcp(o.address, o.port);
        return tcp_ != nullptr;
    }
    QString type(const QString &line)
    {
        bool quit = false;
        return sim::run_control(*host_, line, &quit);
    }
};

void TestSimControl::effect_on_the_supply_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("bit on by name") << QStringList{"bit overcurrent on"} << QByteArray("MST")
                                    << QByteArray("#MST:40\r\n");
    QTest::newRow("bits on by mask") << QStringList{"bit 0x82 on"} << QByteArray("MST") << QByteArray("#MST:82\r\n");
    QTest::newRow("bit back to real") << QStringList{"bit magnet,crowbar on", "bit crowbar real"} << QByteArray("MST")
                                      << QByteArray("#MST:20\r\n");
    QTest::newRow("trip holds the output off")
        << QStringList{"trip crowbar"} << QByteArray("MON") << QByteArray("#MON:NAK:FAULT\r\n");
    QTest::newRow("nak a cell") << QStringList{"nak 13,14"} << QByteArray("MWG:14:1")
                                << QByteArray("#MWG:14:NAK:REFUSED\r\n");
    QTest::newRow("nak none") << QStringList{"nak 13", "nak none"} << QByteArray("MWG:13:1")
                              << QByteArray("#MWG:13:ACK\r\n");
    QTest::newRow("exact reply with escapes")
        << QStringList{"reply MRI #MRI:x y\\r"} << QByteArray("MRI") << QByteArray("#MRI:x y\r");
    QTest::newRow("replies clear") << QStringList{"reply MST bogus\\r\\n", "replies clear"} << QByteArray("MST")
                                   << QByteArray("#MST:00\r\n");
    QTest::newRow("cell") << QStringList{"cell 22 SN 77"} << QByteArray("MRG:22") << QByteArray("SN 77\r");
    QTest::newRow("nul") << QStringList{"nul on"} << QByteArray("MST") << QByteArray("#MST:00\0\r\n", 10);
    QTest::newRow("nul off") << QStringList{"nul on", "nul off"} << QByteArray("MST") << QByteArray("#MST:00\r\n");
    QTest::newRow("delay") << QStringList{"delay 120"} << QByteArray("MRSR") << QByteArray("#MRSR:10.0\r\n");
    QTest::newRow("probe delay") << QStringList{"probedelay 120"} << QByteArray("TEST") << QByteArray("#TEST:OK\r\n");
    QTest::newRow("split") << QStringList{"split 3 5"} << QByteArray("MRSR") << QByteArray("#MRSR:10.0\r\n");
    QTest::newRow("unknown lines change nothing")
        << QStringList{"bit", "delay soon", "frobnicate"} << QByteArray("MST") << QByteArray("#MST:00\r\n");
}

void TestSimControl::effect_on_the_supply()
{
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QVERIFY(open());
    for (const QString &line : typed)
        QVERIFY(!type(line).isEmpty());
    QCOMPARE(simtest::exchange(*tcp_, command, reply.right(1)), reply);
}

void TestSimControl::silent_and_back()
{
    QVERIFY(open());
    type(QStringLiteral("silent on"));
    tcp_->write("MST\r\n");
    tcp_->flush();
    QTRY_COMPARE_WITH_TIMEOUT(host_->lines().size(), 1, simtest::TIMEOUT_MS);
    type(QStringLiteral("silent off"));
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#TEST:OK\r\n"));

    type(QStringLiteral("nocr on"));
    tcp_->write("MST\r\n");
    tcp_->flush();
    QTRY_COMPARE_WITH_TIMEOUT(host_->lines().size(), 3, simtest::TIMEOUT_MS);
    type(QStringLiteral("nocr off"));
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#MST:00#TEST:OK\r\n"));

    type(QStringLiteral("unsolicited #MST:FF"));
    QCOMPARE(simtest::read_until(*tcp_, "\r\n"), QByteArray("#MST:FF\r\n"));
    type(QStringLiteral("garbage 10"));
    const QByteArray junk = simtest::read_count(*tcp_, 10);
    QCOMPARE(junk.size(), 10);
    QVERIFY(!junk.contains('\r') && !junk.contains('\n'));
}

void TestSimControl::drop_and_dropafter()
{
    QVERIFY(open());
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#TEST:OK\r\n"));
    type(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(tcp_->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
    const sim::Options o = host_->options();
    tcp_ = simtest::connect_tcp(o.address, o.port);
    QVERIFY(tcp_);
    type(QStringLiteral("dropafter 2"));
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(tcp_->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
}

void TestSimControl::printed_text_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("contains");
    QTest::newRow("state") << QStringList{"state"} << "output OFF";
    QTest::newRow("state, field") << QStringList{"state"} << "magnet field 0.000000 T";
    QTest::newRow("field") << QStringList{"field"} << "field 0.000000 T at 0.0000 A";
    QTest::newRow("state after a forced bit") << QStringList{"bit mosfet on", "state"} << "status word 08 (mosfet)";
    QTest::newRow("faults") << QStringList{"silent on", "delay 40", "faults"} << "silent on, delay 40 ms";
    QTest::newRow("faults, probe delay") << QStringList{"probedelay 600", "faults"} << "probe delay 600 ms";
    QTest::newRow("faults, nak cells") << QStringList{"nak 7,3", "faults"} << "nak cells: 3,7";
    QTest::newRow("cells") << QStringList{"cells"} << "27 Identification";
    QTest::newRow("wire") << QStringList{"wire 5"} << "tcp#";
    QTest::newRow("unknown") << QStringList{"frobnicate"} << "unknown or incomplete command";
    QTest::newRow("save without a file") << QStringList{"save"} << "no memory file";
}

void TestSimControl::printed_text()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, contains);
    QVERIFY(open());
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QString out;
    for (const QString &line : typed)
        out = type(line);
    QVERIFY2(out.contains(contains), qPrintable(out));
}

void TestSimControl::help_lists_every_command_data()
{
    QTest::addColumn<QString>("word");
    for (const char *w : {"help", "state", "faults", "field", "silent", "delay", "probedelay", "split", "nocr", "nul",
             "unsolicited", "garbage", "nak", "dropafter", "drop", "bit", "trip", "reply", "replies", "modulesilent",
             "cell", "cells", "wire", "clearwire", "verbose", "save", "quit"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestSimControl::help_lists_every_command()
{
    QFETCH(QString, word);
    QVERIFY(open());
    const QString help = type(QStringLiteral("help"));
    QVERIFY(help.contains(QStringLiteral("\n  ") + word + QLatin1Char(' ')));
}

void TestSimControl::quit()
{
    QVERIFY(open());
    bool stop = false;
    sim::run_control(*host_, QStringLiteral("state"), &stop);
    QVERIFY(!stop);
    sim::run_control(*host_, QStringLiteral("quit"), &stop);
    QVERIFY(stop);
}

QTEST_GUILESS_MAIN(TestSimControl)
#include "tst_sim_control.moc"
