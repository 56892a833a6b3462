/*
 * Drives a sim::Host from outside through real loopback TCP and UDP sockets, then compares what
 * the clients got back with what the host reports about itself in state(), wire(), lines() and
 * notices(). All tests but the one for occupied ports bring the host up with start(), which uses
 * the shared options_, and talk to it through the simtest helpers. cleanup() drops the host after
 * every test. Sockets work asynchronously, so anything the host learns later than the client, such
 * as a lost connection, is polled with a timeout instead of checked once.
 */
#include <QtTest>

#include <QTcpServer>

#include "sim_host.h"
#include "sim_test_util.h"

// The host as a whole: clients coming and going, line framing, the wire
// record, starting and stopping.
class TestSimHost : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, so the next start()
    // finds the ports released.
    void cleanup() { host_.reset(); }
    void clients_one_after_another();
    void clients_at_the_same_time();
    void a_lost_client_never_stops_it_data();
    void a_lost_client_never_stops_it();
    void line_framing_data();
    void line_framing();
    void endless_line_is_refused_whole_data();
    void endless_line_is_refused_whole();
    void a_line_at_the_limit_is_taken();
    void wire_record();
    void start_fails_when_a_port_is_taken_data();
    void start_fails_when_a_port_is_taken();
    void stop_and_start_again();
    void port_zero_picks_free_ports();

private:
    std::unique_ptr<sim::Host> host_;
    // One test object serves the whole run and nothing resets these options, so a change made by
    // one test stays for those declared after it. The test that sets the ports to 0 has to remain
    // last, because the others connect to options_.port.
    sim::Options options_ = simtest::options_at("127.0.50.7");
    bool start()
    {
        host_ = simtest::start_host(options_);
        return host_ != nullptr;
    }
};

void TestSimHost::clients_one_after_another()
{
    QVERIFY(start());
    for (int i = 0; i < 5; ++i) {
        auto tcp = simtest::connect_tcp(options_.address, options_.port);
        QVERIFY(tcp);
        QCOMPARE(simtest::exchange(*tcp, "TEST"), QByteArray("#TEST:OK\r\n"));
        // The client number goes into cell 29, so after the rounds 0 to 4 the cell must hold "4".
        QCOMPARE(simtest::exchange(*tcp, "MWG:29:" + QByteArray::number(i)), QByteArray("#MWG:29:ACK\r\n"));
        tcp->disconnectFromHost();
        // Waiting until the host has noticed the disconnect keeps the clients strictly one after
        // another; otherwise two could overlap for a moment.
        QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 0, simtest::TIMEOUT_MS);
    }
    QCOMPARE(host_->state().cells.at(29), QStringLiteral("4"));
    // One connection number per client, rising.
    QList<int> connections;
    // Each client sends two lines, so the record reads like 1, 1, 2, 2, 3, 3. Only changes of
    // number are collected, which leaves five entries. As neighbours in the list always differ,
    // is_sorted() here means strictly rising.
    for (const sim::WireEntry &e : host_->wire()) {
        if (connections.isEmpty() || connections.last() != e.connection)
            connections << e.connection;
    }
    QCOMPARE(connections.size(), 5);
    QVERIFY(std::is_sorted(connections.begin(), connections.end()));
}

void TestSimHost::clients_at_the_same_time()
{
    QVERIFY(start());
    auto a = simtest::connect_tcp(options_.address, options_.port);
    auto b = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(a && b);
    // A client can be connected before the host has accepted it, so the count may lag behind the
    // two successful connects.
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 2, simtest::TIMEOUT_MS);
    simtest::UdpClient u;
    QVERIFY(u.connect_to(options_.address, options_.port));
    // One client sets the value and the other two read it back, one of them by UDP: the supply is
    // shared, not kept per connection. The 3 comes back as 3.0.
    QCOMPARE(simtest::exchange(*a, "MWSR:3"), QByteArray("#MWSR:ACK\r\n"));
    QCOMPARE(u.exchange("MRSR"), QByteArray("#MRSR:3.0\r\n"));
    QCOMPARE(simtest::exchange(*b, "MRSR"), QByteArray("#MRSR:3.0\r\n"));
    QCOMPARE(simtest::exchange(*a, "MST"), QByteArray("#MST:00\r\n"));
    // Nothing may be left unread on either socket; a leftover would mean that a reply had also
    // gone to the wrong client.
    QCOMPARE(a->bytesAvailable() + b->bytesAvailable(), qint64(0));
}

