/*
 * Keeps a bounded, time-ordered history of readings and events, and cuts it into curve pieces for
 * drawing. New entries get their time from take_time(), are appended, and then push old ones out
 * by capacity and through drop_old(). Breaks take two forms: a NaN point in the series for a link
 * change, and a point number in rules_ for silences and late readings. add_status() also measures
 * the poll cycle on which add() bases its lateness test. trend_segments() reads both forms back.
 */
#include "trend/trend_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/status_bits.h"

namespace {
constexpr int FASTEST_TICK_MS = 10;
constexpr int CYCLE_TICKS = 9;
constexpr int CURRENT_READS_PER_CYCLE = 4;
constexpr int OTHER_READS_PER_CYCLE = 1;
// A status read per cycle; every read may flip every fault bit.
constexpr int FAULT_BITS = int(sizeof(FAULT_RANKING) / sizeof(FAULT_RANKING[0]));

int index_of(Quantity quantity)
{
    return static_cast<int>(quantity);
}
} // namespace

std::vector<TrendEvent> fault_transitions(qint32 before, qint32 after, qint64 t_ms)
{
    std::vector<TrendEvent> events;
    // XOR leaves the bits that differ: 0x1 followed by 0x3 leaves 0x2, which counts as appeared
    // because the new word has it set. A bit without a row in FAULT_RANKING gives no event.
    const quint32 changed = static_cast<quint32>(before) ^ static_cast<quint32>(after);
    for (const FaultRow &row : FAULT_RANKING)
        if (changed & row.bit)
            events.push_back({t_ms, row.bit, (static_cast<quint32>(after) & row.bit) != 0});
    return events;
}

TrendLimits TrendLimits::one_hour_at_fastest_poll()
{
    TrendLimits limits;
    // 3600000 ms / (10 ms * 9 ticks) is 40000 cycles, so the current gets room for 160000 points
    // and the other quantities for 40000 each.
    const qint64 cycles = limits.max_age_ms / (qint64(FASTEST_TICK_MS) * CYCLE_TICKS);
    for (Quantity quantity : ALL_TREND_QUANTITIES) {
        const int reads = quantity == Quantity::Current ? CURRENT_READS_PER_CYCLE : OTHER_READS_PER_CYCLE;
        limits.capacity[index_of(quantity)] = static_cast<std::size_t>(cycles * reads);
    }
    // Events are rare; this holds a fault flapping at every status read for
    // a tenth of the hour.
    limits.event_capacity = static_cast<std::size_t>(cycles * FAULT_BITS / 10);
    return limits;
}

TrendStore::TrendStore(const TrendLimits &limits)
    : limits_(limits)
{
}

qint64 TrendStore::take_time(qint64 t_ms)
{
    // A clock that is set back cannot unsort the series: after 5000, an entry for 4800 is stored
    // at 5000. The binary search in first_at_or_after() depends on this order.
    latest_ms_ = std::max(latest_ms_, t_ms);
    return latest_ms_;
}

// The series must not be empty. Trimming has to go through here, since dropped must grow with the
// points removed for the numbers in breaks to keep meaning the same readings.
void TrendStore::pop_oldest(int index)
{
    series_[index].pop_front();
    BreakRule &rule = rules_[index];
    ++rule.dropped;
    // A break before what is now the first point breaks nothing.
    while (!rule.breaks.empty() && rule.breaks.front() <= rule.dropped)
        rule.breaks.pop_front();
}

void TrendStore::drop_old()
{
    // The comparisons below are strict, so an entry exactly max_age_ms old stays.
    const qint64 oldest = latest_ms_ - limits_.max_age_ms;
    for (int i = 0; i < QUANTITY_COUNT; ++i)
        while (!series_[i].empty() && series_[i].front().t_ms < oldest)
            pop_oldest(i);
    while (!events_.empty() && events_.front().t_ms < oldest)
        events_.pop_front();
}

