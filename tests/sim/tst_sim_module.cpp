/*
 * Drives a simulated host through real sockets on a loopback address, then compares what it
 * answered, what it recorded and what state it reports. start() builds the host for one row and
 * cleanup() drops it again, so nothing carries over between rows. Menu tests build a list of
 * chunks and pass it to run_script(), which paces them and needs the session to end by itself.
 * Command tests build nine-byte messages with message() and sequence() and read nine bytes back
 * for each. Several tests also keep a connection to the supply open, to see whether the module's
 * traffic disturbs it.
 */
#include <QtTest>

#include "sim_host.h"
#include "sim_test_util.h"

// The network module: its configuration menu driven by the console's two
// scripts, and its command port with the reboot.
class TestSimModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every row, also when a failed check left the test early, so the
    // host is gone before the next row starts one on the same address.
    void cleanup() { host_.reset(); }
    void transport_script_data();
    void transport_script();
    void address_script_data();
    void address_script();
    void leaving_without_saving_changes_nothing();
    void silent_menu_still_records_and_applies();
    void command_messages_are_answered_data();
    void command_messages_are_answered();
    void reboot_sequence_takes_the_supply_away_for_a_while();
    void store_sequence_keeps_the_supply_up();
    void no_module_ports_data();
    void no_module_ports();

private:
    std::unique_ptr<sim::Host> host_;
    // Kept because run_script() needs the address to connect to; the ports it asks from the host.
    sim::Options options_;
    bool start(const sim::Options &o)
    {
        // The old host must be destroyed first. Assignment alone would build the new one while the
        // old one still held the same address.
        host_.reset();
        options_ = o;
        host_ = simtest::start_host(o);
        return host_ != nullptr;
    }
    // Sends the chunks one by one as the console does, each after the
    // answer to the one before. Returns false if a chunk got no answer.
    bool run_script(const QList<QByteArray> &chunks, bool expect_answers = true);
    // Nine bytes, zero except for three: message(0x1B, 0x03) is 1B 07 00 00 00 03 00 00 00.
    static QByteArray message(char code, char parameter)
    {
        QByteArray m(9, '\0');
        m[0] = code;
        m[1] = 0x07;
        m[5] = parameter;
        return m;
    }
    // Storing and rebooting share the first two messages and differ only in the parameter of the
    // third: 0x03 stores, 0x07 reboots.
    static QList<QByteArray> sequence(char code)
    {
        return {message(0x19, 0x07), message(0x1A, 0x00), message(0x1B, code)};
    }
};

// An address apart from the usual 127.0.0.1. The module is also expected to report it as its own
// IP until a script saves another.
static const char *const ADDRESS = "127.0.50.5";

// The script has to end with a line that closes the session, since true is returned only once the
// connection is down.
bool TestSimModule::run_script(const QList<QByteArray> &chunks, bool expect_answers)
{
    QTcpSocket s;
    s.connectToHost(options_.address, host_->menu_port());
    if (!s.waitForConnected(simtest::TIMEOUT_MS))
        return false;
    // The greeting is read first, or its bytes would pass for the answer to the first chunk. A
    // silent module sends none, so there is nothing to wait for.
    if (expect_answers && !simtest::read_until(s, "Press Enter for Setup Mode").contains("Setup Mode"))
        return false;
    for (const QByteArray &chunk : chunks) {
        if (s.state() != QAbstractSocket::ConnectedState)
            return false;
        // Drops what is left of the previous answer, so that the wait below is for new bytes.
        s.readAll();
        const int before = host_->menu_bytes().size();
        s.write(chunk);
        s.flush();
        if (expect_answers) {
            if (!s.waitForReadyRead(simtest::TIMEOUT_MS)) {
                qWarning("no answer to \"%s\"", qPrintable(sim::escape(chunk)));
                return false;
            }
        } else {
            // Separate chunks, as they are when the console waits between them.
            QElapsedTimer t;
            // Without answers the host's record sets the pace: for a second "\r\n" the loop waits
            // until it grows from 2 to 4 bytes. A timeout does not fail here; the caller sees the
            // loss when it compares the bytes.
            t.start();
            while (host_->menu_bytes().size() < before + chunk.size() && t.elapsed() < simtest::TIMEOUT_MS)
                QTest::qWait(2);
        }
    }
    // Saving or leaving ends the session: the module closes the connection.
    if (s.state() == QAbstractSocket::ConnectedState)
        s.waitForDisconnected(simtest::TIMEOUT_MS);
    return s.state() == QAbstractSocket::UnconnectedState;
}

