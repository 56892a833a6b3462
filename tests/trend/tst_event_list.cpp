// The event list's bound: beyond its capacity the oldest entries go, the
// newest always stay.
#include <QtTest>

#include "trend/event_list.h"

namespace {
// Joins the entries in list order, so a single string comparison checks both which entries were
// kept and their order.
QString texts(const EventList &list)
{
    QStringList out;
    for (const EventEntry &entry : list.entries())
        out << entry.text;
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestEventList : public QObject
{
    Q_OBJECT

private slots:
    void bound_data();
    void bound();
    void drop_oldest();
};

void TestEventList::bound_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("added"); // entries "e0", "e1", ... in order
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("full");

    QTest::newRow("below the bound") << 3 << 2 << "e0 e1" << false;
    QTest::newRow("at the bound") << 3 << 3 << "e0 e1 e2" << true;
    QTest::newRow("one beyond: the oldest goes") << 3 << 4 << "e1 e2 e3" << true;
    // Ten entries, e0 to e9, go into room for three: seven are dropped and e7, e8 and e9 stay.
    QTest::newRow("far beyond") << 3 << 10 << "e7 e8 e9" << true;
    QTest::newRow("room for one") << 1 << 5 << "e4" << true;
    // With capacity 0 nothing is ever kept, yet full() is expected to be true: a size of 0 has
    // already reached the bound.
    QTest::newRow("no room") << 0 << 5 << "" << true;
}

void TestEventList::bound()
{
    QFETCH(int, capacity);
    QFETCH(int, added);
    QFETCH(QString, kept);
    QFETCH(bool, full);
    EventList list{std::size_t(capacity)};
    for (int i = 0; i < added; ++i)
        list.add({qint64(i), EventKind::Operator, QStringLiteral("e%1").arg(i)});
    QCOMPARE(texts(list), kept);
    QCOMPARE(list.full(), full);
    // Times stay in order: the list is still oldest first.
    for (std::size_t i = 1; i < list.entries().size(); ++i)
        QVERIFY(list.entries()[i - 1].t_ms < list.entries()[i].t_ms);
}

void TestEventList::drop_oldest()
{
    EventList list{4};
    for (int i = 0; i < 3; ++i)
        list.add({qint64(i), EventKind::Link, QStringLiteral("e%1").arg(i)});
    list.drop_oldest();
    QCOMPARE(texts(list), QStringLiteral("e1 e2"));
    // Two drops take e1 and e2; the third meets an empty list and must leave it empty.
    list.drop_oldest();
    list.drop_oldest();
    list.drop_oldest(); // nothing left to drop
    QCOMPARE(texts(list), QString());
}

// The list needs neither widgets nor an event loop, so the test runs without an application
// object.
QTEST_APPLESS_MAIN(TestEventList)
#include "tst_event_list.moc"