void TrendStore::add(Quantity quantity, qint64 t_ms, double value)
{
    const int index = index_of(quantity);
    std::deque<TrendPoint> &series = series_[index];
    BreakRule &rule = rules_[index];
    const std::size_t capacity = limits_.capacity[index];
    const qint64 t = take_time(t_ms);
    if (capacity > 0) {
        const qint64 cycle = poll_cycle_ms();
        // With a 90 ms cycle, a reading 270 ms after the last one continues the curve and one 271
        // ms after it breaks it. The number stored is the one the new point is about to get, so
        // this must run before the push_back.
        if (!series.empty() && !series.back().is_gap()
            && (rule.pending || (cycle > 0 && t - series.back().t_ms > READING_GAP_CYCLES * cycle)))
            rule.breaks.push_back(rule.dropped + series.size());
        // Cleared even when no break was stored: at the start or after a gap the curve is already
        // broken here.
        rule.pending = false;
        series.push_back({t, value});
        while (series.size() > capacity)
            pop_oldest(index);
    }
    drop_old();
}

std::vector<TrendEvent> TrendStore::add_status(qint64 t_ms, qint32 status)
{
    const qint64 t = take_time(t_ms);
    // The first status word after a link change has no predecessor to measure from, so it adds no
    // cycle.
    if (last_status_ms_ >= 0) {
        cycles_ms_.push_back(t - last_status_ms_);
        if (cycles_ms_.size() > CYCLE_HISTORY)
            cycles_ms_.pop_front();
    }
    last_status_ms_ = t;
    std::vector<TrendEvent> transitions = fault_transitions(last_status_, status, t);
    for (const TrendEvent &event : transitions)
        add_event(event);
    // mark_gap() leaves this word alone, so after a reconnect only faults that differ from those
    // before the drop become events.
    last_status_ = status;
    drop_old();
    return transitions;
}

void TrendStore::add_event(const TrendEvent &event)
{
    events_.push_back(event);
    while (events_.size() > limits_.event_capacity)
        events_.pop_front();
}

void TrendStore::mark_link(qint64 t_ms, bool up)
{
    // Must come first: it moves latest_ms_ forward to the event's time, which the next line uses.
    mark_gap(t_ms);
    add_event({latest_ms_, 0, up, up ? TrendEventKind::LinkUp : TrendEventKind::LinkDown});
    drop_old();
}

void TrendStore::mark_cycle(qint64 t_ms, bool started)
{
    const qint64 t = take_time(t_ms);
    add_event({t, 0, started, started ? TrendEventKind::CycleStart : TrendEventKind::CycleEnd});
    drop_old();
}

void TrendStore::mark_answering(qint64 t_ms, bool answering)
{
    const qint64 t = take_time(t_ms);
    // No point is stored here. The flag stays set when answers return, so that the next reading of
    // each quantity still starts a new piece.
    if (!answering)
        for (BreakRule &rule : rules_)
            rule.pending = true;
    add_event({t, 0, answering, answering ? TrendEventKind::AnswerBack : TrendEventKind::AnswerLost});
    drop_old();
}

void TrendStore::mark_gap(qint64 t_ms)
{
    const qint64 t = take_time(t_ms);
    // The next link measures its own cycle.
    last_status_ms_ = -1;
    cycles_ms_.clear();
    for (int i = 0; i < QUANTITY_COUNT; ++i) {
        std::deque<TrendPoint> &series = series_[i];
        // The gap point already breaks the curve, so a silence before it needs no break of its
        // own.
        rules_[i].pending = false;
        // A gap at the start or after a gap breaks nothing.
        if (series.empty() || series.back().is_gap() || limits_.capacity[i] == 0)
            continue;
        series.push_back({t, std::numeric_limits<double>::quiet_NaN()});
        while (series.size() > limits_.capacity[i])
            pop_oldest(i);
    }
    drop_old();
}

void TrendStore::clear()
{
    for (std::deque<TrendPoint> &series : series_)
        series.clear();
    events_.clear();
    // Back to 0 so that later entries may carry earlier times than the erased ones; with
    // last_status_ at 0 too, faults still set are reported as appeared again.
    latest_ms_ = 0;
    last_status_ = 0;
    for (BreakRule &rule : rules_)
        rule = BreakRule();
    last_status_ms_ = -1;
    cycles_ms_.clear();
}

qint64 TrendStore::poll_cycle_ms() const
{
    // Cycles of 90, 95, 4000 and 92 ms give 90, so the one long silence does not loosen the test
    // in add().
    return cycles_ms_.empty() ? 0 : *std::min_element(cycles_ms_.begin(), cycles_ms_.end());
}