void TestSimHost::a_lost_client_never_stops_it_data()
{
    QTest::addColumn<QByteArray>("sent");
    // With true the socket is dropped at once by abort(), which discards unsent data; with false
    // disconnectFromHost() first sends what is still waiting.
    QTest::addColumn<bool>("abort");
    QTest::newRow("gone in the middle of a line") << QByteArray("MR") << true;
    QTest::newRow("gone before its reply") << QByteArray("MRI\r\n") << true;
    QTest::newRow("closed before its reply") << QByteArray("MRI\r\nMST\r\nMRP\r\n") << false;
    // The length is given because the text contains a zero byte, at which a plain conversion from
    // the literal would stop after two bytes.
    QTest::newRow("garbage, then gone") << QByteArray("\x01\xff\x00\x7f junk", 9) << true;
    QTest::newRow("gone with nothing said") << QByteArray() << true;
}

void TestSimHost::a_lost_client_never_stops_it()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, abort);
    options_.delay_ms = 30; // the replies are still on their way when the client goes
    QVERIFY(start());
    for (int round = 0; round < 3; ++round) {
        auto tcp = simtest::connect_tcp(options_.address, options_.port);
        QVERIFY(tcp);
        tcp->write(sent);
        tcp->flush();
        if (abort)
            tcp->abort();
        else
            tcp->disconnectFromHost();
        // Gone for the simulator too: taken (perhaps only after it went) and let go.
        const auto taken_and_gone = [this, round] {
            const sim::State st = host_->state();
            // No clients alone would also be true before the host has accepted this one. The
            // running total settles it: in the first round it must reach 1, in the third 3.
            return st.tcp_connections == round + 1 && st.tcp_clients == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(taken_and_gone(), simtest::TIMEOUT_MS);
    }
    // After the three losses a normal client must still be served.
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    QCOMPARE(simtest::exchange(*tcp, "TEST"), QByteArray("#TEST:OK\r\n"));
    QVERIFY(host_->is_running());
}

void TestSimHost::line_framing_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("replies");
    // The answers of a freshly started supply, joined below in the order of the commands.
    const QByteArray st = "#MST:00\r\n";
    const QByteArray sr = "#MRSR:10.0\r\n";
    QTest::newRow("CR LF") << QList<QByteArray>{"MST\r\n"} << QList<QByteArray>{"MST"} << st;
    QTest::newRow("LF alone, typed by hand") << QList<QByteArray>{"MST\n"} << QList<QByteArray>{"MST"} << st;
    QTest::newRow("CR alone") << QList<QByteArray>{"MST\r"} << QList<QByteArray>{"MST"} << st;
    QTest::newRow("a command in two writes") << QList<QByteArray>{"MS", "T\r\n"} << QList<QByteArray>{"MST"} << st;
    // The LF arrives after the CR has already ended the line, and must neither produce a second
    // line nor stick to the front of MRSR.
    QTest::newRow("CR and LF in two writes")
        << QList<QByteArray>{"MST\r", "\nMRSR\r\n"} << QList<QByteArray>{"MST", "MRSR"} << st + sr;
    QTest::newRow("two commands in one write")
        << QList<QByteArray>{"MST\r\nMRSR\r\n"} << QList<QByteArray>{"MST", "MRSR"} << st + sr;
    QTest::newRow("empty lines are passed over")
        << QList<QByteArray>{"\r\n\r\n\n", "MST\r\n", "\r\n"} << QList<QByteArray>{"MST"} << st;
    // The LF ends MST; the CR after it closes only an empty line, which is passed over.
    QTest::newRow("LF CR") << QList<QByteArray>{"MST\n\rMRSR\n"} << QList<QByteArray>{"MST", "MRSR"} << st + sr;
}

void TestSimHost::line_framing()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, replies);
    QVERIFY(start());
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    for (const QByteArray &w : writes) {
        tcp->write(w);
        tcp->flush();
        // The pause gives each piece time to arrive by itself. Without it TCP may join the writes,
        // and the rows with split commands would test nothing special.
        QTest::qWait(20);
    }
    QCOMPARE(simtest::read_until(*tcp, replies), replies);
    // Nothing else was taken for a line: the next reply follows directly.
    QCOMPARE(simtest::exchange(*tcp, "TEST"), QByteArray("#TEST:OK\r\n"));
    // The closing TEST is recorded as well. The exact comparison also shows that empty lines leave
    // no entry.
    lines << "TEST";
    QCOMPARE(host_->lines(), lines);
}

void TestSimHost::endless_line_is_refused_whole_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");

    // Without a known command word the refusal has no "#WORD:" in front, unlike the two rows
    // below.
    QTest::newRow("no command word") << QByteArray(20000, 'A') << QByteArray("NAK:LENGTH\r\n");
    QTest::newRow("a cell write of 100 000 bytes")
        << "MWG:13:" + QByteArray(100000, '7') << QByteArray("#MWG:NAK:LENGTH\r\n");
    // "MWG:13:" takes 7 bytes and 4090 digits follow, 4097 bytes in all.
    QTest::newRow("one byte over the limit")
        << "MWG:13:" + QByteArray(4096 - 7 + 1, '7') << QByteArray("#MWG:NAK:LENGTH\r\n");
}

