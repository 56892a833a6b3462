// The trend's history as pure logic: bounds, dropping of old points, gaps at
// link drops, fault events from a sequence of status words, the curve pieces.
#include <cmath>

#include <QtTest>

#include "commands/status_bits.h"
#include "trend/trend_store.h"

namespace {
// One capacity serves every series and the event list. The default age of an hour is far beyond
// the times most tests use, so there only the capacity drops anything.
TrendLimits small_limits(std::size_t capacity, qint64 max_age_ms = qint64{3600} * 1000)
{
    TrendLimits limits;
    limits.max_age_ms = max_age_ms;
    for (std::size_t &c : limits.capacity)
        c = capacity;
    limits.event_capacity = capacity;
    return limits;
}

// Writes events as one short line so that a whole history fits into a comparison. A fault reads
// "+08@7": sign for appeared or cleared, the bit in two hex digits, then the time. A link change
// reads "up@10" or "down@200".
QString describe(const std::vector<TrendEvent> &events)
{
    QStringList out;
    for (const TrendEvent &e : events) {
        // Any kind other than Fault and LinkUp is printed as "down", so this text suits only
        // histories of faults and link changes.
        if (e.kind != TrendEventKind::Fault)
            out << QStringLiteral("%1@%2").arg(e.kind == TrendEventKind::LinkUp ? "up" : "down").arg(e.t_ms);
        else
            out << QStringLiteral("%1%2@%3")
                       .arg(e.appeared ? '+' : '-')
                       .arg(e.bit, 2, 16, QLatin1Char('0'))
                       .arg(e.t_ms);
    }
    return out.join(QLatin1Char(' '));
}

// The store keeps its events in a deque, while new events come back as a vector. Copying lets both
// use the same text form.
QString describe(const std::deque<TrendEvent> &events)
{
    return describe(std::vector<TrendEvent>(events.begin(), events.end()));
}

// Gap points are listed like readings, since a gap is an entry in the same series.
QList<qint64> times(const std::deque<TrendPoint> &points)
{
    QList<qint64> out;
    for (const TrendPoint &p : points)
        out << p.t_ms;
    return out;
}
} // namespace

class TestTrendStore : public QObject
{
    Q_OBJECT

private slots:
    void fault_transition_events_data();
    void fault_transition_events();
    void status_sequence_gives_events();
    void capacity_drops_oldest();
    void age_drops_oldest_data();
    void age_drops_oldest();
    void times_never_go_back();
    void holds_an_hour_at_fastest_poll_and_stays_flat();
    void gaps_at_link_drops();
    void link_changes_are_events();
    void segments_break_at_gaps_and_clip_to_window_data();
    void segments_break_at_gaps_and_clip_to_window();
    void decimation_keeps_peaks_and_order();
    void clear_forgets_everything();
    void curves_break_between_readings_data();
    void curves_break_between_readings();
    void breaks_survive_decimation();
};

// Words are given in hex because each fault is one bit. Only a difference between the two words
// makes an event, so a fault that stays set is silent.
void TestTrendStore::fault_transition_events_data()
{
    QTest::addColumn<qint32>("before");
    QTest::addColumn<qint32>("after");
    QTest::addColumn<QString>("events");
    QTest::newRow("no change") << qint32(0x0C) << qint32(0x0C) << "";
    QTest::newRow("output bit is no fault") << qint32(0x00) << qint32(0x01) << "";
    QTest::newRow("mosfet appears") << qint32(0x01) << qint32(0x09) << "+08@7";
    QTest::newRow("mosfet clears") << qint32(0x09) << qint32(0x01) << "-08@7";
    // In the fault display's ranking: DC link, MOSFET, shunt, magnet, OVC, crowbar, DC bulk.
    QTest::newRow("several, ranked") << qint32(0x82) << qint32(0x0C) << "+04@7 +08@7 -80@7 -02@7";
    // 0x300 sets two bits that belong to no fault. They must be ignored rather than reported as
    // unknown ones.
    QTest::newRow("bits above crowbar mean nothing") << qint32(0x000) << qint32(0x300) << "";
    // As a signed word, -1 has every bit set, but only the seven fault bits give events. DC bulk,
    // 02, comes last in spite of its low bit, because the ranking decides and not the bit's value.
    QTest::newRow("negative word sets every fault")
        << qint32(0) << qint32(-1) << "+04@7 +08@7 +10@7 +20@7 +40@7 +80@7 +02@7";
}