std::size_t TrendStore::next_break(Quantity quantity, std::size_t index) const
{
    const BreakRule &rule = rules_[index_of(quantity)];
    // Breaks are stored in rising order, which the search needs. With 100 points dropped, a break
    // numbered 107 is found from index 3 and returned as index 7.
    const auto at = std::lower_bound(rule.breaks.begin(), rule.breaks.end(), rule.dropped + index);
    return at == rule.breaks.end() ? points(quantity).size() : std::size_t(*at - rule.dropped);
}

const std::deque<TrendPoint> &TrendStore::points(Quantity quantity) const
{
    return series_[index_of(quantity)];
}

// Gives the series size when all points are earlier. Dropping old points shifts the indices, so a
// result holds only until the store next changes.
std::size_t TrendStore::first_at_or_after(Quantity quantity, qint64 t_ms) const
{
    const std::deque<TrendPoint> &series = points(quantity);
    return static_cast<std::size_t>(
        std::lower_bound(series.begin(), series.end(), t_ms, [](const TrendPoint &p, qint64 t) { return p.t_ms < t; })
        - series.begin());
}

std::vector<QVector<QPointF>> trend_segments(
    const TrendStore &store, Quantity quantity, qint64 from_ms, qint64 to_ms, int buckets)
{
    std::vector<QVector<QPointF>> segments;
    const std::deque<TrendPoint> &series = store.points(quantity);
    buckets = std::max(1, buckets);
    const std::size_t first = store.first_at_or_after(quantity, from_ms);
    // to_ms itself belongs to the window, hence the + 1; the largest qint64 is handled apart
    // because adding 1 would overflow.
    const std::size_t stop
        = to_ms == std::numeric_limits<qint64>::max() ? series.size() : store.first_at_or_after(quantity, to_ms + 1);
    if (first >= stop)
        return segments;
    // Few enough points are drawn as they are.
    const bool decimate = stop - first > std::size_t(4) * std::size_t(buckets);
    // Slices per millisecond. The lower bound of 1.0 avoids dividing by zero when from_ms equals
    // to_ms.
    const double scale = double(buckets) / std::max<double>(1.0, double(to_ms - from_ms));

    QVector<QPointF> piece;
    const auto finish_piece = [&segments, &piece]() {
        if (!piece.isEmpty())
            segments.push_back(std::move(piece));
        // A moved-from vector has no promised content, so the next piece starts from a fresh one.
        piece = QVector<QPointF>();
    };
    const auto add = [&piece](const TrendPoint &p) { piece.append(QPointF(double(p.t_ms), p.value)); };

    auto it = series.begin() + std::ptrdiff_t(first);
    const auto end = series.begin() + std::ptrdiff_t(stop);
    // Where the next break stands; a break at the window's first point breaks nothing.
    std::size_t next_break = store.next_break(quantity, first + 1);
    const auto at_break = [&](const std::deque<TrendPoint>::const_iterator &at) {
        return std::size_t(at - series.begin()) == next_break;
    };
    while (it != end) {
        if (at_break(it)) {
            finish_piece();
            next_break = store.next_break(quantity, next_break + 1);
        }
        if (it->is_gap()) {
            finish_piece();
            ++it;
            continue;
        }
        if (!decimate) {
            add(*it++);
            continue;
        }
        // One time slice: its first, lowest, highest and last point, in time order.
        const int bucket = std::min(buckets - 1, int(double(it->t_ms - from_ms) * scale));
        const double edge = bucket == buckets - 1 ? HUGE_VAL : double(bucket + 1) / scale;
        auto first_in = it, low = it, high = it, last = it;
        // Starts past first_in, so the outer loop moves on by at least one point. Stopping at a
        // gap or break keeps points of two pieces from being merged, so one slice can yield
        // several groups.
        for (++it; it != end && !it->is_gap() && !at_break(it) && double(it->t_ms - from_ms) < edge; ++it) {
            last = it;
            if (it->value < low->value)
                low = it;
            if (it->value > high->value)
                high = it;
        }
        const auto earlier = low < high ? low : high;
        const auto later = low < high ? high : low;
        // Comparing iterators keeps a point with several roles from being added twice: values 5,
        // 9, 2, 7 give all four points, while 2, 5, 9 give just 2 and 9.
        add(*first_in);
        if (earlier != first_in)
            add(*earlier);
        if (later != earlier && later != first_in)
            add(*later);
        if (last != later && last != first_in)
            add(*last);
    }
    // The last piece has no gap or break after it to close it.
    finish_piece();
    return segments;
}
