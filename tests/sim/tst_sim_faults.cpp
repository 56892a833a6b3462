/*
 * Switches the simulator's faults on and off through sim::Host and checks what a TCP or UDP client
 * then receives. A test usually calls open(), which starts a host from sim::Options and connects
 * client_; the fault is set in those options before the start or by a call on the running host.
 * The test then sends commands and compares the reply bytes, in places also host_->lines() or
 * host_->state(). Many tests end by lifting the fault and exchanging one more command, which shows
 * that normal service is back and that nothing stray is left in the stream.
 */
#include <QtTest>

#include <QElapsedTimer>

#include "sim_host.h"
#include "sim_test_util.h"

// Every fault-injection mode, through real sockets. Where a mode withholds a
// reply, the test proves it by what arrives first once the mode is off again.
class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and each data row. Assigning a fresh Client lets go of the old sockets
    // before the host is destroyed.
    void cleanup()
    {
        client_ = simtest::Client();
        host_.reset();
    }
    void silent_data();
    void silent();
    void delay_data();
    void delay();
    void probe_delay_data();
    void probe_delay();
    void split_data();
    void split();
    void split_over_udp_data();
    void split_over_udp();
    void no_cr_data();
    void no_cr();
    void nul_in_reply_data();
    void nul_in_reply();
    void unsolicited_data();
    void unsolicited();
    void periodic_unsolicited_and_garbage();
    void garbage_data();
    void garbage();
    void nak_cells_data();
    void nak_cells();
    void drop_after_data();
    void drop_after();
    void drop_client();
    void status_bits_data();
    void status_bits();
    void trip_holds_the_output_off();
    void exact_reply_data();
    void exact_reply();
    void transports_offered_data();
    void transports_offered();

private:
    std::unique_ptr<sim::Host> host_;
    simtest::Client client_;
    sim::Options options_;
    // The old client and host are released first, since assigning start_host() straight to host_
    // would keep the old host alive until the new one had started. The && keeps the client from
    // connecting when no host came up. options_ is kept for a test that connects a second time.
    bool open(bool udp, const sim::Options &o)
    {
        client_ = simtest::Client();
        host_.reset();
        options_ = o;
        host_ = simtest::start_host(o);
        return host_ && client_.open(udp, o.address, o.port);
    }
    bool open(bool udp) { return open(udp, simtest::options_at(ADDRESS)); }
    // Waits until the simulator has received `count` lines in all.
    bool received(int count)
    {
        QElapsedTimer t;
        t.start();
        // lines() holds what came in since the host started or its record was cleared, so count is
        // a total and not a number of new lines. The comparison after the loop decides the result,
        // so a line that arrives just as the time runs out still counts.
        while (host_->lines().size() < count && t.elapsed() < simtest::TIMEOUT_MS)
            QTest::qWait(5);
        return host_->lines().size() >= count;
    }
    static const char *ADDRESS;
};

// Differs from the address in the control tests, so the two programs can run side by side without
// asking for the same endpoint.
const char *TestSimFaults::ADDRESS = "127.0.50.4";

static void add_transports()
{
    // QtTest fills a row from left to right, so this has to be called before other columns are
    // added: the first value in a row is then udp, true for UDP.
    QTest::addColumn<bool>("udp");
}

void TestSimFaults::silent_data()
{
    add_transports();
    // True sets the mode in the options, so it holds from the first command on; false switches it
    // on once the client is connected.
    QTest::addColumn<bool>("by_option");
    QTest::newRow("tcp") << false << false;
    QTest::newRow("udp") << true << false;
    QTest::newRow("tcp, from the start") << false << true;
}

