/*
 * Checks the arithmetic of a descriptor budget and the counter built on it. The tables feed limits
 * into devices_that_fit and descriptor_limit_text, and their expected numbers rest on one rule:
 * take off the process's share, then count two descriptors for a device. The last test walks a
 * single DeviceSlots object through take and give_back, so its steps depend on their order.
 */
#include <QtTest>

#include "tango/fd_limit.h"

// The descriptor budget of a device server: how many devices fit under a
// limit, what the server says about it, and the places the devices take.
class TestFdLimit : public QObject
{
    Q_OBJECT

private slots:
    void devices_that_fit_data();
    void devices_that_fit();
    void limit_text_data();
    void limit_text();
    void places_are_taken_and_given_back();
};

void TestFdLimit::devices_that_fit_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<int>("fit");
    QTest::newRow("none left for devices") << qulonglong(DESCRIPTORS_FOR_THE_PROCESS) << 0;
    // A limit under the process's own share gives 0; the subtraction must not go negative or wrap.
    QTest::newRow("below the process's own") << qulonglong(20) << 0;
    QTest::newRow("one") << qulonglong(DESCRIPTORS_FOR_THE_PROCESS + 2) << 1;
    // Three descriptors are left and a device takes two, so the odd one counts for nothing: 3 / 2
    // gives 1.
    QTest::newRow("one and a half") << qulonglong(DESCRIPTORS_FOR_THE_PROCESS + 3) << 1;
    // The usual soft limit holds fewer than 500 devices; what most systems allow as the hard one, far more.
    QTest::newRow("usual soft limit") << qulonglong(1024) << 448;
    QTest::newRow("usual hard limit") << qulonglong(524288) << 262080;
    QTest::newRow("a limit of one") << qulonglong(1) << 0;
}

void TestFdLimit::devices_that_fit()
{
    QFETCH(qulonglong, limit);
    QFETCH(int, fit);
    QCOMPARE(::devices_that_fit(limit), fit);
}

void TestFdLimit::limit_text_data()
{
    QTest::addColumn<qulonglong>("before");
    QTest::addColumn<qulonglong>("soft");
    QTest::addColumn<int>("devices");
    QTest::addColumn<QString>("has");
    QTest::addColumn<bool>("shortage");
    QTest::newRow("raised, room") << qulonglong(1024) << qulonglong(524288) << 600
                                  << "soft limit raised from 1024 to 524288 (the hard limit); room for 262080 devices"
                                  << false;
    QTest::newRow("not raised, room") << qulonglong(4096) << qulonglong(4096) << 10
                                      << "soft limit 4096, hard limit 4096; room for 1984 devices" << false;
    // With 128 kept for the process, (300 - 128) / 2 = 86 fit and 120 - 86 = 34 do not; serving
    // 120 takes 128 + 2 * 120 = 368.
    QTest::newRow("short") << qulonglong(300) << qulonglong(300) << 120
                           << "room for 86 devices: 34 of the 120 devices cannot be served; raise the hard limit "
                              "(ulimit -Hn, LimitNOFILE) to at least 368"
                           << true;
}

void TestFdLimit::limit_text()
{
    QFETCH(qulonglong, before);
    QFETCH(qulonglong, soft);
    QFETCH(int, devices);
    QFETCH(QString, has);
    QFETCH(bool, shortage);
    DescriptorLimit limit;
    limit.before = before;
    limit.soft = soft;
    // Hard equals soft here, which is why the expected text of a raised limit calls it the hard
    // limit.
    limit.hard = soft;
    limit.known = true;
    const QString text = descriptor_limit_text(limit, devices);
    QVERIFY2(text.contains(has), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("cannot be served")), shortage);
    QVERIFY(descriptor_shortage_text(limit).contains(QStringLiteral("may open %1 descriptors").arg(soft)));
}

void TestFdLimit::places_are_taken_and_given_back()
{
    DeviceSlots places(2);
    QVERIFY(places.take());
    QVERIFY(places.take());
    QVERIFY(!places.take());
    QCOMPARE(places.taken(), 2);
    QCOMPARE(places.refused(), 1);
    // An Init gives the place back before it takes one again.
    places.give_back();
    QVERIFY(places.take());
    QVERIFY(!places.take());
    // Refusals add up: giving a place back makes room again but does not reset this count.
    QCOMPARE(places.refused(), 2);
}

QTEST_APPLESS_MAIN(TestFdLimit)
#include "tst_fd_limit.moc"
