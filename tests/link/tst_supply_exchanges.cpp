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
    const CellReply reply
        = cell_read_exchange(&socket, 13, how, CellSend::AfterBothPauses, [&batches] { ++batches; });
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

QTEST_GUILESS_MAIN(TestSupplyExchanges)
#include "tst_supply_exchanges.moc"