void TestSimFaults::silent()
{
    QFETCH(bool, udp);
    QFETCH(bool, by_option);
    sim::Options o = simtest::options_at(ADDRESS);
    o.silent = by_option;
    QVERIFY(open(udp, o));
    if (!by_option)
        host_->set_silent(true);
    client_.send("MRI\r\nMON\r\n");
    // Silence may be lifted only when both lines are in; one handled later would be answered and
    // arrive before the TEST reply.
    QVERIFY(received(2));
    // Unanswered, but obeyed.
    QVERIFY(host_->state().output_on);
    host_->set_silent(false);
    // Had the withheld replies been stored instead of discarded, they would come out ahead of this
    // one and the comparison would fail.
    QCOMPARE(client_.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
    QCOMPARE(host_->lines(), (QList<QByteArray>{"MRI", "MON", "TEST"}));
}

void TestSimFaults::delay_data()
{
    add_transports();
    QTest::addColumn<int>("ms");
    QTest::newRow("tcp, 150 ms") << false << 150;
    QTest::newRow("tcp, 400 ms") << false << 400;
    QTest::newRow("udp, 250 ms") << true << 250;
}

void TestSimFaults::delay()
{
    QFETCH(bool, udp);
    QFETCH(int, ms);
    QVERIFY(open(udp));
    host_->set_delay_ms(ms);
    QElapsedTimer clock;
    // Started before the send, so the measured time covers the whole delay. Only a lower bound is
    // checked, as a busy machine can add to it.
    clock.start();
    // Two commands at once: both late, in their order.
    client_.send("MST\r\nMRSR\r\n");
    const QByteArray replies = simtest::read_until(client_.device(), "#MRSR:10.0\r\n");
    QVERIFY(clock.elapsed() >= ms);
    QCOMPARE(replies, QByteArray("#MST:00\r\n#MRSR:10.0\r\n"));
    host_->set_delay_ms(0);
    QCOMPARE(client_.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
}

void TestSimFaults::probe_delay_data()
{
    add_transports();
    QTest::addColumn<bool>("by_option");
    QTest::newRow("tcp") << false << false;
    QTest::newRow("udp") << true << false;
    QTest::newRow("udp, from the start") << true << true;
}

// The probe alone is answered late; every other command at once.
void TestSimFaults::probe_delay()
{
    QFETCH(bool, udp);
    QFETCH(bool, by_option);
    constexpr int PROBE_MS = 1500;
    sim::Options o = simtest::options_at(ADDRESS);
    if (by_option)
        o.probe_delay_ms = PROBE_MS;
    QVERIFY(open(udp, o));
    if (!by_option)
        host_->set_probe_delay_ms(PROBE_MS);
    // Answered well before the probe's answer could come.
    const auto answered_soon = [this](const QByteArray &command) {
        client_.send(command + "\r\n");
        // The limit is 1500 / 3 = 500 ms. If the probe's delay applied to this command as well,
        // the read would end without the line and the comparison would fail.
        return simtest::read_until(client_.device(), "\r\n", PROBE_MS / 3);
    };
    QCOMPARE(answered_soon("MRSR"), QByteArray("#MRSR:10.0\r\n"));
    QElapsedTimer clock;
    clock.start();
    client_.send("TEST\r\n");
    QCOMPARE(simtest::read_until(client_.device(), "\r\n"), QByteArray("#TEST:OK\r\n"));
    QVERIFY(clock.elapsed() >= PROBE_MS);
    QCOMPARE(host_->lines(), (QList<QByteArray>{"MRSR", "TEST"}));
    host_->set_probe_delay_ms(0);
    // TEST itself now has to meet the 500 ms limit, which it could not do with the delay still in
    // force.
    QCOMPARE(answered_soon("TEST"), QByteArray("#TEST:OK\r\n"));
}

void TestSimFaults::split_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("gap_ms");
    QTest::newRow("two pieces") << 2 << 150;
    QTest::newRow("four pieces") << 4 << 120;
    // The reply has only 32 bytes, so it cannot be cut into 500 pieces and goes out byte by byte.
    QTest::newRow("more pieces than bytes") << 500 << 5;
}

// Over TCP the pieces come as separate reads: the first read holds the
// first piece only, and all of them add up to the reply.
void TestSimFaults::split()
{
    QFETCH(int, pieces);
    QFETCH(int, gap_ms);
    QVERIFY(open(false));
    host_->set_split(pieces, gap_ms);
    const QByteArray whole = "#MVER:HW3:ORVEX-2048-SIM:2.4.1\r\n";
    client_.send("MVER\r\n");
    // Returns at the first bytes to arrive, and the gap keeps the next piece from joining them:
    // with two pieces, 16 of the 32 bytes come first and the rest 150 ms later.
    QVERIFY(client_.tcp->waitForReadyRead(simtest::TIMEOUT_MS));
    const QByteArray first = client_.tcp->readAll();
    QVERIFY(whole.startsWith(first));
    QVERIFY2(first.size() < whole.size(), first.constData());
    // The line end is not in yet, so a client that took one read for one whole line would go wrong
    // here.
    QVERIFY(!first.contains('\r'));
    const QByteArray rest = simtest::read_until(*client_.tcp, "\r\n");
    QCOMPARE(first + rest, whole);
    // Replies keep their order even when each is split.
    client_.send("MST\r\nMRSR\r\n");
    QCOMPARE(simtest::read_until(*client_.tcp, "#MRSR:10.0\r\n"), QByteArray("#MST:00\r\n#MRSR:10.0\r\n"));
    // One piece without a gap is the setting for undivided replies.
    host_->set_split(1, 0);
    QCOMPARE(client_.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
}

void TestSimFaults::split_over_udp_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QList<QByteArray>>("datagrams");
    // The reply "#MST:00\r\n" has 9 bytes: two pieces take 4 and 5, three take 3 each, and 50 come
    // down to nine of one byte.
    QTest::newRow("two") << 2 << QList<QByteArray>{"#MST", ":00\r\n"};
    QTest::newRow("three") << 3 << QList<QByteArray>{"#MS", "T:0", "0\r\n"};
    QTest::newRow("one per byte") << 50 << QList<QByteArray>{"#", "M", "S", "T", ":", "0", "0", "\r", "\n"};
}

// Over UDP each piece is a datagram of its own.
void TestSimFaults::split_over_udp()
{
    QFETCH(int, pieces);
    QFETCH(QList<QByteArray>, datagrams);
    QVERIFY(open(true));
    host_->set_split(pieces, 2);
    client_.send("MST\r\n");
    QUdpSocket &socket = client_.udp->socket;
    QList<QByteArray> got;
    while (got.size() < datagrams.size() && socket.waitForReadyRead(simtest::TIMEOUT_MS)) {
        // One wake-up can stand for several datagrams, so the pending ones are all taken before
        // the next wait. The outer loop ends at the expected number or when a wait times out, and
        // the comparison then shows what is missing.
        while (socket.hasPendingDatagrams())
            got << socket.receiveDatagram().data();
    }
    QCOMPARE(got, datagrams);
}

void TestSimFaults::no_cr_data()
{
    add_transports();
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("bare");
    QTest::newRow("tcp, current") << false << QByteArray("MRI") << QByteArray("#MRI:0.0000");
    // A memory read answers with the bare cell text, without the command word in front.
    QTest::newRow("tcp, memory read") << false << QByteArray("MRG:27") << QByteArray("KESTRANE-SIM");
    QTest::newRow("udp, status") << true << QByteArray("MST") << QByteArray("#MST:00");
}

void TestSimFaults::no_cr()
{
    QFETCH(bool, udp);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, bare);
    QVERIFY(open(udp));
    host_->set_no_cr(true);
    client_.send(command + "\r\n");
    // The command has to be in before the mode goes off, or its reply could still be sent with a
    // line end.
    QVERIFY(received(1));
    host_->set_no_cr(false);
    // What came before the next reply is the first reply without its line end.
    QCOMPARE(client_.exchange("TEST"), bare + "#TEST:OK\r\n");
}