void TestSimHost::endless_line_is_refused_whole()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QVERIFY(start());
    const QString cell_13 = host_->state().cells.at(13);
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    // In pieces, as a client sends it; nothing of it is taken before its end.
    for (int at = 0; at < line.size(); at += 8192) {
        // mid() shortens the last piece by itself: the line of 100007 bytes goes out as twelve
        // full pieces and one of 1703 bytes.
        tcp->write(line.mid(at, 8192));
        tcp->flush();
    }
    // The first CR LF ends the long line. MST follows in the same write, to show that the rest of
    // a refused line is not mistaken for a command and that the next one is read normally.
    tcp->write("\r\nMST\r\n");
    tcp->flush();
    const QByteArray got = simtest::read_until(*tcp, "#MST:00\r\n");
    // One refusal for the whole line, then the next command's reply.
    QCOMPARE(got, reply + "#MST:00\r\n");
    QCOMPARE(host_->state().cells.at(13), cell_13);
    const QList<QByteArray> lines = host_->lines();
    QCOMPARE(lines.size(), 2);
    // The record keeps only the first 4096 bytes of a refused line, so in the row that is one byte
    // over, just the last digit is missing.
    QCOMPARE(lines.at(0), line.left(4096));
    QCOMPARE(lines.at(1), QByteArray("MST"));
    QVERIFY(host_->notices().join(QLatin1Char('\n')).contains(QLatin1String("line of more than 4096 bytes")));
}

void TestSimHost::a_line_at_the_limit_is_taken()
{
    QVERIFY(start());
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    // 7 bytes of command and 4089 digits make exactly 4096. The limit itself is still allowed, and
    // the line end does not count towards it.
    const QByteArray value(4096 - 7, '7');
    QCOMPARE(simtest::exchange(*tcp, "MWG:13:" + value), QByteArray("#MWG:13:ACK\r\n"));
    QCOMPARE(host_->state().cells.at(13), QString::fromLatin1(value));
}