void TestTrendStore::fault_transition_events()
{
    QFETCH(qint32, before);
    QFETCH(qint32, after);
    QFETCH(QString, events);
    // The 7 is merely the instant given to the events and comes back as "@7".
    QCOMPARE(describe(fault_transitions(before, after, 7)), events);
}

void TestTrendStore::status_sequence_gives_events()
{
    TrendStore store(small_limits(100));
    // The words arrive at 1100, 1200 and so on up to 1700. Bit 10 comes at 1300 and bit 08 at
    // 1500; at 1600 both go, 08 first by ranking. Repeated words and the output bit going off at
    // 1700 add nothing.
    const qint32 words[] = {0x01, 0x01, 0x11, 0x11, 0x19, 0x01, 0x00};
    qint64 t = 1000;
    for (qint32 word : words)
        store.add_status(t += 100, word);
    // A fault present in the first word appears at once (nothing is known before it).
    QCOMPARE(describe(store.events()), QStringLiteral("+10@1300 +08@1500 -08@1600 -10@1600"));

    // The word before the first one counts as free of faults, so a crowbar already active at the
    // start isn't missed.
    TrendStore first_word_faulty(small_limits(100));
    first_word_faulty.add_status(5, STATUS_CROWBAR);
    QCOMPARE(describe(first_word_faulty.events()), QStringLiteral("+80@5"));
}

void TestTrendStore::capacity_drops_oldest()
{
    TrendStore store(small_limits(5));
    // Eight points go into room for five, so 1000 to 1002 fall out. The value 3.0 at the front
    // shows that values leave together with their times.
    for (qint64 t = 0; t < 8; ++t)
        store.add(Quantity::Voltage, 1000 + t, double(t));
    QCOMPARE(times(store.points(Quantity::Voltage)), (QList<qint64>{1003, 1004, 1005, 1006, 1007}));
    QCOMPARE(store.points(Quantity::Voltage).front().value, 3.0);
    // Each quantity has its own bound.
    QVERIFY(store.points(Quantity::Current).empty());

    // Each word flips the DC link fault, which makes seven events at one instant, and the last
    // five stay. The newest is an appearance, so dropping took the old end.
    for (qint32 word : {0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04})
        store.add_status(2000, word);
    QCOMPARE(store.events().size(), std::size_t(5));
    QVERIFY(store.events().back().appeared);
}

// The horizon is the newest time less 3600000 ms, and a point right on it stays. With the newest
// at 3600001 the horizon is 1 and drops the point at 0; with 3601000 it is 1000 and the point at
// 1000 is kept.
void TestTrendStore::age_drops_oldest_data()
{
    QTest::addColumn<qint64>("newest");
    QTest::addColumn<QList<qint64>>("kept");
    // Points at 0, 1000 and 2000; the store keeps one hour behind its newest entry.
    QTest::newRow("all within the hour") << qint64(3600000) << QList<qint64>{0, 1000, 2000, 3600000};
    QTest::newRow("just beyond for the first") << qint64(3600001) << QList<qint64>{1000, 2000, 3600001};
    QTest::newRow("exactly an hour is kept") << qint64(3601000) << QList<qint64>{1000, 2000, 3601000};
    QTest::newRow("all old") << qint64(9000000) << QList<qint64>{9000000};
}

void TestTrendStore::age_drops_oldest()
{
    QFETCH(qint64, newest);
    QFETCH(QList<qint64>, kept);
    TrendStore store(small_limits(1000));
    // The fault event shares time 0 with the first reading, so it must go exactly when that
    // reading goes.
    store.add_status(0, STATUS_MAGNET_FAULT);
    for (qint64 t : {0, 1000, 2000})
        store.add(Quantity::Current, t, 1.0);
    store.add(Quantity::Current, newest, 2.0);
    QCOMPARE(times(store.points(Quantity::Current)), kept);
    // An entry of any kind moves the horizon for every series and the events.
    QCOMPARE(store.events().empty(), newest > 3600000);
}

