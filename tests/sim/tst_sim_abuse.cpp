#include <QtTest>

#include "sim_test_util.h"

// The simulator against clients that misbehave, and its serial line: it keeps
// serving everyone else and says what it gave up.
class TestSimAbuse : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { host_.reset(); }
    void serial_line_takes_one_command_at_a_time_data();
    void serial_line_takes_one_command_at_a_time();
    void a_client_that_never_reads_is_dropped_data();
    void a_client_that_never_reads_is_dropped();

private:
    std::unique_ptr<sim::Host> host_;
};

void TestSimAbuse::serial_line_takes_one_command_at_a_time_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("udp");

    QTest::newRow("2000 baud, TCP") << "127.0.170.1" << 2000 << false;
    QTest::newRow("9600 baud, TCP") << "127.0.170.2" << 9600 << false;
    QTest::newRow("2000 baud, UDP") << "127.0.170.3" << 2000 << true;
}

void TestSimAbuse::serial_line_takes_one_command_at_a_time()
{
    QFETCH(QString, address);
    QFETCH(int, baud);
    QFETCH(bool, udp);
    sim::Options options = simtest::options_at(address.toLatin1().constData());
    options.module = false;
    options.baud = baud;
    host_ = simtest::start_host(options);
    QVERIFY(host_);

    // Three commands at once: the replies come back whole and in order.
    const QByteArray expected = "#MST:00\r\n#TEST:OK\r\n#MRI:0.0000\r\n";
    QByteArray got;
    if (udp) {
        simtest::UdpClient client;
        QVERIFY(client.connect_to(options.address, host_->port()));
        client.socket.write("MST\r\nTEST\r\nMRI\r\n");
        QElapsedTimer clock;
        clock.start();
        while (got.size() < expected.size() && clock.elapsed() < simtest::TIMEOUT_MS)
            if (client.socket.waitForReadyRead(simtest::TIMEOUT_MS))
                got += client.socket.readAll();
    } else {
        auto tcp = simtest::connect_tcp(options.address, host_->port());
        QVERIFY(tcp);
        tcp->write("MST\r\nTEST\r\nMRI\r\n");
        tcp->flush();
        got = simtest::read_until(*tcp, "#MRI:0.0000\r\n");
    }
    QCOMPARE(got, expected);

    // Each command was taken only once the line had sent the reply before:
    // ten bits a byte at the line rate.
    const QList<sim::WireEntry> wire = host_->wire();
    QCOMPARE(wire.size(), 3);
    const qint64 mst_reply_ms = (9 * 10000 + baud - 1) / baud;
    const qint64 test_reply_ms = (10 * 10000 + baud - 1) / baud;
    QVERIFY2(wire.at(1).ms - wire.at(0).ms >= mst_reply_ms,
        qPrintable(QStringLiteral("TEST taken %1 ms after MST").arg(wire.at(1).ms - wire.at(0).ms)));
    QVERIFY2(wire.at(2).ms - wire.at(1).ms >= test_reply_ms,
        qPrintable(QStringLiteral("MRI taken %1 ms after TEST").arg(wire.at(2).ms - wire.at(1).ms)));
}

void TestSimAbuse::a_client_that_never_reads_is_dropped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("said");

    // Replies piling up unread, and commands piling up for a slow line.
    QTest::newRow("replies not read") << "127.0.170.10" << 0 << "bytes of replies waiting unread";
    QTest::newRow("commands for a serial line")
        << "127.0.170.11" << 9600 << "bytes of commands waiting for the serial line";
}

void TestSimAbuse::a_client_that_never_reads_is_dropped()
{
    QFETCH(QString, address);
    QFETCH(int, baud);
    QFETCH(QString, said);
    sim::Options options = simtest::options_at(address.toLatin1().constData());
    options.module = false;
    options.baud = baud;
    host_ = simtest::start_host(options);
    QVERIFY(host_);
    // A long answer, so that a few commands fill every buffer on the way.
    if (baud == 0)
        host_->set_reply("MST", QByteArray(4096, 'x') + "\r\n");

    auto other = simtest::connect_tcp(options.address, host_->port());
    QVERIFY(other);
    QTcpSocket flooder;
    flooder.setReadBufferSize(1);
    flooder.connectToHost(options.address, host_->port());
    QVERIFY(flooder.waitForConnected(simtest::TIMEOUT_MS));
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 2, simtest::TIMEOUT_MS);

    // Commands sent, no reply read, until the simulator gives up on it.
    const QByteArray burst = QByteArray("MST\r\n").repeated(4096);
    auto dropped = [&] { return host_->notices().join(QLatin1Char('\n')).contains(said); };
    QElapsedTimer clock;
    clock.start();
    while (!dropped() && flooder.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 60000) {
        flooder.write(burst);
        flooder.waitForBytesWritten(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(dropped(), simtest::TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 1, simtest::TIMEOUT_MS);

    // The other client is served as before.
    QCOMPARE(simtest::exchange(*other, "TEST"), QByteArray("#TEST:OK\r\n"));
}

QTEST_GUILESS_MAIN(TestSimAbuse)
#include "tst_sim_abuse.moc"