// Gives 26 chunks for UDP and 25 for TCP, because only UDP is asked for a datagram type, answered
// here with 01.
static QList<QByteArray> transport_chunks(bool udp)
{
    QList<QByteArray> c{"\r\n", "\r\n", "1\r\n", "\r\n", "\r\n", "\r\n", "\r\n"};
    if (udp)
        c << "cc\r\n"
          << "01\r\n";
    else
        c << "c0\r\n";
    // Empty lines keep the values offered. Each one still has to draw an answer, or run_script()
    // fails. The closing 9 saves, where 8 would leave without saving.
    for (int i = 0; i < 16; ++i)
        c << "\r\n";
    c << "9\r\n";
    return c;
}

void TestSimModule::transport_script_data()
{
    QTest::addColumn<bool>("starts_udp");
    QTest::addColumn<bool>("choose_udp");
    QTest::newRow("TCP to UDP") << false << true;
    QTest::newRow("UDP to TCP") << true << false;
    // The rows that keep the transport show that the script sets it and does not merely toggle it.
    QTest::newRow("TCP stays TCP") << false << false;
    QTest::newRow("UDP stays UDP") << true << true;
}

void TestSimModule::transport_script()
{
    QFETCH(bool, starts_udp);
    QFETCH(bool, choose_udp);
    sim::Options o = simtest::options_at(ADDRESS);
    o.tcp = !starts_udp;
    QVERIFY(start(o));
    // Confirms the starting transport, so that the result below can be credited to the script.
    QCOMPARE(host_->state().module_udp, starts_udp);
    const QList<QByteArray> chunks = transport_chunks(choose_udp);
    QVERIFY(run_script(chunks));

    const sim::State s = host_->state();
    QCOMPARE(s.module_udp, choose_udp);
    // The digits typed are read as hexadecimal: "cc" becomes 0xCC and "c0" becomes 0xC0.
    QCOMPARE(s.module_connect_mode, choose_udp ? 0xCC : 0xC0);
    QCOMPARE(s.module_datagram_type, choose_udp ? 0x01 : 0x00);
    QCOMPARE(s.module_ip, QString::fromLatin1(ADDRESS));
    // Recorded chunk by chunk, exactly as sent.
    QCOMPARE(host_->menu_bytes(), chunks.join());
    // The joined bytes cannot show where one chunk ended, so the entries are compared as a list
    // too. The wire log is filtered because it has a channel for each entry.
    QList<QByteArray> recorded;
    for (const sim::WireEntry &e : host_->wire()) {
        if (e.channel == QLatin1String("menu"))
            recorded << e.data;
    }
    QCOMPARE(recorded, chunks);
    QVERIFY(host_->lines().isEmpty());
}

static QList<QByteArray> address_chunks(const QByteArray &address)
{
    const QList<QByteArray> fields = address.split('.');
    QByteArray dot_one = fields.mid(0, 3).join('.') + ".1\r\n";
    // The address and its line end are separate chunks, so the module must hold the unfinished
    // line until the end arrives.
    return {"\r\n", "\r\n", "0\r\n", address, "\r\n", "Y", dot_one, "8\r\n", "N", "N", "9\r\n"};
}

void TestSimModule::address_script_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("one_write");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("gateway");
    QTest::newRow("192.168.1.20") << QByteArray("192.168.1.20") << false << "192.168.1.20"
                                  << "192.168.1.1";
    QTest::newRow("10.0.0.7") << QByteArray("10.0.0.7") << false << "10.0.0.7"
                              << "10.0.0.1";
    // Fields are decimal despite the zeros: 016 is 16, not octal 14.
    QTest::newRow("leading zeros") << QByteArray("172.016.005.009") << false << "172.16.5.9"
                                   << "172.16.5.1";
    QTest::newRow("all in one write") << QByteArray("192.168.7.70") << true << "192.168.7.70"
                                      << "192.168.7.1";
    // Not an address: the module keeps its own, and the gateway line is no address either.
    QTest::newRow("10.0") << QByteArray("10.0") << false << QString::fromLatin1(ADDRESS) << QString();
}

void TestSimModule::address_script()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, one_write);
    QFETCH(QString, ip);
    QFETCH(QString, gateway);
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(start(o));
    const QList<QByteArray> chunks = address_chunks(address);
    // As a single chunk the script waits for one answer only, and the module has to split the
    // input into its lines and key presses itself.
    if (one_write)
        QVERIFY(run_script({chunks.join()}));
    else
        QVERIFY(run_script(chunks));
    const sim::State s = host_->state();
    QCOMPARE(s.module_ip, ip);
    QCOMPARE(s.module_gateway, gateway);
    // Holds for the "10.0" row too: a refused address does not stop the later answers from being
    // saved.
    QCOMPARE(s.module_host_bits, 8);
    QCOMPARE(s.module_udp, false);
    QCOMPARE(host_->menu_bytes(), chunks.join());
    // The supply itself still listens where it did.
    auto tcp = simtest::connect_tcp(o.address, o.port);
    QVERIFY(tcp);
    QCOMPARE(simtest::exchange(*tcp, "TEST"), QByteArray("#TEST:OK\r\n"));
}