// An entry with an earlier time is kept but moved up to the newest time the store has seen, in
// whatever series that was. This is why the first shunt reading lands at 5000 and not 3000. Series
// therefore stay sorted by time, even when the clock is set back.
void TestTrendStore::times_never_go_back()
{
    TrendStore store(small_limits(10));
    store.add(Quantity::DcLink, 5000, 1.0);
    store.add(Quantity::DcLink, 4000, 2.0);
    store.add(Quantity::TempShunt, 3000, 3.0);
    QCOMPARE(times(store.points(Quantity::DcLink)), (QList<qint64>{5000, 5000}));
    QCOMPARE(times(store.points(Quantity::TempShunt)), (QList<qint64>{5000}));
    QCOMPARE(store.latest_ms(), qint64(5000));
}

void TestTrendStore::holds_an_hour_at_fastest_poll_and_stays_flat()
{
    // The fastest poll: a tick every 10 ms, a nine-tick cycle with four
    // current reads and one read of each other quantity.
    TrendStore store;
    // Each cycle takes 90 ms. The four current reads are added first, so those at 10, 30 and 50 ms
    // come late and are moved up to 60 ms. This changes neither the number of points nor the cycle
    // they belong to.
    const auto run_cycles = [&store](qint64 first_cycle, qint64 cycles) {
        for (qint64 c = first_cycle; c < first_cycle + cycles; ++c) {
            const qint64 t0 = c * 90;
            for (qint64 k = 0; k < 4; ++k)
                store.add(Quantity::Current, t0 + 20 * k, double(c));
            store.add(Quantity::Voltage, t0 + 10, 1.0);
            store.add(Quantity::DcLink, t0 + 30, 2.0);
            store.add(Quantity::TempMosfet, t0 + 50, 3.0);
            store.add(Quantity::TempShunt, t0 + 70, 4.0);
        }
    };
    // 3600000 / 90 gives 40000 cycles, so an hour is 160000 current points and 40000 of each other
    // quantity. The last entry lies at 3599980 ms, just short of the age at which dropping starts.
    const qint64 hour_cycles = 3600 * 1000 / 90;
    run_cycles(0, hour_cycles);
    // An hour fits: nothing has been dropped yet.
    QCOMPARE(store.points(Quantity::Current).size(), std::size_t(hour_cycles * 4));
    QCOMPARE(store.points(Quantity::Current).front().t_ms, qint64(0));
    QCOMPARE(store.points(Quantity::TempShunt).size(), std::size_t(hour_cycles));

    // A day later the store holds no more than that and only the last hour.
    run_cycles(hour_cycles, 23 * hour_cycles);
    for (Quantity q : ALL_TREND_QUANTITIES) {
        const std::deque<TrendPoint> &points = store.points(q);
        // Both bounds matter: the upper one shows that memory stays flat, the lower one that
        // dropping takes no more than about a cycle too much.
        QVERIFY(points.size() <= std::size_t(hour_cycles * (q == Quantity::Current ? 4 : 1)));
        QVERIFY(points.size() >= std::size_t(hour_cycles * (q == Quantity::Current ? 4 : 1)) - 4);
        QVERIFY(store.latest_ms() - points.front().t_ms <= qint64{3600} * 1000);
    }
    // The value is the number of the cycle, so this proves that the latest readings are the ones
    // still there.
    QCOMPARE(store.points(Quantity::Current).back().value, double(24 * hour_cycles - 1));
}

