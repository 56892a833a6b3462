// Where the trend's event marks put their texts: never across another text,
// never across a mark's line, always beside their own line, which reaches them.
#include <QtTest>

#include <QRandomGenerator>

#include "trend/mark_layout.h"

namespace {
// Checks place_mark_texts from the outside, with hand-picked and random sets of marks, by testing
// geometric rules on the result instead of comparing it with expected coordinates. Both tests
// build a Layout, pass its marks, area and row count to the function and give the returned places
// to fault_of, which names the first broken rule or returns an empty text. The failure message
// joins that rule with the dump from describe, so a failing layout can be rebuilt by hand.
constexpr qreal TEXT_HEIGHT = 12;
constexpr qreal GAP = 3;

struct Layout
{
    std::vector<MarkText> marks;
    QRectF area;
    int rows = 0;
};

// What is wrong with a layout, or an empty text when nothing is.
QString fault_of(const Layout &layout, const std::vector<MarkPlace> &places)
{
    const auto &marks = layout.marks;
    // The checks below index places by the marks' own indexes, so a differing count has to end
    // here.
    if (places.size() != marks.size())
        return QStringLiteral("%1 places for %2 marks").arg(places.size()).arg(marks.size());
    for (std::size_t n = 0; n < marks.size(); ++n) {
        const MarkPlace &place = places[n];
        if (place.line_top < layout.area.top() || place.line_top > layout.area.bottom())
            return QStringLiteral("line %1 starts outside the area").arg(n);
        // A mark may go without a text. Its line was still checked above, but its box means
        // nothing and is skipped here and in the overlap test.
        if (place.text == MarkPlace::None)
            continue;
        const QRectF &box = place.box;
        if (!layout.area.contains(box))
            return QStringLiteral("text %1 outside the area").arg(n);
        const qreal width = place.text == MarkPlace::Full ? marks[n].full_width : marks[n].short_width;
        if (!qFuzzyCompare(box.width(), width) || !qFuzzyCompare(box.height(), TEXT_HEIGHT))
            return QStringLiteral("text %1 has the wrong size").arg(n);
        // Beside its own line, and the line reaches up to it.
        if (!qFuzzyCompare(box.left(), marks[n].x + GAP) && !qFuzzyCompare(box.right(), marks[n].x - GAP))
            return QStringLiteral("text %1 is not beside its line").arg(n);
        if (place.line_top > box.top())
            return QStringLiteral("line %1 starts below its own text").arg(n);
        for (std::size_t k = 0; k < marks.size(); ++k) {
            if (k == n)
                continue;
            // Overlap is symmetric, so a pair is tested once, from its lower index; boxes that
            // only share an edge do not intersect. The line test below is not symmetric and needs
            // both orders.
            if (k > n && places[k].text != MarkPlace::None && places[k].box.intersects(box))
                return QStringLiteral("texts %1 and %2 overlap").arg(n).arg(k);
            // Another mark's line, from its top down to the area's bottom.
            const qreal x = marks[k].x;
            // A line exactly on a box's edge counts as crossing, but one that starts at the box's
            // bottom does not. With x=100 and width 60, the text at 103..163 is crossed by a line
            // at 130 unless that line starts at or below the text's bottom.
            if (x >= box.left() && x <= box.right() && places[k].line_top < box.bottom())
                return QStringLiteral("line %1 crosses text %2").arg(k).arg(n);
        }
    }
    return {};
}

QString describe(const Layout &layout, const std::vector<MarkPlace> &places)
{
    QStringList out;
    for (std::size_t n = 0; n < layout.marks.size(); ++n) {
        const MarkPlace &p = places[n];
        out << QStringLiteral("mark %1 x=%2 w=%3/%4: text %5 at (%6, %7) line from %8")
                   .arg(n)
                   .arg(layout.marks[n].x)
                   .arg(layout.marks[n].full_width)
                   .arg(layout.marks[n].short_width)
                   .arg(int(p.text))
                   .arg(p.box.left())
                   .arg(p.box.top())
                   .arg(p.line_top);
    }
    return out.join(QLatin1Char('\n'));
}

Layout random_layout(QRandomGenerator &random)
{
    Layout layout;
    // The height is 60 to 159, so even the five rows possible below, 5 * 12 = 60, fit the smallest
    // area.
    layout.area = QRectF(40, 10, 200 + random.bounded(400), 60 + random.bounded(100));
    layout.rows = 1 + random.bounded(5);
    const int count = 1 + random.bounded(14);
    for (int i = 0; i < count; ++i) {
        MarkText mark;
        // Whole pixels, and crowds: marks often stand a few pixels apart.
        const qreal span = random.bounded(4) == 0 ? 30 : layout.area.width();
        // The + 1 lets a mark stand on the area's right edge. The span is drawn for each mark, so
        // one layout mixes a crowd in the first 30 pixels with marks spread over the full width.
        mark.x = layout.area.left() + qreal(random.bounded(int(span) + 1));
        mark.full_width = 20 + random.bounded(120);
        // Gives 8 up to the full width itself: for a full width of 20, bounded(13) is 0..12 and
        // the short width 8..20.
        mark.short_width = 8 + random.bounded(int(mark.full_width) - 7);
        layout.marks.push_back(mark);
    }
    return layout;
}
} // namespace

