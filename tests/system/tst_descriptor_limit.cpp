/*
 * Drives descriptors::raise_to_hard in two ways. The first tests hand it a reader and a writer of
 * limits, so that a table row can play a pair of limits or a refusal without touching the process.
 * The last one calls it with no arguments and compares its answer with what getrlimit reports
 * afterwards. That one changes real limits, so a guard object reads them beforehand and puts them
 * back when the test function is left.
 */
#include <QtTest>

#include <sys/resource.h>

#include "system/descriptor_limit.h"

// Raising the soft limit on open descriptors to the hard one: over given
// limits and refusals, and in this process itself.
class TestDescriptorLimit : public QObject
{
    Q_OBJECT

private slots:
    void raises_over_given_limits_data();
    void raises_over_given_limits();
    void unreadable_limits_are_unknown();
    void raises_this_process_data();
    void raises_this_process();
};

void TestDescriptorLimit::raises_over_given_limits_data()
{
    QTest::addColumn<qulonglong>("soft");
    QTest::addColumn<qulonglong>("hard");
    QTest::addColumn<bool>("takes"); // whether setting the soft limit succeeds
    QTest::addColumn<qulonglong>("written"); // the soft limit asked for, 0 for none
    QTest::addColumn<qulonglong>("now");
    QTest::addColumn<bool>("unlimited");
    QTest::newRow("lowered soft limit") << qulonglong(256) << qulonglong(4096) << true << qulonglong(4096)
                                        << qulonglong(4096) << false;
    QTest::newRow("already at the hard limit")
        << qulonglong(4096) << qulonglong(4096) << true << qulonglong(0) << qulonglong(4096) << false;
    // The setter is asked for 4096 but returns false, so the reported soft limit stays at 256.
    QTest::newRow("raising refused") << qulonglong(256) << qulonglong(4096) << false << qulonglong(4096)
                                     << qulonglong(256) << false;
    QTest::newRow("no limit at all") << qulonglong(descriptors::NO_LIMIT) << qulonglong(descriptors::NO_LIMIT) << true
                                     << qulonglong(0) << qulonglong(descriptors::NO_LIMIT) << true;
    QTest::newRow("raised to no limit") << qulonglong(1024) << qulonglong(descriptors::NO_LIMIT) << true
                                        << qulonglong(descriptors::NO_LIMIT) << qulonglong(descriptors::NO_LIMIT)
                                        << true;
    // The hard limit is NO_LIMIT, yet unlimited is false: it follows the soft limit in force,
    // which stays at 1024.
    QTest::newRow("refused below no limit") << qulonglong(1024) << qulonglong(descriptors::NO_LIMIT) << false
                                            << qulonglong(descriptors::NO_LIMIT) << qulonglong(1024) << false;
}

void TestDescriptorLimit::raises_over_given_limits()
{
    QFETCH(qulonglong, soft);
    QFETCH(qulonglong, hard);
    QFETCH(bool, takes);
    QFETCH(qulonglong, written);
    QFETCH(qulonglong, now);
    QFETCH(bool, unlimited);
    QList<quint64> writes;
    const descriptors::Limit limit = descriptors::raise_to_hard(
        [&](quint64 *s, quint64 *h) {
            *s = soft;
            *h = hard;
            return true;
        },
        [&](quint64 asked) {
            writes << asked;
            return takes;
        });
    // Comparing the whole list catches a second write as well as a wrong value; 0 can mean an
    // empty list because no row asks for a limit of 0.
    QCOMPARE(writes, written ? QList<quint64>{written} : QList<quint64>{});
    QVERIFY(limit.known);
    QCOMPARE(limit.before, quint64(soft));
    QCOMPARE(limit.soft, quint64(now));
    QCOMPARE(limit.hard, quint64(hard));
    QCOMPARE(limit.unlimited, unlimited);
}

void TestDescriptorLimit::unreadable_limits_are_unknown()
{
    bool written = false;
    const descriptors::Limit limit = descriptors::raise_to_hard([](quint64 *, quint64 *) { return false; },
        [&](quint64) {
            written = true;
            return true;
        });
    // Once the reader has failed there is no hard limit to aim at, so the setter must not run and
    // the soft limit reads 0.
    QVERIFY(!limit.known);
    QVERIFY(!limit.unlimited);
    QVERIFY(!written);
    QCOMPARE(limit.soft, quint64(0));
}

namespace {

// This process's descriptor limits as they were, set back when it goes.
class KeptLimits
{
public:
    KeptLimits() { ok_ = ::getrlimit(RLIMIT_NOFILE, &kept_) == 0; }
    ~KeptLimits()
    {
        // After a failed read kept_ holds zeros, and setting those would leave the process no
        // descriptors to open.
        if (ok_)
            ::setrlimit(RLIMIT_NOFILE, &kept_);
    }
    // A copy would set the limits back at its own end, perhaps in the middle of a test.
    KeptLimits(const KeptLimits &) = delete;
    KeptLimits &operator=(const KeptLimits &) = delete;
    bool ok() const { return ok_; }
    quint64 hard() const { return kept_.rlim_max; }

private:
    rlimit kept_{};
    bool ok_ = false;
};

} // namespace

void TestDescriptorLimit::raises_this_process_data()
{
    QTest::addColumn<qulonglong>("start"); // the soft limit set first; 0 for the hard one
    QTest::newRow("from a lowered soft limit") << qulonglong(64);
    QTest::newRow("already at the hard limit") << qulonglong(0);
}

void TestDescriptorLimit::raises_this_process()
{
    QFETCH(qulonglong, start);
    // Made before the first setrlimit; a failed check returns from the function, and the
    // destructor still restores the limits.
    const KeptLimits kept;
    QVERIFY(kept.ok());
    if (kept.hard() <= 64)
        QSKIP("the hard descriptor limit of this system leaves nothing to lower");
    const quint64 soft = start ? start : kept.hard();
    // The hard limit is passed unchanged: an unprivileged process may lower it but cannot raise it
    // again, so the guard could not undo that.
    rlimit set{static_cast<rlim_t>(soft), static_cast<rlim_t>(kept.hard())};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &set), 0);

    const descriptors::Limit limit = descriptors::raise_to_hard();
    rlimit now{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
    QVERIFY(limit.known);
    QVERIFY(!limit.unlimited);
    QCOMPARE(limit.before, soft);
    QCOMPARE(limit.soft, kept.hard());
    QCOMPARE(limit.hard, kept.hard());
    QCOMPARE(quint64(now.rlim_cur), kept.hard());
    QCOMPARE(quint64(now.rlim_max), kept.hard());
}

QTEST_APPLESS_MAIN(TestDescriptorLimit)
#include "tst_descriptor_limit.moc"