void TestSimModule::leaving_without_saving_changes_nothing()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(start(o));
    QList<QByteArray> chunks{"\r\n", "0\r\n", "10.1.2.3\r\n", "N", "\r\n", "N", "N", "1\r\n", "\r\n", "\r\n", "\r\n",
        "\r\n", "cc\r\n", "01\r\n"};
    // The rest of the UDP channel's questions, then leave.
    for (int i = 0; i < 5; ++i)
        chunks << "\r\n";
    chunks << "8\r\n";
    QVERIFY(run_script(chunks));
    const sim::State s = host_->state();
    QCOMPARE(s.module_ip, QString::fromLatin1(ADDRESS));
    QCOMPARE(s.module_udp, false);
}

// A module that never answers still takes the lines.
void TestSimModule::silent_menu_still_records_and_applies()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(start(o));
    host_->set_module_silent(true);
    QTcpSocket s;
    s.connectToHost(o.address, host_->menu_port());
    QVERIFY(s.waitForConnected(simtest::TIMEOUT_MS));
    s.write("\r\n");
    s.flush();
    // Proves that the bytes arrived, so the missing answer is silence and not delay.
    QTRY_COMPARE_WITH_TIMEOUT(host_->menu_bytes(), QByteArray("\r\n"), simtest::TIMEOUT_MS);
    // Had it answered, the answer would be here long before this.
    QVERIFY(!s.waitForReadyRead(300));
    QCOMPARE(s.bytesAvailable(), qint64(0));
    // Speaking again, it answers the next chunk.
    host_->set_module_silent(false);
    s.write("\r\n");
    s.flush();
    QVERIFY(simtest::read_until(s, "Your choice ?").contains("Change Setup"));
    s.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(s.state() == QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);

    // Also has to empty menu_bytes(), which still holds the two line ends from the first session
    // and is compared with the script alone below.
    host_->clear_wire();
    host_->set_module_silent(true);
    const QList<QByteArray> chunks = transport_chunks(true);
    QVERIFY(run_script(chunks, false));
    QCOMPARE(host_->menu_bytes(), chunks.join());
    QCOMPARE(host_->state().module_udp, true);
}

void TestSimModule::command_messages_are_answered_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<bool>("one_write");
    QTest::addColumn<QList<QByteArray>>("replies");
    const QList<QByteArray> store = sequence(0x03);
    // An accepted message comes back with the top bit of its first byte set, 0x19 as 0x99. The
    // parameter is a copy, so the message sent stays as it was.
    auto acked = [](QByteArray m) {
        m[0] = static_cast<char>(static_cast<unsigned char>(m[0]) | 0x80);
        return m;
    };
    QTest::newRow("store sequence, one by one")
        << store << false << QList<QByteArray>{acked(store[0]), acked(store[1]), acked(store[2])};
    QTest::newRow("store sequence, one write")
        << store << true << QList<QByteArray>{acked(store[0]), acked(store[1]), acked(store[2])};
    QByteArray unknown = message(0x55, 0x01);
    QByteArray refused = unknown;
    // A refusal puts 0xFF in the first byte and echoes the other eight.
    refused[0] = static_cast<char>(0xFF);
    QTest::newRow("unknown code") << QList<QByteArray>{unknown} << false << QList<QByteArray>{refused};
    QByteArray unframed = message(0x19, 0x07);
    unframed[1] = 0x08;
    QByteArray unframed_reply = unframed;
    unframed_reply[0] = static_cast<char>(0xFF);
    QTest::newRow("wrong second byte") << QList<QByteArray>{unframed} << false << QList<QByteArray>{unframed_reply};
    // The last message alone does not reboot: it is only answered.
    QTest::newRow("reboot message out of sequence")
        << QList<QByteArray>{message(0x1B, 0x07)} << false << QList<QByteArray>{acked(message(0x1B, 0x07))};
}

void TestSimModule::command_messages_are_answered()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(bool, one_write);
    QFETCH(QList<QByteArray>, replies);
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(start(o));
    // Opened before the messages go out, so the exchange at the end shows that this very link
    // survived them.
    auto supply = simtest::connect_tcp(o.address, o.port);
    QVERIFY(supply);
    QTcpSocket s;
    s.connectToHost(o.address, host_->command_port());
    QVERIFY(s.waitForConnected(simtest::TIMEOUT_MS));
    QList<QByteArray> got;
    if (one_write) {
        s.write(messages.join());
        s.flush();
        // Three messages give 27 bytes, cut at 0, 9 and 18. A short answer yields fewer entries
        // and fails the comparison.
        const QByteArray all = simtest::read_count(s, 9 * messages.size());
        for (int i = 0; i + 9 <= all.size(); i += 9)
            got << all.mid(i, 9);
    } else {
        for (const QByteArray &m : messages) {
            s.write(m);
            s.flush();
            got << simtest::read_count(s, 9);
        }
    }
    QCOMPARE(got, replies);
    QCOMPARE(host_->command_messages(), messages);
    QCOMPARE(host_->state().reboots, 0);
    QCOMPARE(simtest::exchange(*supply, "TEST"), QByteArray("#TEST:OK\r\n"));
}

