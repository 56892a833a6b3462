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

QTEST_GUILESS_MAIN(TestSupplyExchanges)
#include "tst_supply_exchanges.moc"