class TestMarkLayout : public QObject
{
    Q_OBJECT

private slots:
    void cases_data();
    void cases();
    void random_layouts();
};

void TestMarkLayout::cases_data()
{
    QTest::addColumn<QList<qreal>>("xs"); // the marks' lines, oldest first
    QTest::addColumn<qreal>("full");
    QTest::addColumn<qreal>("short_width");
    QTest::addColumn<int>("rows");

    QTest::newRow("one") << QList<qreal>{100} << 60.0 << 20.0 << 3;
    QTest::newRow("two far apart") << QList<qreal>{60, 400} << 60.0 << 20.0 << 3;
    // Only a short text fits between the lines: 103..123 stays clear of 130, while a full one
    // would cover 103..163.
    QTest::newRow("two close, one row") << QList<qreal>{100, 130} << 60.0 << 20.0 << 1;
    QTest::newRow("two close, rows enough") << QList<qreal>{100, 130} << 60.0 << 20.0 << 4;
    // The older mark's line one gap right of the newer one's: its text on the
    // newer row's left would touch the newer line within a pixel.
    QTest::newRow("a gap apart") << QList<qreal>{203, 200} << 60.0 << 20.0 << 3;
    QTest::newRow("a gap apart, one row") << QList<qreal>{203, 200} << 60.0 << 20.0 << 1;
    // 66 is the text plus a gap on both sides: a text at 103..163 ends one gap before the line at
    // 166.
    QTest::newRow("a text's width apart") << QList<qreal>{100, 166, 232} << 60.0 << 20.0 << 2;
    QTest::newRow("at one instant") << QList<qreal>{150, 150, 150, 150} << 60.0 << 20.0 << 3;
    QTest::newRow("a comb") << QList<qreal>{80, 90, 100, 110, 120, 130, 140, 150} << 50.0 << 14.0 << 4;
    // The area ends at 600, so neither mark has room on its right, even for a short text: 590 + 3
    // + 20 = 613.
    QTest::newRow("at the right edge") << QList<qreal>{598, 590} << 60.0 << 20.0 << 3;
}

// The marks are listed oldest first, so the last place belongs to the newest one. Each row of the
// table needs at least one mark, as back() has no meaning on an empty vector.
void TestMarkLayout::cases()
{
    QFETCH(QList<qreal>, xs);
    QFETCH(qreal, full);
    QFETCH(qreal, short_width);
    QFETCH(int, rows);
    Layout layout;
    layout.area = QRectF(40, 10, 560, 120);
    layout.rows = rows;
    for (qreal x : xs)
        layout.marks.push_back({x, full, short_width});
    const std::vector<MarkPlace> places = place_mark_texts(layout.marks, layout.area, TEXT_HEIGHT, GAP, rows);
    const QString fault = fault_of(layout, places);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QLatin1Char('\n') + describe(layout, places)));
    // The newest mark always has a text.
    QVERIFY(places.back().text != MarkPlace::None);
}

void TestMarkLayout::random_layouts()
{
    // The fixed seed repeats the same layouts on every run, so the round number in a failure
    // message is enough to find the layout again.
    QRandomGenerator random(26);
    for (int round = 0; round < 20000; ++round) {
        const Layout layout = random_layout(random);
        const std::vector<MarkPlace> places
            = place_mark_texts(layout.marks, layout.area, TEXT_HEIGHT, GAP, layout.rows);
        const QString fault = fault_of(layout, places);
        QVERIFY2(fault.isEmpty(),
            qPrintable(QStringLiteral("round %1: ").arg(round) + fault + QLatin1Char('\n') + describe(layout, places)));
    }
}

QTEST_APPLESS_MAIN(TestMarkLayout)
#include "tst_mark_layout.moc"