// A gap is stored as a point of its own in each series that has points. It is what makes the curve
// break, so it must stand between the readings around it.
void TestTrendStore::gaps_at_link_drops()
{
    TrendStore store(small_limits(100));
    store.mark_gap(10); // nothing to break yet
    QVERIFY(store.points(Quantity::Current).empty());

    store.add(Quantity::Current, 100, 1.0);
    store.add(Quantity::Voltage, 110, 2.0);
    store.mark_gap(200);
    store.mark_gap(210); // told twice, one break
    store.add(Quantity::Current, 300, 3.0);

    const std::deque<TrendPoint> &current = store.points(Quantity::Current);
    // The reading, one gap and the next reading: the second mark_gap found the series already
    // broken and left both the count and the gap's time alone.
    QCOMPARE(current.size(), std::size_t(3));
    QVERIFY(current[1].is_gap());
    QCOMPARE(current[1].t_ms, qint64(200));
    QCOMPARE(store.points(Quantity::Voltage).size(), std::size_t(2));
    QVERIFY(store.points(Quantity::Voltage).back().is_gap());
    // A series without any point gets no gap.
    QVERIFY(store.points(Quantity::DcLink).empty());
}

void TestTrendStore::link_changes_are_events()
{
    TrendStore store(small_limits(100));
    // The link comes up while the store is empty. The event is kept, but there is no curve yet
    // that could be broken.
    store.mark_link(10, true);
    store.add(Quantity::Current, 100, 1.0);
    // add_status returns the events this word caused, so a caller can react to them without
    // searching the whole list.
    QCOMPARE(describe(store.add_status(150, STATUS_CROWBAR)), QStringLiteral("+80@150"));
    store.mark_link(200, false);
    store.mark_link(90, true); // late: taken at the newest time
    QCOMPARE(describe(store.events()), QStringLiteral("up@10 +80@150 down@200 up@200"));
    // The drop broke the curve once.
    const std::deque<TrendPoint> &current = store.points(Quantity::Current);
    // The reading at 100 and one gap. Only the link going down breaks the curve; the event for its
    // return adds no point.
    QCOMPARE(current.size(), std::size_t(2));
    QVERIFY(current.back().is_gap());
    QCOMPARE(current.back().t_ms, qint64(200));
    // Nothing new in a word: no event returned.
    QVERIFY(store.add_status(300, STATUS_CROWBAR).empty());
    QCOMPARE(store.events().size(), std::size_t(4));
}

// Both ends of the window belong to it: 1000 to 3000 gives 1, 2 and 3. Points outside aren't
// drawn, not even to lead the line to the window's edge, so 3500 starts at 4.
void TestTrendStore::segments_break_at_gaps_and_clip_to_window_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("pieces");
    // Points at 0..4 s, a gap at 5 s, points at 6..9 s (value = second).
    QTest::newRow("whole") << qint64(0) << qint64(9000) << "0 1 2 3 4 | 6 7 8 9";
    QTest::newRow("before the gap") << qint64(1000) << qint64(3000) << "1 2 3";
    QTest::newRow("across the gap") << qint64(3500) << qint64(6500) << "4 | 6";
    QTest::newRow("only the gap") << qint64(4500) << qint64(5500) << "";
    QTest::newRow("after everything") << qint64(9500) << qint64(20000) << "";
}

void TestTrendStore::segments_break_at_gaps_and_clip_to_window()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, pieces);
    TrendStore store(small_limits(100));
    for (int s = 0; s < 5; ++s)
        store.add(Quantity::TempMosfet, qint64{s} * 1000, s);
    store.mark_gap(5000);
    for (int s = 6; s < 10; ++s)
        store.add(Quantity::TempMosfet, qint64{s} * 1000, s);

    QStringList out;
    // With 100 slices for at most nine points nothing is thinned out, so each reading in the
    // window must show up.
    for (const QVector<QPointF> &segment : trend_segments(store, Quantity::TempMosfet, from, to, 100)) {
        QStringList values;
        for (const QPointF &p : segment) {
            // Each value is the second it was taken at, so this catches a time paired with the
            // wrong value.
            QCOMPARE(p.x(), p.y() * 1000);
            values << QString::number(p.y());
        }
        out << values.join(QLatin1Char(' '));
    }
    QCOMPARE(out.join(QLatin1String(" | ")), pieces);
}

