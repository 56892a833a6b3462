/*
 * Turns the fuzzer's bytes into limits and a run of calls on a TrendStore, then compares the
 * store, trend_segments and trend_window_csv with facts worked out here from the raw points. One
 * Input feeds it all, so the order of the reads decides what each byte means: limits first, then
 * operations, then the window. The newest time is checked after every operation, the contents once
 * the run is over.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <QStringList>

#include "fuzz_support.h"
#include "trend/trend_csv.h"
#include "trend/trend_store.h"

// Random sequences of readings, status words, gaps, link changes and silences into a small store,
// then windows drawn from it. The store stays within its bounds, its times
// never go back, the curve pieces hold only points of the window, never a
// gap, as few as promised and each stretch's extremes; the export has one
// line per instant it names.
namespace {

// Eight bytes are taken as the bit pattern of a double, which brings up huge, tiny and negative
// readings alike. With fewer bytes left the reading is 0.
double value_from(kf::Input &input)
{
    const QByteArray raw = input.take(8);
    double v = 0;
    if (raw.size() == 8)
        std::memcpy(&v, raw.constData(), 8);
    // NaN and the infinities give way to the first byte as a signed number, 0xFF becoming -1, so
    // that add() gets finite readings only and the extremes below can be compared with ==.
    if (!std::isfinite(v))
        v = double(static_cast<qint8>(raw.isEmpty() ? 0 : raw.at(0)));
    return v;
}

// A plain integer, so that the check of the export can parse the first field back with toLongLong.
QString fixed_time(qint64 ms)
{
    return QString::number(ms);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    TrendLimits limits;
    limits.max_age_ms = 1 + input.byte() * 37;
    // Capacities run from 0 to 39, so a quantity that may keep nothing is tried too.
    for (std::size_t &c : limits.capacity)
        c = std::size_t(input.byte() % 40);
    limits.event_capacity = std::size_t(input.byte() % 20);
    TrendStore store(limits);

    qint64 t = qint64(input.byte()) * 1000;
    // Starts at 0 and not at t: if the first operation falls at -5, the store must still report 0.
    qint64 latest = 0;
    const int ops = input.byte() * 4;
    for (int op = 0; op < ops; ++op) {
        const int kind = input.byte();
        // Times mostly forward, sometimes back.
        t += (input.byte() % 50) - 5;
        switch (kind % 5) {
        case 0:
        case 1:
            store.add(ALL_TREND_QUANTITIES[input.byte() % QUANTITY_COUNT], t, value_from(input));
            break;
        case 2:
            // Fills the lowest and the highest byte of the status word; the 16 bits between stay
            // zero.
            store.add_status(t, qint32(quint32(input.byte()) | quint32(input.byte()) << 24));
            break;
        case 3:
            store.mark_gap(t);
            break;
        default: {
            // Bit 2 is tested before bit 1, and bit 0 gives the state: 6 calls mark_answering with
            // false, 3 calls mark_cycle with true.
            const int which = input.byte();
            if (which & 4)
                store.mark_answering(t, which & 1);
            else if (which & 2)
                store.mark_cycle(t, which & 1);
            else
                store.mark_link(t, which & 1);
            break;
        }
        }
        // Gaps, status words and marks move the newest time on just as readings do, and an earlier
        // t never lowers it.
        latest = std::max(latest, t);
        FUZZ_REQUIRE(store.latest_ms() == latest);
    }

    for (int i = 0; i < QUANTITY_COUNT; ++i) {
        const std::deque<TrendPoint> &points = store.points(ALL_TREND_QUANTITIES[i]);
        FUZZ_REQUIRE(points.size() <= limits.capacity[i]);
        for (std::size_t k = 0; k < points.size(); ++k) {
            FUZZ_REQUIRE(points[k].t_ms <= store.latest_ms());
            // Age counts from the newest time of the whole store, so a quantity without new
            // readings must still lose its old points when other operations move the time on.
            FUZZ_REQUIRE(store.latest_ms() - points[k].t_ms <= limits.max_age_ms);
            if (k > 0) {
                FUZZ_REQUIRE(points[k - 1].t_ms <= points[k].t_ms);
                FUZZ_REQUIRE(!(points[k - 1].is_gap() && points[k].is_gap()));
            }
        }
        // Breaks stand before readings that follow readings, in order.
        for (std::size_t k = store.next_break(ALL_TREND_QUANTITIES[i], 0); k < points.size();) {
            FUZZ_REQUIRE(k > 0 && !points[k].is_gap() && !points[k - 1].is_gap());
            // The search from k + 1 must move forward or this loop would not end; points.size() as
            // the result means there is no further break.
            const std::size_t next = store.next_break(ALL_TREND_QUANTITIES[i], k + 1);
            FUZZ_REQUIRE(next > k && next <= points.size());
            k = next;
        }
    }
    FUZZ_REQUIRE(store.events().size() <= limits.event_capacity);
    for (std::size_t k = 1; k < store.events().size(); ++k)
        FUZZ_REQUIRE(store.events()[k - 1].t_ms <= store.events()[k].t_ms);

    // Windows over the history.
    const qint64 from = store.latest_ms() - qint64{input.byte()} * 20;
    const qint64 to = from + qint64{input.byte()} * 20;
    const int buckets = 1 + input.byte() % 8;
    for (Quantity q : ALL_TREND_QUANTITIES) {
        const std::deque<TrendPoint> &points = store.points(q);
        std::size_t in_window = 0, entries = 0;
        // Infinities at the wrong ends let the first reading replace both. If there is none they
        // stay, and the comparisons of extremes are skipped by drawn == 0.
        double low = HUGE_VAL, high = -HUGE_VAL;
        // Gaps count as entries but not in in_window. With 2 buckets the bound is 8, so 7 readings
        // and 2 gaps make 9 entries and the curve may be thinned.
        for (const TrendPoint &p : points)
            entries += p.t_ms >= from && p.t_ms <= to;
        for (const TrendPoint &p : points)
            if (p.t_ms >= from && p.t_ms <= to && !p.is_gap()) {
                ++in_window;
                low = std::min(low, p.value);
                high = std::max(high, p.value);
            }
        std::size_t drawn = 0;
        double drawn_low = HUGE_VAL, drawn_high = -HUGE_VAL;
        for (const QVector<QPointF> &piece : trend_segments(store, q, from, to, buckets)) {
            FUZZ_REQUIRE(!piece.isEmpty());
            for (int k = 0; k < piece.size(); ++k) {
                FUZZ_REQUIRE(piece[k].x() >= double(from) && piece[k].x() <= double(to));
                FUZZ_REQUIRE(!std::isnan(piece[k].y()));
                if (k > 0)
                    FUZZ_REQUIRE(piece[k - 1].x() <= piece[k].x());
                drawn_low = std::min(drawn_low, piece[k].y());
                drawn_high = std::max(drawn_high, piece[k].y());
            }
            drawn += std::size_t(piece.size());
        }
        FUZZ_REQUIRE(drawn <= in_window);
        // Small windows are drawn whole; large ones keep at most four points a slice.
        if (entries <= 4 * static_cast<std::size_t>(buckets))
            FUZZ_REQUIRE(drawn == in_window);
        FUZZ_REQUIRE(drawn == 0 || drawn_low == low);
        FUZZ_REQUIRE(drawn == 0 || drawn_high == high);
        FUZZ_REQUIRE((drawn == 0) == (in_window == 0));
    }

    // The export: a header, then rows in time order inside the window.
    const QStringList lines = trend_window_csv(store, from, to, fixed_time).split(QLatin1Char('\n'));
    // The text ends in a newline, so the split leaves an empty last element; an export without
    // rows has exactly the header and that.
    FUZZ_REQUIRE(lines.size() >= 2 && lines.last().isEmpty());
    qint64 previous = std::numeric_limits<qint64>::min();
    for (int k = 1; k + 1 < lines.size(); ++k) {
        bool ok = false;
        const qint64 row_time = lines[k].section(QLatin1Char(','), 0, 0).toLongLong(&ok);
        // Rows may share a time, hence >= and not >.
        FUZZ_REQUIRE(ok && row_time >= from && row_time <= to && row_time >= previous);
        FUZZ_REQUIRE(lines[k].count(QLatin1Char(',')) >= 6);
        previous = row_time;
    }
    return 0;
}