void TestSimHost::wire_record()
{
    QVERIFY(start());
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    simtest::UdpClient udp;
    QVERIFY(udp.connect_to(options_.address, options_.port));
    QCOMPARE(simtest::exchange(*tcp, "MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(udp.exchange("MRI"), QByteArray("#MRI:0.0000\r\n"));
    QCOMPARE(simtest::exchange(*tcp, "MON"), QByteArray("#MON:ACK\r\n"));
    QTcpSocket menu;
    menu.connectToHost(options_.address, host_->menu_port());
    QVERIFY(menu.waitForConnected(simtest::TIMEOUT_MS));
    // The menu speaks first; its greeting is read before anything is sent, so that the wait below
    // can only be satisfied by later output.
    QVERIFY(simtest::read_until(menu, "Setup Mode").contains("Setup Mode"));
    menu.write("\r\n");
    menu.flush();
    // The answer shows that the menu has taken the bytes before the command port is used, which
    // fixes the order of the last two entries.
    QVERIFY(menu.waitForReadyRead(simtest::TIMEOUT_MS));
    QTcpSocket command;
    command.connectToHost(options_.address, host_->command_port());
    QVERIFY(command.waitForConnected(simtest::TIMEOUT_MS));
    // The explicit length is needed because the message contains zero bytes.
    const QByteArray message("\x19\x07\x00\x00\x00\x07\x00\x00\x00", 9);
    command.write(message);
    command.flush();
    QCOMPARE(simtest::read_count(command, 9).size(), 9);

    const QList<sim::WireEntry> wire = host_->wire();
    // One entry for each of the five things sent; replies and the menu greeting are not part of
    // the record.
    QCOMPARE(wire.size(), 5);
    QStringList channels;
    QList<QByteArray> data;
    for (const sim::WireEntry &e : wire) {
        channels << e.channel;
        data << e.data;
    }
    QCOMPARE(channels, (QStringList{"tcp", "udp", "tcp", "menu", "command"}));
    QCOMPARE(data, (QList<QByteArray>{"MST", "MRI", "MON", "\r\n", message}));
    // Both TCP commands came over the same socket and share its number, while the UDP command
    // between them has another.
    QCOMPARE(wire.at(0).connection, wire.at(2).connection);
    QVERIFY(wire.at(1).connection != wire.at(0).connection);
    QVERIFY(wire.at(3).connection != wire.at(4).connection);
    // Equal times are allowed, since two entries can fall within the same millisecond.
    for (int i = 1; i < wire.size(); ++i)
        QVERIFY(wire.at(i).ms >= wire.at(i - 1).ms);
    QCOMPARE(host_->lines(), (QList<QByteArray>{"MST", "MRI", "MON"}));
    QCOMPARE(host_->menu_bytes(), QByteArray("\r\n"));
    QCOMPARE(host_->command_messages(), QList<QByteArray>{message});

    // Clearing empties all four views of the record but touches neither the connection nor the
    // supply: MST now answers 01, after the MON above, where it answered 00 at first.
    host_->clear_wire();
    QVERIFY(host_->wire().isEmpty());
    QVERIFY(host_->lines().isEmpty());
    QVERIFY(host_->menu_bytes().isEmpty());
    QVERIFY(host_->command_messages().isEmpty());
    QCOMPARE(simtest::exchange(*tcp, "MST"), QByteArray("#MST:01\r\n"));
    QCOMPARE(host_->lines(), QList<QByteArray>{"MST"});
}

void TestSimHost::start_fails_when_a_port_is_taken_data()
{
    QTest::addColumn<QString>("taken");
    // The text expected inside the error message, so that a user can tell which of the four ports
    // is occupied.
    QTest::addColumn<QString>("error");
    QTest::newRow("supply TCP port") << "tcp"
                                     << "supply TCP port";
    QTest::newRow("supply UDP port") << "udp"
                                     << "supply UDP port";
    QTest::newRow("menu port") << "menu"
                               << "module menu port";
    QTest::newRow("command port") << "command"
                                  << "module command port";
}

void TestSimHost::start_fails_when_a_port_is_taken()
{
    QFETCH(QString, taken);
    QFETCH(QString, error);
    QTcpServer server;
    QUdpSocket udp;
    // TCP and UDP ports are separate even with the same number, so the UDP row needs a UDP socket
    // to block the host. DontShareAddress keeps others from binding the same port alongside it.
    if (taken == QLatin1String("udp"))
        QVERIFY(udp.bind(options_.address, options_.port, QAbstractSocket::DontShareAddress));
    else
        QVERIFY(server.listen(options_.address,
            taken == QLatin1String("tcp")        ? options_.port
                : taken == QLatin1String("menu") ? options_.menu_port
                                                 : options_.command_port));
    // A local host is used instead of start(), because the error text has to be examined. The
    // blocking sockets are declared earlier and so outlive it.
    sim::Host host(options_);
    QString why;
    QVERIFY(!host.start(&why));
    QVERIFY2(why.contains(error), qPrintable(why));
    QVERIFY(!host.is_running());
    // Nothing of it is left listening.
    if (taken != QLatin1String("tcp")) {
        // The TCP row is left out because there the test's own server would accept the connection.
        // In the other rows a successful connect would mean that the host had kept its supply port
        // open after failing.
        QTcpSocket s;
        s.connectToHost(options_.address, options_.port);
        QVERIFY(!s.waitForConnected(simtest::TIMEOUT_MS));
    }
}

void TestSimHost::stop_and_start_again()
{
    QVERIFY(start());
    {
        auto tcp = simtest::connect_tcp(options_.address, options_.port);
        QVERIFY(tcp);
        QCOMPARE(simtest::exchange(*tcp, "MWG:27:AGAIN"), QByteArray("#MWG:27:ACK\r\n"));
        host_->stop();
        QVERIFY(!host_->is_running());
        // stop() also has to drop clients that are still connected, which the client notices only
        // a little later.
        QTRY_COMPARE_WITH_TIMEOUT(tcp->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
    }
    QTcpSocket refused;
    refused.connectToHost(options_.address, options_.port);
    QVERIFY(!refused.waitForConnected(simtest::TIMEOUT_MS));
    // The same object is started again, not a new one, and has to take the same ports as before.
    QVERIFY(host_->start());
    auto tcp = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(tcp);
    // The supply keeps its memory across a stop of the host.
    QCOMPARE(simtest::exchange(*tcp, "MRG:27"), QByteArray("AGAIN\r"));
}

void TestSimHost::port_zero_picks_free_ports()
{
    options_.port = 0;
    options_.menu_port = 0;
    options_.command_port = 0;
    QVERIFY(start());
    // The request was 0, so the real numbers can only come from the host.
    const quint16 port = host_->port();
    QVERIFY(port != 0);
    QVERIFY(host_->menu_port() != 0 && host_->command_port() != 0);
    QVERIFY(host_->menu_port() != host_->command_port());
    auto tcp = simtest::connect_tcp(options_.address, port);
    QVERIFY(tcp);
    QCOMPARE(simtest::exchange(*tcp, "TEST"), QByteArray("#TEST:OK\r\n"));
    // TCP and UDP must answer on the same number even when it was picked by the system.
    simtest::UdpClient udp;
    QVERIFY(udp.connect_to(options_.address, port));
    QCOMPARE(udp.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
}

// Creates a QCoreApplication, which the sockets need for their events, without requiring a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestSimHost)
#include "tst_sim_host.moc"
