#pragma once

#include <cstddef>
#include <deque>

#include <QString>
#include <QtGlobal>

// What happened, in the order it happened: the link, the faults the status
// word reported, what the operator sent to the supply and the cycling runs.
enum class EventKind { Link, Fault, Operator, Cycle };

struct EventEntry
{
    qint64 t_ms = 0; // milliseconds since the epoch
    EventKind kind = EventKind::Operator;
    QString text;
};

// The event list in memory: the newest entries up to a capacity, the oldest
// dropped beyond it, so that memory stays bounded however long the console runs.
class EventList
{
public:
    // As many as a fault flapping at every status read of the fastest poll
    // makes in a quarter of an hour.
    static constexpr std::size_t DEFAULT_CAPACITY = 10000;

    explicit EventList(std::size_t capacity = DEFAULT_CAPACITY)
        : capacity_(capacity)
    {
    }

    // Whether adding one more entry drops the oldest.
    bool full() const { return capacity_ == 0 || entries_.size() >= capacity_; }
    void add(const EventEntry &entry);
    void drop_oldest();

    const std::deque<EventEntry> &entries() const { return entries_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::deque<EventEntry> entries_;
};

// The kind as the event files write it: "link", "fault", "operator" or "cycle".
QString event_kind_word(EventKind kind);
// The kind as the event page shows it.
QString event_kind_text(EventKind kind);

// The event files: a header line, then one row per event (time, kind, text).
QString event_csv_header();
QString event_csv_row(const EventEntry &entry, QString (*time_text)(qint64));
// The whole list as one file, oldest first.
QString event_list_csv(const EventList &list, QString (*time_text)(qint64));

// The event file that goes with a log file: beside it, "-events" added to
// its name before the extension ("run.csv" gives "run-events.csv").
QString event_log_path(const QString &log_path);