// Thinning a long curve must not lose a spike of a single sample, which is often what the user is
// looking for. The sine stays between -1 and 1, so 50 and -30 can only come from the two planted
// samples.
void TestTrendStore::decimation_keeps_peaks_and_order()
{
    TrendStore store(small_limits(100000));
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        double v = std::sin(i / 500.0);
        if (i == 12345)
            v = 50.0; // a one-sample spike
        if (i == 777)
            v = -30.0;
        store.add(Quantity::Current, i, v);
    }
    // 20000 samples in 200 slices are 100 to a slice. The result may hold up to four points for
    // each slice and needs at least two, so 400 to 800 remain.
    const int buckets = 200;
    const auto segments = trend_segments(store, Quantity::Current, 0, n - 1, buckets);
    QCOMPARE(segments.size(), std::size_t(1));
    const QVector<QPointF> &points = segments.front();
    QVERIFY(points.size() <= 4 * buckets);
    QVERIFY(points.size() >= 2 * buckets);
    QCOMPARE(points.first().x(), 0.0);
    QCOMPARE(points.last().x(), double(n - 1));
    double high = -1e9, low = 1e9;
    for (int i = 0; i < points.size(); ++i) {
        // One sample can play several parts in its slice, such as being its first and its highest.
        // It must still be given once, hence strictly rising times.
        if (i > 0)
            QVERIFY2(points[i].x() > points[i - 1].x(), "points in time order, each once");
        high = std::max(high, points[i].y());
        low = std::min(low, points[i].y());
    }
    QCOMPARE(high, 50.0);
    QCOMPARE(low, -30.0);
}

void TestTrendStore::clear_forgets_everything()
{
    TrendStore store(small_limits(10));
    store.add(Quantity::Current, 100, 1.0);
    store.add_status(100, STATUS_OVER_CURRENT);
    store.clear();
    QVERIFY(store.points(Quantity::Current).empty());
    QVERIFY(store.events().empty());
    QCOMPARE(store.latest_ms(), qint64(0));
    // The fault is news again after a clear.
    store.add_status(50, STATUS_OVER_CURRENT);
    QCOMPARE(describe(store.events()), QStringLiteral("+40@50"));
}

void TestTrendStore::curves_break_between_readings_data()
{
    // A script of what the store is told, in time order: "S@t" a status word,
    // "R@t" a MOSFET temperature reading, "L@t" and "B@t" the supply stopped
    // and started again to answer, "G@t" a link drop. The pieces drawn give
    // their points' times, "|" between pieces.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("pieces");

    // The distance between status words tells the store how long a poll cycle is. Without any, no
    // pause can be called too long, and 4900 ms are drawn through.
    QTest::newRow("no cycle known: no break by time") << "R@0 R@100 R@5000" << 100 << "0 100 5000";
    // The cycle is 100 ms. From 100 to 400 is exactly three cycles and joins; from 400 to 701 is
    // 301 ms, one too many, and breaks.
    QTest::newRow("three cycles apart joins, more breaks") << "S@0 S@100 R@100 R@400 R@701" << 100 << "100 400 | 701";
    // Cycles of 100 and 1000 ms are known. The shorter one sets the limit at 300 ms, so a pause of
    // 400 ms breaks.
    QTest::newRow("the shortest recent cycle counts") << "S@0 S@100 S@1100 R@1100 R@1500" << 100 << "1100 | 1500";
    // After four cycles of 1000 ms the early one of 100 no longer counts. The limit is 3000 ms and
    // the pause of 1900 ms joins.
    QTest::newRow("old cycles drop out") << "S@0 S@100 S@1100 S@2100 S@3100 S@4100 R@4100 R@6000" << 100 << "4100 6000";
    // The cycle of 1000 ms would let the 300 ms pass, so this break comes from the silence alone.
    QTest::newRow("a silence breaks, however short")
        << "S@0 S@1000 R@1000 L@1100 B@1200 R@1300 R@1400" << 100 << "1000 | 1300 1400";
    QTest::newRow("a silence without a cycle") << "R@0 L@10 R@20 R@30" << 100 << "0 | 20 30";
    // After the drop the old cycle of 100 ms says nothing about the new link. The 4800 ms
    // therefore join, although they broke by the earlier measure.
    QTest::newRow("a link drop forgets the cycle") << "S@0 S@100 R@100 G@150 R@200 R@5000" << 100 << "100 | 200 5000";
    // Six readings go into room for five. The one at 100 leaves and the break between 200 and 900
    // stays where it was, so its position must shift along with the points. The break itself takes
    // no place in the series.
    QTest::newRow("the break stays with its point as old ones go")
        << "S@0 S@100 R@100 R@200 R@900 R@1000 R@1100 R@1200" << 5 << "200 | 900 1000 1100 1200";
    // Found by the fuzzer: a break that dropping made the first point's stayed.
    QTest::newRow("a break at the front goes") << "S@0 S@100 R@100 R@500 R@600" << 2 << "500 600";
    QTest::newRow("and goes with it") << "S@0 S@100 R@100 R@200 R@900 R@1000 R@1100 R@1200 R@1300 R@1400" << 5
                                      << "1000 1100 1200 1300 1400";
}