void TestSimFaults::nul_in_reply_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    // The lengths in this table keep the constructor from stopping at the NUL. Here 11 characters,
    // the NUL, CR and LF make 14.
    QTest::newRow("readback") << QByteArray("MRI") << QByteArray("#MRI:0.0000\0\r\n", 14);
    // The NUL goes behind the first field after the command word, here "HW3", even when more
    // fields follow. A reply with one field or none carries it right before the line end.
    QTest::newRow("version, after field 1")
        << QByteArray("MVER") << QByteArray("#MVER:HW3\0:ORVEX-2048-SIM:2.4.1\r\n", 33);
    QTest::newRow("memory read, no fields") << QByteArray("MRG:27") << QByteArray("KESTRANE-SIM\0\r", 14);
    // Cell 4 is locked, as no password was sent. Code that treats the reply as a C string reads
    // only "#MWG:4" and misses the refusal.
    QTest::newRow("refused write hides its NAK behind the NUL")
        << QByteArray("MWG:4:1") << QByteArray("#MWG:4\0:NAK:LOCKED\r\n", 20);
}

void TestSimFaults::nul_in_reply()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QVERIFY(open(false));
    host_->set_nul_in_reply(true);
    QCOMPARE(client_.exchange(command, reply.right(1)), reply);
    host_->set_nul_in_reply(false);
    QCOMPARE(client_.exchange("MST"), QByteArray("#MST:00\r\n"));
}

