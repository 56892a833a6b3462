#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include <QPointF>
#include <QVector>
#include <QtGlobal>

#include "commands/reply.h"

// The trend records the readbacks' quantities, one series each.
inline constexpr Quantity ALL_TREND_QUANTITIES[QUANTITY_COUNT] = {
    Quantity::Current,
    Quantity::Voltage,
    Quantity::DcLink,
    Quantity::TempMosfet,
    Quantity::TempShunt,
};

// One reading at the time its reply arrived (milliseconds since the epoch).
// A point whose value is NaN is a gap: the curve breaks there.
struct TrendPoint
{
    qint64 t_ms = 0;
    double value = 0.0;

    bool is_gap() const { return value != value; }
};

enum class TrendEventKind { Fault, LinkDown, LinkUp, CycleStart, CycleEnd, AnswerLost, AnswerBack };

// A fault bit of the status word that appeared or cleared, the link going
// down or coming up, a cycling run starting or ending, or the supply
// stopping and starting again to answer (bit 0).
struct TrendEvent
{
    qint64 t_ms = 0;
    quint32 bit = 0;
    bool appeared = false;
    TrendEventKind kind = TrendEventKind::Fault;
};

// The fault bits that differ between two status words, in the ranking order
// of the fault display, each as an event at `t_ms`.
std::vector<TrendEvent> fault_transitions(qint32 before, qint32 after, qint64 t_ms);

// How much history the store keeps.
struct TrendLimits
{
    // Longest time kept behind the newest entry.
    qint64 max_age_ms = qint64(3600) * 1000;
    // Most points kept per quantity, and most events kept.
    std::size_t capacity[QUANTITY_COUNT] = {};
    std::size_t event_capacity = 0;

    // One hour at the fastest poll: a tick every 10 ms, nine ticks a cycle in
    // which the current is read four times and every other quantity once.
    static TrendLimits one_hour_at_fastest_poll();
};

// The recorded history of the readbacks and the fault events. Times never go
// backwards: an entry older than the newest one is taken at the newest time.
// The oldest entries are dropped beyond the capacities and the maximum age.
//
// A curve is never drawn across a time without readings. It breaks at a link
// drop (a gap point), where the supply stopped answering, and where a reading
// comes more than READING_GAP_CYCLES poll cycles after the one before it. The
// poll reads the status once a cycle, so a cycle is measured as the time
// between two status words that follow each other; the shortest of the last
// CYCLE_HISTORY cycles counts, so that one long cycle (a silence, a memory
// run) does not stretch the rule. Until two status words have come on a link
// no cycle is known and only the drops and silences break the curves.
class TrendStore
{
public:
    static constexpr int READING_GAP_CYCLES = 3;
    static constexpr std::size_t CYCLE_HISTORY = 4;

    explicit TrendStore(const TrendLimits &limits = TrendLimits::one_hour_at_fastest_poll());

    void add(Quantity quantity, qint64 t_ms, double value);
    // A status word: its fault transitions against the previous word (0
    // before the first) become events, which it returns.
    std::vector<TrendEvent> add_status(qint64 t_ms, qint32 status);
    // The link went down: every curve breaks here (once, however often told).
    void mark_gap(qint64 t_ms);
    // The link went down or came up: the curves break and the change is an event.
    void mark_link(qint64 t_ms, bool up);
    // A cycling run started or ended: an event, the curves go on.
    void mark_cycle(qint64 t_ms, bool started);
    // The supply stopped answering, or answers again: an event; every curve
    // breaks before its next reading after a stop.
    void mark_answering(qint64 t_ms, bool answering);
    void clear();

    const std::deque<TrendPoint> &points(Quantity quantity) const;
    const std::deque<TrendEvent> &events() const { return events_; }
    // Time of the newest entry, or 0 when the store is empty.
    qint64 latest_ms() const { return latest_ms_; }
    const TrendLimits &limits() const { return limits_; }

    // Index of the first point at or after `t_ms`.
    std::size_t first_at_or_after(Quantity quantity, qint64 t_ms) const;
    // Index of the first point at or after `index` before which the curve
    // breaks without a gap point (see the class comment), or the number of
    // points when there is none.
    std::size_t next_break(Quantity quantity, std::size_t index) const;
    // The poll cycle the rule uses now, or 0 while none is known.
    qint64 poll_cycle_ms() const;

private:
    qint64 take_time(qint64 t_ms);
    void add_event(const TrendEvent &event);
    void drop_old();
    void pop_oldest(int index);

    // A break is held as the point's number counted since the store began
    // (dropped_ of a series plus its index), so that dropping old points
    // leaves it where it was.
    struct BreakRule
    {
        std::deque<quint64> breaks;
        quint64 dropped = 0;
        bool pending = false; // the supply stopped answering since the last reading
    };

    TrendLimits limits_;
    std::deque<TrendPoint> series_[QUANTITY_COUNT];
    std::deque<TrendEvent> events_;
    qint64 latest_ms_ = 0;
    qint32 last_status_ = 0;
    BreakRule rules_[QUANTITY_COUNT];
    qint64 last_status_ms_ = -1; // -1: no status word since the last link drop
    std::deque<qint64> cycles_ms_;
};

// The curve pieces of one quantity between two times, ready to draw: one
// vector per stretch without a gap or a break, x in milliseconds since the epoch. When
// the window holds more than 4 * `buckets` entries (gaps counted), each of
// `buckets` equal time slices of the window keeps only the first, lowest,
// highest and last point of each stretch in it, so that peaks survive.
std::vector<QVector<QPointF>> trend_segments(
    const TrendStore &store, Quantity quantity, qint64 from_ms, qint64 to_ms, int buckets);