void TestTrendStore::curves_break_between_readings()
{
    QFETCH(QString, script);
    QFETCH(int, capacity);
    QFETCH(QString, pieces);
    TrendStore store(small_limits(std::size_t(capacity)));
    for (const QString &step : script.split(QLatin1Char(' '))) {
        // The time starts after the letter and the "@", so "R@100" gives 100.
        const qint64 t = step.mid(2).toLongLong();
        switch (step.at(0).toLatin1()) {
        case 'S':
            // Only the time of the word matters here. Zero sets no fault, so no events come of it.
            store.add_status(t, 0);
            break;
        case 'R':
            store.add(Quantity::TempMosfet, t, double(t));
            break;
        case 'L':
            store.mark_answering(t, false);
            break;
        case 'B':
            store.mark_answering(t, true);
            break;
        case 'G':
            store.mark_gap(t);
            break;
        default:
            QFAIL(qPrintable(step));
        }
    }
    // A break stands between two readings, never before the first point.
    const std::size_t points = store.points(Quantity::TempMosfet).size();
    QVERIFY(points == 0 || store.next_break(Quantity::TempMosfet, 0) > 0);
    QStringList out;
    for (const QVector<QPointF> &piece : trend_segments(store, Quantity::TempMosfet, 0, 100000, 100)) {
        QStringList times;
        for (const QPointF &p : piece)
            times << QString::number(qint64(p.x()));
        out << times.join(QLatin1Char(' '));
    }
    QCOMPARE(out.join(QLatin1String(" | ")), pieces);
}

void TestTrendStore::breaks_survive_decimation()
{
    // A reading every 10 ms in a 10 ms cycle, and one stretch of a second
    // without any: drawn in few slices, the curve still breaks there.
    TrendStore store(small_limits(100000));
    qint64 t = 0;
    for (int i = 0; i < 2000; ++i) {
        // The first reading is at 10 ms, number 999 at 10000 and number 1000 at 11000. A second is
        // far more than three cycles of 10 ms, so the store sets a break there.
        t += i == 1000 ? 1000 : 10;
        store.add_status(t, 0);
        store.add(Quantity::Current, t, std::sin(i / 50.0));
    }
    const qint64 jump_end = 1000 * 10 + 1000;
    // Twenty slices over 20990 ms are about 1050 ms each, wider than the hole. No slice is left
    // empty, so the break can't be found from missing slices and has to come from the store.
    const auto segments = trend_segments(store, Quantity::Current, 0, t, 20);
    QCOMPARE(segments.size(), std::size_t(2));
    // The first piece stands for exactly 1000 readings, so fewer points prove that it was thinned.
    QVERIFY(segments.front().size() < 1000); // decimated
    // The readings right at both sides of the hole must survive thinning, or the hole would be
    // drawn wider than it was.
    QCOMPARE(qint64(segments.front().last().x()), jump_end - 1000);
    QCOMPARE(qint64(segments.back().first().x()), jump_end);
}

QTEST_GUILESS_MAIN(TestTrendStore)
#include "tst_trend_store.moc"