void TestSimFaults::unsolicited_data()
{
    add_transports();
    QTest::addColumn<bool>("cr_only");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("tcp") << false << false << QByteArray("#MST:FF");
    QTest::newRow("tcp, cr only") << false << true << QByteArray("#MRI:9.9");
    // UDP has no connection to push into, so the line goes to the peer last heard from; the test
    // therefore makes an exchange before the push.
    QTest::newRow("udp, to the last peer") << true << false << QByteArray("HELLO");
}

void TestSimFaults::unsolicited()
{
    QFETCH(bool, udp);
    QFETCH(bool, cr_only);
    QFETCH(QByteArray, line);
    sim::Options o = simtest::options_at(ADDRESS);
    o.cr_only = cr_only;
    QVERIFY(open(udp, o));
    // With cr_only the host ends its lines with CR alone, so both the expected text and the end
    // mark for reading are built from this value.
    const QByteArray end = cr_only ? "\r" : "\r\n";
    // Known to the simulator once it has heard from the client.
    QCOMPARE(client_.exchange("TEST", end), "#TEST:OK" + end);
    host_->send_unsolicited(line);
    QCOMPARE(simtest::read_until(client_.device(), end), line + end);
    QCOMPARE(client_.exchange("MST", end), "#MST:00" + end);
}

void TestSimFaults::periodic_unsolicited_and_garbage()
{
    sim::Options o = simtest::options_at(ADDRESS);
    o.unsolicited_line = "#MST:04";
    o.unsolicited_every_ms = 50;
    o.garbage_bytes = 7;
    o.garbage_every_ms = 70;
    QVERIFY(open(false, o));
    // Nothing sent: the pushes come on their own.
    QByteArray data;
    QElapsedTimer t;
    t.start();
    // Three pushes 50 ms apart span 100 ms and garbage comes every 70 ms, so at least one burst of
    // 7 bytes falls due before the loop has what it needs. The time limit ends the loop if the
    // pushes stay away.
    while (data.count("#MST:04\r\n") < 3 && t.elapsed() < simtest::TIMEOUT_MS) {
        if (client_.tcp->waitForReadyRead(simtest::TIMEOUT_MS))
            data += client_.tcp->readAll();
    }
    QVERIFY(data.count("#MST:04\r\n") >= 3);
    QByteArray rest = data;
    // With the whole pushed lines taken out, only garbage remains. A burst that cut into a line
    // would keep that line from matching, leave its CR LF behind and fail the check below.
    rest.replace("#MST:04\r\n", "");
    QVERIFY(rest.size() >= 7);
    QVERIFY(!rest.contains('\r') && !rest.contains('\n'));
    QVERIFY(host_->lines().isEmpty());
}

