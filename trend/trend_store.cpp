#include "trend/trend_store.h"

#include <algorithm>
#include <limits>

#include "commands/status_bits.h"

namespace {
constexpr int FASTEST_TICK_MS = 10;
constexpr int CYCLE_TICKS = 9;
constexpr int CURRENT_READS_PER_CYCLE = 4;
constexpr int OTHER_READS_PER_CYCLE = 1;
// A status read per cycle; every read may flip every fault bit.
constexpr int FAULT_BITS = int(sizeof(FAULT_RANKING) / sizeof(FAULT_RANKING[0]));

int index_of(TrendQuantity quantity)
{
    return static_cast<int>(quantity);
}
}  // namespace

std::vector<TrendEvent> fault_transitions(qint32 before, qint32 after, qint64 t_ms)
{
    std::vector<TrendEvent> events;
    const quint32 changed = static_cast<quint32>(before) ^ static_cast<quint32>(after);
    for (const FaultRow &row : FAULT_RANKING)
        if (changed & row.bit)
            events.push_back({t_ms, row.bit, (static_cast<quint32>(after) & row.bit) != 0});
    return events;
}

TrendLimits TrendLimits::one_hour_at_fastest_poll()
{
    TrendLimits limits;
    const qint64 cycles = limits.max_age_ms / (qint64(FASTEST_TICK_MS) * CYCLE_TICKS);
    for (TrendQuantity quantity : ALL_TREND_QUANTITIES) {
        const int reads = quantity == TrendQuantity::Current ? CURRENT_READS_PER_CYCLE : OTHER_READS_PER_CYCLE;
        limits.capacity[index_of(quantity)] = static_cast<std::size_t>(cycles * reads);
    }
    // Events are rare; this holds a fault flapping at every status read for
    // a tenth of the hour.
    limits.event_capacity = static_cast<std::size_t>(cycles * FAULT_BITS / 10);
    return limits;
}

TrendStore::TrendStore(const TrendLimits &limits) : limits_(limits) {}

qint64 TrendStore::take_time(qint64 t_ms)
{
    latest_ms_ = std::max(latest_ms_, t_ms);
    return latest_ms_;
}

void TrendStore::drop_old()
{
    const qint64 oldest = latest_ms_ - limits_.max_age_ms;
    for (std::deque<TrendPoint> &series : series_)
        while (!series.empty() && series.front().t_ms < oldest)
            series.pop_front();
    while (!events_.empty() && events_.front().t_ms < oldest)
        events_.pop_front();
}

void TrendStore::add(TrendQuantity quantity, qint64 t_ms, double value)
{
    std::deque<TrendPoint> &series = series_[index_of(quantity)];
    const std::size_t capacity = limits_.capacity[index_of(quantity)];
    if (capacity == 0)
        return;
    series.push_back({take_time(t_ms), value});
    while (series.size() > capacity)
        series.pop_front();
    drop_old();
}

void TrendStore::add_status(qint64 t_ms, qint32 status)
{
    const qint64 t = take_time(t_ms);
    for (const TrendEvent &event : fault_transitions(last_status_, status, t))
        events_.push_back(event);
    last_status_ = status;
    while (events_.size() > limits_.event_capacity)
        events_.pop_front();
    drop_old();
}

void TrendStore::mark_gap(qint64 t_ms)
{
    const qint64 t = take_time(t_ms);
    for (int i = 0; i < TREND_QUANTITIES; ++i) {
        std::deque<TrendPoint> &series = series_[i];
        // A gap at the start or after a gap breaks nothing.
        if (series.empty() || series.back().is_gap() || limits_.capacity[i] == 0)
            continue;
        series.push_back({t, std::numeric_limits<double>::quiet_NaN()});
        while (series.size() > limits_.capacity[i])
            series.pop_front();
    }
    drop_old();
}

void TrendStore::clear()
{
    for (std::deque<TrendPoint> &series : series_)
        series.clear();
    events_.clear();
    latest_ms_ = 0;
    last_status_ = 0;
}

const std::deque<TrendPoint> &TrendStore::points(TrendQuantity quantity) const
{
    return series_[index_of(quantity)];
}

std::size_t TrendStore::first_at_or_after(TrendQuantity quantity, qint64 t_ms) const
{
    const std::deque<TrendPoint> &series = points(quantity);
    return static_cast<std::size_t>(
        std::lower_bound(series.begin(), series.end(), t_ms,
                         [](const TrendPoint &p, qint64 t) { return p.t_ms < t; })
        - series.begin());
}

std::vector<QVector<QPointF>> trend_segments(const TrendStore &store, TrendQuantity quantity,
                                             qint64 from_ms, qint64 to_ms, int buckets)
{
    std::vector<QVector<QPointF>> segments;
    const std::deque<TrendPoint> &series = store.points(quantity);
    std::size_t i = store.first_at_or_after(quantity, from_ms);
    const double span = std::max<double>(1.0, double(to_ms - from_ms));
    buckets = std::max(1, buckets);

    while (i < series.size() && series[i].t_ms <= to_ms) {
        // One stretch: up to the next gap or the end of the window.
        std::size_t end = i;
        while (end < series.size() && series[end].t_ms <= to_ms && !series[end].is_gap())
            ++end;
        if (end > i) {
            QVector<QPointF> out;
            const std::size_t count = end - i;
            if (count <= std::size_t(4) * std::size_t(buckets)) {
                out.reserve(int(count));
                for (std::size_t k = i; k < end; ++k)
                    out.append(QPointF(double(series[k].t_ms), series[k].value));
            } else {
                out.reserve(4 * buckets);
                std::size_t k = i;
                while (k < end) {
                    const int bucket = std::min(buckets - 1, int(double(series[k].t_ms - from_ms) / span * buckets));
                    std::size_t last = k, low = k, high = k;
                    std::size_t j = k + 1;
                    for (; j < end; ++j) {
                        const int b = std::min(buckets - 1, int(double(series[j].t_ms - from_ms) / span * buckets));
                        if (b != bucket)
                            break;
                        last = j;
                        if (series[j].value < series[low].value)
                            low = j;
                        if (series[j].value > series[high].value)
                            high = j;
                    }
                    // In time order, each point once.
                    std::size_t picks[4] = {k, std::min(low, high), std::max(low, high), last};
                    std::size_t previous = end;
                    for (std::size_t p : picks) {
                        if (p == previous)
                            continue;
                        out.append(QPointF(double(series[p].t_ms), series[p].value));
                        previous = p;
                    }
                    k = j;
                }
            }
            segments.push_back(out);
        }
        i = end;
        // Skip the gap points.
        while (i < series.size() && series[i].t_ms <= to_ms && series[i].is_gap())
            ++i;
    }
    return segments;
}
