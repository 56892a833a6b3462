#include <QUdpSocket>
#include <QtTest>

#include "byte_peer.h"
#include "link/supply_exchanges.h"
#include "link/supply_protocol.h"

Q_DECLARE_METATYPE(ReplyReading::By)

// The shared exchanges over a real socket, against a peer that answers a
// byte at a time: the window's count of waits and the client's reading by
// time must each see what they always saw.
class TestSupplyExchanges : public QObject
{
    Q_OBJECT

private slots:
    void password_data();
    void password();
    void cell_read_data();
    void cell_read();
    void connect_sequence_data();
    void connect_sequence();
};

void TestSupplyExchanges::password_data()
{
    QTest::addColumn<ReplyReading::By>("by");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("text");

    // Two waits of 50 ms take the first bytes of a line that comes a byte per
    // 25 ms; by time the whole line comes within the query's waits.
    QTest::newRow("pieces, slow line stops short")
        << ReplyReading::By::Pieces << "127.0.231.2" << 25 << false << QString();
    QTest::newRow("time, fast line") << ReplyReading::By::Time << "127.0.231.3" << 0 << true << "#PASS:OK\r";
    QTest::newRow("time, slow line whole") << ReplyReading::By::Time << "127.0.231.4" << 25 << true << "#PASS:OK\r";
}

void TestSupplyExchanges::password()
{
    QFETCH(ReplyReading::By, by);
    QFETCH(QString, address);
    QFETCH(int, gap_ms);
    QFETCH(bool, complete);
    QFETCH(QString, text);

    const QHostAddress host(address);
    BytePeer peer(host, 4031, QByteArrayLiteral("#PASS:OK\r\n"), gap_ms);
    QVERIFY(peer.start());
    QTcpSocket socket;
    socket.connectToHost(host, 4031);
    QVERIFY(socket.waitForConnected(2000));

    ReplyReading how;
    how.by = by;
    how.wait_ms = 50;
    const LineReply reply = password_exchange(&socket, QStringLiteral("s3cret"), how);
    QCOMPARE(reply.complete, complete);
    QVERIFY(!reply.closed);
    if (complete)
        QCOMPARE(reply.text.left(text.size()), text);
    else
        QVERIFY(!reply.text.isEmpty() && QStringLiteral("#PASS:OK").startsWith(reply.text));
    QTRY_COMPARE(peer.lines(), QList<QByteArray>{supply::password_command(QStringLiteral("s3cret")).trimmed()});
}

void TestSupplyExchanges::cell_read_data()
{
    QTest::addColumn<ReplyReading::By>("by");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("wait_ms");
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<QByteArray>("value");

    // By pieces the value comes within the read's four waits or not at all;
    // by time a line slower than a wait still comes whole.
    QTest::newRow("pieces, in time") << ReplyReading::By::Pieces << "127.0.231.11" << 300 << 20 << QByteArray("7\r");
    QTest::newRow("pieces, too slow") << ReplyReading::By::Pieces << "127.0.231.12" << 50 << 100 << QByteArray();
    QTest::newRow("time, in time") << ReplyReading::By::Time << "127.0.231.13" << 300 << 20 << QByteArray("7\r");
    QTest::newRow("time, slow line") << ReplyReading::By::Time << "127.0.231.14" << 150 << 60 << QByteArray("12345\r");
}

void TestSupplyExchanges::cell_read()
{
    QFETCH(ReplyReading::By, by);
    QFETCH(QString, address);
    QFETCH(int, wait_ms);
    QFETCH(int, gap_ms);
    QFETCH(QByteArray, value);

    const QByteArray answer = value.isEmpty() ? QByteArrayLiteral("12345\r\n") : value + '\n';
    const QHostAddress host(address);
    BytePeer peer(host, 4031, answer, gap_ms);
    QVERIFY(peer.start());
    QTcpSocket socket;
    socket.connectToHost(host, 4031);
    QVERIFY(socket.waitForConnected(2000));

    ReplyReading how;
    how.by = by;
    how.wait_ms = wait_ms;
    int batches = 0;
    const CellReply reply = cell_read_exchange(&socket, 13, how, CellSend::AfterBothPauses, [&batches] { ++batches; });
    QVERIFY(!reply.closed);
    if (value.isEmpty())
        QVERIFY(!reply.bytes.contains('\r'));
    else
        QCOMPARE(reply.bytes.left(value.size()), value);
    // Only the window's way reports each batch as it comes.
    if (by == ReplyReading::By::Pieces)
        QVERIFY(batches > 0);
    else
        QCOMPARE(batches, 0);
    QTRY_COMPARE(peer.lines(), QList<QByteArray>{supply::read_cell_command(13).trimmed()});
}

void TestSupplyExchanges::connect_sequence_data()
{
    QTest::addColumn<ReplyReading::By>("by");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("sockets"); // told before connecting, in order
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("tail_open");

    QTest::newRow("tcp, by time, line read to its end")
        << ReplyReading::By::Time << "127.0.231.21" << true << 0 << true << "tcp" << true << false;
    QTest::newRow("tcp, by time, line too slow leaves a tail")
        << ReplyReading::By::Time << "127.0.231.22" << true << 300 << true << "tcp" << true << true;
    QTest::newRow("tcp, by pieces, answer left waiting")
        << ReplyReading::By::Pieces << "127.0.231.23" << true << 300 << true << "tcp" << true << false;
    QTest::newRow("no tcp, no udp fallback")
        << ReplyReading::By::Time << "127.0.231.24" << false << 0 << false << "tcp" << false << false;
    QTest::newRow("no tcp, udp unanswered")
        << ReplyReading::By::Pieces << "127.0.231.25" << false << 0 << true << "tcp udp" << false << false;
}

void TestSupplyExchanges::connect_sequence()
{
    QFETCH(ReplyReading::By, by);
    QFETCH(QString, address);
    QFETCH(bool, listening);
    QFETCH(int, gap_ms);
    QFETCH(bool, udp);
    QFETCH(QString, sockets);
    QFETCH(bool, answered);
    QFETCH(bool, tail_open);

    const QHostAddress host(address);
    BytePeer peer(host, 4031, QByteArrayLiteral("#TEST:OK\r\n"), gap_ms);
    if (listening)
        QVERIFY(peer.start());
    QTcpSocket tcp;
    QUdpSocket udp_socket;
    OpenLine tail;
    ConnectWay way;
    way.udp = udp;
    way.reading.by = by;
    way.reading.tail = &tail;
    QStringList told;
    way.before_connect
        = [&](QAbstractSocket *next) { told << (next == &tcp ? QStringLiteral("tcp") : QStringLiteral("udp")); };
    const ConnectResult result = ::connect_sequence(&tcp, &udp_socket, host, 4031, way);
    QCOMPARE(told.join(QLatin1Char(' ')), sockets);
    QCOMPARE(result.answered, answered);
    QCOMPARE(tail.open, tail_open);
    QCOMPARE(result.tcp_failed, !listening);
    if (listening) {
        QCOMPARE(result.socket, &tcp);
        QTRY_COMPARE(peer.lines(), QList<QByteArray>{QByteArray(supply::PROBE).trimmed()});
    } else {
        QCOMPARE(result.socket != nullptr, udp);
    }
    // By pieces the answer's rest stays on the socket for the next drain.
    if (by == ReplyReading::By::Pieces && answered)
        QVERIFY(!tcp.readAll().contains('\r'));
}

QTEST_GUILESS_MAIN(TestSupplyExchanges)
#include "tst_supply_exchanges.moc"
