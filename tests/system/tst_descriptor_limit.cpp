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
    void raises_this_process_from_a_lowered_soft_limit();
    void leaves_this_process_alone_at_its_hard_limit();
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
    QTest::newRow("raising refused") << qulonglong(256) << qulonglong(4096) << false << qulonglong(4096)
                                     << qulonglong(256) << false;
    QTest::newRow("no limit at all") << qulonglong(descriptors::NO_LIMIT) << qulonglong(descriptors::NO_LIMIT) << true
                                     << qulonglong(0) << qulonglong(descriptors::NO_LIMIT) << true;
    QTest::newRow("raised to no limit") << qulonglong(1024) << qulonglong(descriptors::NO_LIMIT) << true
                                        << qulonglong(descriptors::NO_LIMIT) << qulonglong(descriptors::NO_LIMIT)
                                        << true;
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
    QVERIFY(!limit.known);
    QVERIFY(!limit.unlimited);
    QVERIFY(!written);
    QCOMPARE(limit.soft, quint64(0));
}

void TestDescriptorLimit::raises_this_process_from_a_lowered_soft_limit()
{
    rlimit started{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &started), 0);
    if (started.rlim_max <= 64)
        QSKIP("the hard descriptor limit of this system leaves nothing to lower");
    rlimit lowered = started;
    lowered.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const descriptors::Limit limit = descriptors::raise_to_hard();
    rlimit after{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
    ::setrlimit(RLIMIT_NOFILE, &started);
    QVERIFY(limit.known);
    QCOMPARE(limit.before, quint64(64));
    QCOMPARE(limit.hard, quint64(started.rlim_max));
    QCOMPARE(limit.soft, quint64(started.rlim_max));
    QCOMPARE(quint64(after.rlim_cur), quint64(started.rlim_max));
    QCOMPARE(quint64(after.rlim_max), quint64(started.rlim_max));
}

void TestDescriptorLimit::leaves_this_process_alone_at_its_hard_limit()
{
    rlimit started{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &started), 0);
    rlimit level = started;
    level.rlim_cur = level.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &level), 0);

    const descriptors::Limit limit = descriptors::raise_to_hard();
    rlimit after{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
    ::setrlimit(RLIMIT_NOFILE, &started);
    QVERIFY(limit.known);
    QCOMPARE(limit.before, quint64(level.rlim_max));
    QCOMPARE(limit.soft, quint64(level.rlim_max));
    QCOMPARE(quint64(after.rlim_cur), quint64(level.rlim_max));
}

QTEST_APPLESS_MAIN(TestDescriptorLimit)
#include "tst_descriptor_limit.moc"