void TestSimFaults::garbage_data()
{
    add_transports();
    QTest::addColumn<int>("bytes");
    QTest::newRow("tcp, one byte") << false << 1;
    QTest::newRow("tcp, a burst") << false << 2000;
    QTest::newRow("udp, a burst") << true << 300;
}

void TestSimFaults::garbage()
{
    QFETCH(bool, udp);
    QFETCH(int, bytes);
    QVERIFY(open(udp));
    // Makes the client known to the host, which over UDP has no other way to learn where the
    // garbage should go.
    QCOMPARE(client_.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
    host_->send_garbage(bytes);
    const QByteArray junk = simtest::read_count(client_.device(), bytes);
    QCOMPARE(junk.size(), bytes);
    QVERIFY(!junk.contains('\r'));
    QVERIFY(!junk.contains('\n'));
    // The simulator's own line handling is untouched.
    QCOMPARE(client_.exchange("MST"), QByteArray("#MST:00\r\n"));
}

void TestSimFaults::nak_cells_data()
{
    QTest::addColumn<QSet<int>>("cells");
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("accepted");
    // The password rules out the lock that stops the write to cell 4 in nul_in_reply, so the
    // refusal of cell 5 comes from the nak list alone.
    QTest::newRow("protected cell, with password") << QSet<int>{5} << true << 5 << 6;
    QTest::newRow("open cell, without password") << QSet<int>{13, 27} << false << 27 << 14;
    QTest::newRow("open cell refused although another is not") << QSet<int>{13} << false << 13 << 15;
}

void TestSimFaults::nak_cells()
{
    QFETCH(QSet<int>, cells);
    QFETCH(bool, password);
    QFETCH(int, refused);
    QFETCH(int, accepted);
    QVERIFY(open(false));
    host_->set_nak_cells(cells);
    if (password)
        QCOMPARE(client_.exchange("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    const QByteArray r = QByteArray::number(refused);
    const QByteArray a = QByteArray::number(accepted);
    // Read before the refused write and compared after it, to show that a refusal leaves the
    // stored value as it was.
    const QByteArray before = client_.exchange("MRG:" + r);
    QCOMPARE(client_.exchange("MWG:" + r + ":1.5"), "#MWG:" + r + ":NAK:REFUSED\r\n");
    QCOMPARE(client_.exchange("MRG:" + r), before);
    QCOMPARE(client_.exchange("MWG:" + a + ":1.5"), "#MWG:" + a + ":ACK\r\n");
    host_->set_nak_cells({});
    // The same write to the same cell passes once the list is empty, so neither the value nor the
    // cell was the reason for the refusal.
    QCOMPARE(client_.exchange("MWG:" + r + ":1.5"), "#MWG:" + r + ":ACK\r\n");
}

void TestSimFaults::drop_after_data()
{
    QTest::addColumn<int>("commands");
    QTest::addColumn<bool>("by_option");
    QTest::newRow("after one") << 1 << false;
    QTest::newRow("after three") << 3 << false;
    QTest::newRow("after two, from the start") << 2 << true;
}

// All commands go out in one write: exactly N get their replies, then the
// connection closes; the next connection is not dropped.
void TestSimFaults::drop_after()
{
    QFETCH(int, commands);
    QFETCH(bool, by_option);
    sim::Options o = simtest::options_at(ADDRESS);
    if (by_option)
        o.drop_after = commands;
    QVERIFY(open(false, o));
    if (!by_option)
        host_->set_drop_after(commands);
    // Holds three commands more than may be answered: with a limit of 3, six go out and three
    // replies have to come back.
    QByteArray burst;
    for (int i = 0; i < commands + 3; ++i)
        burst += "MST\r\n";
    client_.send(burst);
    QByteArray replies;
    QTcpSocket &s = *client_.tcp;
    // Ends when the host closes the connection or a wait times out. The read after the loop
    // fetches bytes that arrived together with the close.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(simtest::TIMEOUT_MS))
        replies += s.readAll();
    replies += s.readAll();
    QCOMPARE(s.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(replies.count("#MST:00\r\n"), commands);
    // Each reply has 9 bytes, so a limit of 3 gives exactly 27. The count above would not notice
    // part of a fourth reply; the size does.
    QCOMPARE(replies.size(), commands * 9);
    // The host can notice the end of the connection later than the client does, so its count is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 0, simtest::TIMEOUT_MS);

    // The new connection gets as many commands as the burst held, which is past the old limit, so
    // a limit that armed itself again would show.
    auto again = simtest::connect_tcp(o.address, o.port);
    QVERIFY(again);
    for (int i = 0; i < commands + 3; ++i)
        QCOMPARE(simtest::exchange(*again, "MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(again->state(), QAbstractSocket::ConnectedState);
}

void TestSimFaults::drop_client()
{
    QVERIFY(open(false));
    // Turns the output on to leave a mark that outlives the connection: the second client has to
    // read status 01, not 00.
    QCOMPARE(client_.exchange("MON"), QByteArray("#MON:ACK\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 1, simtest::TIMEOUT_MS);
    host_->drop_client();
    QTcpSocket &s = *client_.tcp;
    QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().tcp_clients, 0, simtest::TIMEOUT_MS);
    // The supply itself goes on as it was.
    auto again = simtest::connect_tcp(options_.address, options_.port);
    QVERIFY(again);
    QCOMPARE(simtest::exchange(*again, "MST"), QByteArray("#MST:01\r\n"));
}

void TestSimFaults::status_bits_data()
{
    QTest::addColumn<bool>("output_on");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("forced");
    QTest::newRow("over-current on") << false << quint32(0x40) << true << QByteArray("#MST:40");
    QTest::newRow("crowbar and bulk warning") << false << quint32(0x82) << true << QByteArray("#MST:82");
    // Forced bits join the real ones: 0C plus the output's own 01 gives 0D.
    QTest::newRow("faults beside a live output") << true << quint32(0x0C) << true << QByteArray("#MST:0D");
    QTest::newRow("output bit forced off") << true << quint32(0x01) << false << QByteArray("#MST:00");
    // The status word is written with at least two digits but is not cut to eight bits, so 0x100
    // reads as "100".
    QTest::newRow("beyond the low byte") << false << quint32(0x100) << true << QByteArray("#MST:100");
}

// Forced bits change only what the status word says; the output carries on.
void TestSimFaults::status_bits()
{
    QFETCH(bool, output_on);
    QFETCH(quint32, mask);
    QFETCH(bool, on);
    QFETCH(QByteArray, forced);
    QVERIFY(open(false));
    const QByteArray real = output_on ? "#MST:01\r\n" : "#MST:00\r\n";
    if (output_on)
        QCOMPARE(client_.exchange("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(client_.exchange("MST"), real);
    host_->set_status_bits(mask, on);
    QCOMPARE(client_.exchange("MST"), forced + "\r\n");
    QCOMPARE(host_->state().output_on, output_on);
    // Forcing a bit latches no fault, in contrast to trip(), after which MON is refused.
    QCOMPARE(host_->state().latched_faults, quint32(0));
    // Releasing is not the same as forcing off: set_status_bits(mask, false) would hold the bits
    // at 0, also the output bit of a live output, while this lets the real state show again.
    host_->release_status_bits(mask);
    QCOMPARE(client_.exchange("MST"), real);
}

void TestSimFaults::trip_holds_the_output_off()
{
    QVERIFY(open(false));
    QCOMPARE(client_.exchange("MWI:2"), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(client_.exchange("MON"), QByteArray("#MON:ACK\r\n"));
    // Crowbar 80 and magnet 20 make A0. The output bit 01 is missing from that status, so the trip
    // also switched the output off.
    host_->trip(sim::STATUS_CROWBAR | sim::STATUS_MAGNET_FAULT);
    QCOMPARE(client_.exchange("MST"), QByteArray("#MST:A0\r\n"));
    QCOMPARE(client_.exchange("MON"), QByteArray("#MON:NAK:FAULT\r\n"));
    // Polled, because the 2 A set above need not be gone the moment trip() returns.
    QTRY_COMPARE_WITH_TIMEOUT(host_->state().current_a, 0.0, simtest::TIMEOUT_MS);
    // Clears the latched faults: MON is refused before this command and accepted after it.
    QCOMPARE(client_.exchange("MRESET"), QByteArray("#MRESET:ACK\r\n"));
    QCOMPARE(client_.exchange("MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(client_.exchange("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(client_.exchange("MST"), QByteArray("#MST:01\r\n"));
}

void TestSimFaults::exact_reply_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("exact");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("readback") << QByteArray("MRI") << QByteArray("#MRI:abc\r\n") << QByteArray("MRI");
    QTest::newRow("status with CR only") << QByteArray("MST") << QByteArray("#MST:zz\r") << QByteArray("MST");
    // The reply is stored under the command word alone, so the one for MRG also answers a read
    // that names a cell.
    QTest::newRow("memory read of any cell") << QByteArray("MRG") << QByteArray("cell\r\n") << QByteArray("MRG:5");
    // Nine bytes: 2 for OK, the NUL, 4 for junk, then CR and LF.
    QTest::newRow("acknowledgement with a NUL")
        << QByteArray("MON") << QByteArray("OK\0junk\r\n", 9) << QByteArray("MON");
}

void TestSimFaults::exact_reply()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, exact);
    QFETCH(QByteArray, command);
    QVERIFY(open(false));
    host_->set_reply(word, exact);
    // The stored bytes go out unchanged, with no line end added, so the last of them is the end
    // mark to read up to.
    QCOMPARE(client_.exchange(command, exact.right(1)), exact);
    // The other commands answer as always; the replaced one answers normally once cleared.
    QCOMPARE(client_.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
    host_->clear_replies();
    // Asks only for something other than the stored text, as the normal answers differ from row to
    // row.
    QVERIFY(client_.exchange(command) != exact);
}

void TestSimFaults::transports_offered_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("udp");
    QTest::newRow("UDP only: TCP is refused") << false << true;
    QTest::newRow("TCP only: no UDP endpoint") << true << false;
}

void TestSimFaults::transports_offered()
{
    QFETCH(bool, tcp);
    QFETCH(bool, udp);
    sim::Options o = simtest::options_at(ADDRESS);
    o.tcp = tcp;
    o.udp = udp;
    // open() is not used, as it connects client_ over a single transport; here both are tried,
    // including the one that is turned off.
    host_ = simtest::start_host(o);
    QVERIFY(host_);

    QTcpSocket t;
    t.connectToHost(o.address, o.port);
    if (tcp) {
        QVERIFY(t.waitForConnected(simtest::TIMEOUT_MS));
        QCOMPARE(simtest::exchange(t, "TEST"), QByteArray("#TEST:OK\r\n"));
    } else {
        QVERIFY(!t.waitForConnected(simtest::TIMEOUT_MS));
        // Tells a port that nobody listens on from a host that is there but does not answer, which
        // would end in a timeout.
        QCOMPARE(t.error(), QAbstractSocket::ConnectionRefusedError);
    }

    if (udp) {
        simtest::UdpClient u;
        QVERIFY(u.connect_to(o.address, o.port));
        QCOMPARE(u.exchange("TEST"), QByteArray("#TEST:OK\r\n"));
        QCOMPARE(u.exchange("MST"), QByteArray("#MST:00\r\n"));
    } else {
        // Nothing holds the UDP port: the test can take it itself.
        QUdpSocket probe;
        // DontShareAddress asks for the port exclusively, so bind() would fail if the simulator
        // held it.
        QVERIFY(probe.bind(o.address, o.port, QAbstractSocket::DontShareAddress));
    }
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