void TestSimModule::reboot_sequence_takes_the_supply_away_for_a_while()
{
    sim::Options o = simtest::options_at(ADDRESS);
    // Leaves time to try the refused connections below while the supply is still down.
    o.reboot_ms = 3000;
    QVERIFY(start(o));
    auto supply = simtest::connect_tcp(o.address, o.port);
    QVERIFY(supply);
    // Unlocks the session, so that the LOCKED answer after the reboot shows a fresh start.
    QCOMPARE(simtest::exchange(*supply, "PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));

    // As the console does it: the store sequence on one connection, the reboot on the next.
    for (char code : {char(0x03), char(0x07)}) {
        QTcpSocket s;
        s.connectToHost(o.address, host_->command_port());
        QVERIFY(s.waitForConnected(simtest::TIMEOUT_MS));
        for (const QByteArray &m : sequence(code)) {
            s.write(m);
            s.flush();
            QCOMPARE(simtest::read_count(s, 9).size(), 9);
        }
        // By the time the last answer has been read the reboot is already counted.
        QCOMPARE(host_->state().reboots, code == 0x07 ? 1 : 0);
        s.disconnectFromHost();
    }
    QVERIFY(host_->state().rebooting);
    // The link is gone and the supply refuses connections meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(supply->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
    QTcpSocket refused;
    refused.connectToHost(o.address, o.port);
    QVERIFY(!refused.waitForConnected(simtest::TIMEOUT_MS));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    QTcpSocket menu;
    menu.connectToHost(o.address, host_->menu_port());
    QVERIFY(!menu.waitForConnected(simtest::TIMEOUT_MS));

    // Then it is back, and the session starts over, locked.
    QTRY_VERIFY_WITH_TIMEOUT(!host_->state().rebooting, simtest::TIMEOUT_MS);
    auto again = simtest::connect_tcp(o.address, o.port);
    QVERIFY(again);
    QCOMPARE(simtest::exchange(*again, "TEST"), QByteArray("#TEST:OK\r\n"));
    QCOMPARE(simtest::exchange(*again, "MWG:0:1"), QByteArray("#MWG:0:NAK:LOCKED\r\n"));
    simtest::UdpClient udp;
    QVERIFY(udp.connect_to(o.address, o.port));
    QCOMPARE(udp.exchange("MST"), QByteArray("#MST:00\r\n"));
    // Two sequences of three messages; the record outlives the reboot.
    QCOMPARE(host_->command_messages().size(), 6);
}

void TestSimModule::store_sequence_keeps_the_supply_up()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(start(o));
    auto supply = simtest::connect_tcp(o.address, o.port);
    QVERIFY(supply);
    QTcpSocket s;
    s.connectToHost(o.address, host_->command_port());
    QVERIFY(s.waitForConnected(simtest::TIMEOUT_MS));
    // One write of 27 bytes, with the same first two messages as a reboot, so only the last
    // parameter keeps the supply up.
    s.write(sequence(0x03).join());
    s.flush();
    QCOMPARE(simtest::read_count(s, 27).size(), 27);
    QVERIFY(!host_->state().rebooting);
    QCOMPARE(simtest::exchange(*supply, "MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(supply->state(), QAbstractSocket::ConnectedState);
}

void TestSimModule::no_module_ports_data()
{
    QTest::addColumn<bool>("module");
    QTest::newRow("with the module") << true;
    QTest::newRow("without it") << false;
}

void TestSimModule::no_module_ports()
{
    QFETCH(bool, module);
    sim::Options o = simtest::options_at(ADDRESS);
    o.module = module;
    // Fixed numbers are needed because menu_port() reports 0 without the module, which would leave
    // nothing to try connecting to.
    o.menu_port = 19999;
    o.command_port = 30705;
    QVERIFY(start(o));
    for (quint16 port : {o.menu_port, o.command_port}) {
        QTcpSocket s;
        s.connectToHost(o.address, port);
        QCOMPARE(s.waitForConnected(simtest::TIMEOUT_MS), module);
    }
    QCOMPARE(host_->menu_port(), module ? o.menu_port : quint16(0));
}

// The sockets need a QCoreApplication, which this main creates without any GUI. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSimModule)
#include "tst_sim_module.moc"
