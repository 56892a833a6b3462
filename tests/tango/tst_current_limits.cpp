/*
 * Feeds one pair of ranges to two functions: tighter_current_range, whose result is compared
 * number by number, and current_limits_disagreement, whose sentence is searched for the words of
 * the row. The property range is fixed in the test body, while the rows vary the minimum and
 * maximum of the attribute.
 */
#include <QtTest>

#include <limits>

#include "tango/current_limits.h"

// The two places a site keeps the set-point's limits: which range a write is
// held to, and when the device says that they disagree.
class TestCurrentLimits : public QObject
{
    Q_OBJECT

private slots:
    void tighter_range_data();
    void tighter_range();
};

namespace {
// NaN marks a limit that is not set, since 0 is a possible limit; it is unequal even to itself, so
// it has to be found with std::isnan.
constexpr double NO_LIMIT = std::numeric_limits<double>::quiet_NaN();

AttributeLimits attribute(double min, double max)
{
    // An unset limit becomes a false flag with the value 0.0, so the NaN marker does not reach the
    // functions under test.
    AttributeLimits a;
    a.has_min = !std::isnan(min);
    a.min = a.has_min ? min : 0.0;
    a.has_max = !std::isnan(max);
    a.max = a.has_max ? max : 0.0;
    return a;
}
} // namespace

void TestCurrentLimits::tighter_range_data()
{
    QTest::addColumn<double>("attr_min");
    QTest::addColumn<double>("attr_max");
    QTest::addColumn<double>("held_min");
    QTest::addColumn<double>("held_max");
    QTest::addColumn<QString>("said"); // empty: nothing said; else words of the sentence

    // The properties give -10 to 10 A in every row.
    QTest::newRow("the attribute sets none") << NO_LIMIT << NO_LIMIT << -10.0 << 10.0 << QString();
    QTest::newRow("the same on both") << -10.0 << 10.0 << -10.0 << 10.0 << QString();
    QTest::newRow("the same maximum only") << NO_LIMIT << 10.0 << -10.0 << 10.0 << QString();
    // The smaller maximum wins, so 12 leaves the held range at 10; the difference is reported all
    // the same.
    QTest::newRow("a wider max_value") << -10.0 << 12.0 << -10.0 << 10.0
                                       << QStringLiteral("the attribute's min_value -10 A and max_value 12 A; "
                                                         "writes are held to -10 to 10 A");
    QTest::newRow("a tighter max_value") << NO_LIMIT << 5.0 << -10.0 << 5.0
                                         << QStringLiteral("CurrentMin and CurrentMax give -10 to 10 A, the "
                                                           "attribute's min_value none and max_value 5 A; "
                                                           "writes are held to -10 to 5 A");
    QTest::newRow("a tighter min_value") << -2.5 << NO_LIMIT << -2.5 << 10.0
                                         << QStringLiteral(
                                                "min_value -2.5 A and max_value none; writes are held to -2.5 to 10 A");
    QTest::newRow("both tighter") << -1.0 << 1.0 << -1.0 << 1.0 << QStringLiteral("held to -1 to 1 A");
    // The larger minimum is 11 and the smaller maximum is 10, so the range comes back with min
    // above max, neither swapped nor clamped.
    QTest::newRow("no set-point left") << 11.0 << 12.0 << 11.0 << 10.0
                                       << QStringLiteral("they leave no set-point, every write is refused");
}

void TestCurrentLimits::tighter_range()
{
    QFETCH(double, attr_min);
    QFETCH(double, attr_max);
    QFETCH(double, held_min);
    QFETCH(double, held_max);
    QFETCH(QString, said);
    const CurrentRange properties{-10.0, 10.0};
    const AttributeLimits a = attribute(attr_min, attr_max);
    const CurrentRange held = tighter_current_range(properties, a);
    QCOMPARE(held.min, held_min);
    QCOMPARE(held.max, held_max);
    const QString text = current_limits_disagreement(properties, a);
    if (said.isEmpty()) {
        QCOMPARE(text, QString());
    } else {
        // The opening words are checked here once, so that a row needs to carry just the part that
        // is its own.
        QVERIFY2(text.startsWith(QStringLiteral("The limits of Current disagree: ")), qPrintable(text));
        QVERIFY2(text.contains(said), qPrintable(text));
    }
}

QTEST_APPLESS_MAIN(TestCurrentLimits)
#include "tst_current_limits.moc"
