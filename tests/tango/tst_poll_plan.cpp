#include <QtTest>

#include <memory>

#include "../sim/sim_test_util.h"
#include "link/supply_link.h"

// The device link's poll plan, seen in what the simulated supply received:
// status, current and voltage every poll period, the DC link and the two
// temperatures at their slower period, one of them in a poll at most.
namespace {
constexpr int WAIT_MS = 15000; // generous: never reached on a loaded machine

class Quiet : public SupplyLink::Listener
{
public:
    void published(const LinkSnapshot &, quint32) override { }
};

const QList<QByteArray> SLOW = {"MRP", "MRT", "MRTS"};

// The readback lines received, from the first status read after the link was up.
QList<QByteArray> polls_since_up(const sim::Host &host)
{
    QList<QByteArray> lines = host.lines();
    const int first = lines.indexOf("MST");
    return first < 0 ? QList<QByteArray>() : lines.mid(first);
}
} // namespace

class TestPollPlan : public QObject
{
    Q_OBJECT

private slots:
    void slow_period_is_checked_data();
    void slow_period_is_checked();
    void cadence_per_quantity_data();
    void cadence_per_quantity();
    void slow_readbacks_valid_soon_after_connecting();
};

void TestPollPlan::slow_period_is_checked_data()
{
    QTest::addColumn<int>("slow_ms");
    QTest::addColumn<bool>("usable");
    QTest::newRow("9 ms") << 9 << false;
    QTest::newRow("10 ms") << 10 << true;
    QTest::newRow("below the poll period") << 50 << true;
    QTest::newRow("60000 ms") << 60000 << true;
    QTest::newRow("60001 ms") << 60001 << false;
}

void TestPollPlan::slow_period_is_checked()
{
    QFETCH(int, slow_ms);
    QFETCH(bool, usable);
    LinkSettings s;
    s.address = QStringLiteral("127.0.0.1");
    s.slow_poll_period_ms = slow_ms;
    const QString problem = settings_problem(s);
    QCOMPARE(problem.isEmpty(), usable);
    if (!usable)
        QVERIFY2(problem.contains(QStringLiteral("slow poll period %1 ms").arg(slow_ms)), qPrintable(problem));
}

void TestPollPlan::cadence_per_quantity_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("poll_ms");
    QTest::addColumn<int>("slow_ms");
    QTest::addColumn<int>("delay_ms"); // the supply answers this late
    QTest::addColumn<int>("polls_per_slow"); // 1: every poll reads everything
    QTest::newRow("slow ten times the poll") << "127.36.0.1" << 40 << 400 << 0 << 10;
    QTest::newRow("a supply that answers late") << "127.36.0.2" << 100 << 1000 << 20 << 10;
    QTest::newRow("slow as the poll") << "127.36.0.3" << 40 << 40 << 0 << 1;
    QTest::newRow("slow below the poll") << "127.36.0.4" << 40 << 10 << 0 << 1;
}

void TestPollPlan::cadence_per_quantity()
{
    QFETCH(QString, address);
    QFETCH(int, poll_ms);
    QFETCH(int, slow_ms);
    QFETCH(int, delay_ms);
    QFETCH(int, polls_per_slow);
    auto host = kt::start_quiet(address);
    QVERIFY(host);
    LinkSettings s;
    s.address = address;
    s.port = host->port();
    s.poll_period_ms = poll_ms;
    s.slow_poll_period_ms = slow_ms;
    s.reply_timeout_ms = 500;
    Quiet quiet;
    SupplyLink link(s, &quiet);
    link.start();
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().link_up, WAIT_MS);
    host->set_delay_ms(delay_ms);
    // Three slow periods' worth of polls at least.
    const int polls = 3 * std::max(polls_per_slow, 10);
    QTRY_VERIFY_WITH_TIMEOUT(
        polls_since_up(*host).count("MST") >= polls + 1, WAIT_MS + polls * (poll_ms + 6 * delay_ms));
    link.stop();
    const QList<QByteArray> lines = polls_since_up(*host);

    // Split into polls, each from its status read to the next one.
    QList<QList<QByteArray>> rounds;
    for (const QByteArray &line : lines) {
        if (line == "MST")
            rounds.append(QList<QByteArray>());
        rounds.last().append(line);
    }
    rounds.removeLast(); // perhaps cut short by the stop
    QHash<QByteArray, int> counts;
    for (const QList<QByteArray> &round : rounds) {
        // What is watched, in every poll, in this order.
        QCOMPARE(round.mid(0, 3), (QList<QByteArray>{"MST", "MRI", "MRV"}));
        int slow_here = 0;
        for (const QByteArray &line : round.mid(3)) {
            QVERIFY2(SLOW.contains(line), line.constData());
            ++counts[line];
            ++slow_here;
        }
        if (polls_per_slow == 1)
            QCOMPARE(slow_here, 3);
        else
            QVERIFY2(slow_here <= 1, qPrintable(QStringLiteral("%1 slow reads in one poll").arg(slow_here)));
    }
    if (polls_per_slow == 1)
        return;
    // Each slow quantity at its own period, whatever the polls' pace: over the
    // span of the polls counted, once at its start and once a period, give or
    // take one.
    QList<qint64> status_at;
    for (const sim::WireEntry &e : host->wire())
        if (e.data == "MST")
            status_at << e.ms;
    QVERIFY(status_at.size() > rounds.size());
    const qint64 span_ms = status_at.at(rounds.size()) - status_at.at(0);
    const int expected = static_cast<int>(span_ms / slow_ms) + 1;
    for (const QByteArray &word : SLOW) {
        QVERIFY2(counts.value(word) >= expected - 1 && counts.value(word) <= expected + 1,
            qPrintable(QStringLiteral("%1 read %2 times in %3 ms of %4 polls, %5 expected")
                           .arg(QString::fromLatin1(word))
                           .arg(counts.value(word))
                           .arg(span_ms)
                           .arg(rounds.size())
                           .arg(expected)));
    }
}

void TestPollPlan::slow_readbacks_valid_soon_after_connecting()
{
    sim::Options o = kt::quiet_supply(QStringLiteral("127.36.1.1"));
    o.dc_link_v = 47.0;
    o.ambient_c = 22.0;
    auto host = kt::start_quiet(o);
    QVERIFY(host);
    LinkSettings s;
    s.address = QStringLiteral("127.36.1.1");
    s.port = host->port();
    s.poll_period_ms = 50;
    s.slow_poll_period_ms = 60000;
    Quiet quiet;
    SupplyLink link(s, &quiet);
    link.start();
    // Within the first polls after connecting, long before a slow period.
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().temp_shunt.valid, WAIT_MS);
    const LinkSnapshot n = link.snapshot();
    QVERIFY(n.dc_link.valid);
    QVERIFY(n.temp_mosfet.valid);
    QCOMPARE(n.dc_link.value, 47.0);
    QCOMPARE(n.temp_mosfet.value, 22.0);
    QVERIFY2(n.cycles <= 10, qPrintable(QString::number(n.cycles)));
    // Later polls leave them until their period has passed.
    QTRY_VERIFY_WITH_TIMEOUT(link.snapshot().cycles >= n.cycles + 5, WAIT_MS);
    const QList<QByteArray> lines = polls_since_up(*host);
    QCOMPARE(lines.count("MRP"), 1);
    QCOMPARE(lines.count("MRT"), 1);
    QCOMPARE(lines.count("MRTS"), 1);
    QVERIFY(lines.count("MRV") >= 8);
}

QTEST_GUILESS_MAIN(TestPollPlan)
#include "tst_poll_plan.moc"
