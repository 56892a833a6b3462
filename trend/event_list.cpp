/*
 * Keeps a bounded queue of events and turns events into CSV text. New entries join at the back and
 * old ones leave at the front, so a walk through the queue gives the oldest first. The text of a
 * whole list is the header plus one row per entry, with the time format supplied by the caller as
 * a function.
 */
#include "trend/event_list.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include "trend/trend_csv.h"

void EventList::add(const EventEntry &entry)
{
    if (capacity_ == 0)
        return;
    entries_.push_back(entry);
    while (entries_.size() > capacity_)
        entries_.pop_front();
}

void EventList::drop_oldest()
{
    if (!entries_.empty())
        entries_.pop_front();
}

namespace {
// By kind, in the order of EventKind: the files' word and the page's text.
struct KindNames
{
    const char *word;
    const char *text;
};
// The value of the kind is the index, so a kind added to EventKind needs its row here at the same
// position.
constexpr KindNames KIND_NAMES[] = {
    {"link", QT_TRANSLATE_NOOP("EventPage", "Link")},
    {"fault", QT_TRANSLATE_NOOP("EventPage", "Fault")},
    {"operator", QT_TRANSLATE_NOOP("EventPage", "Operator")},
    {"cycle", QT_TRANSLATE_NOOP("EventPage", "Cycling")},
};
} // namespace

QString event_kind_word(EventKind kind)
{
    return QLatin1String(KIND_NAMES[int(kind)].word);
}

QString event_kind_text(EventKind kind)
{
    return QCoreApplication::translate("EventPage", KIND_NAMES[int(kind)].text);
}

QString event_csv_header()
{
    return QStringLiteral("time,kind,event");
}

QString event_csv_row(const EventEntry &entry, QString (*time_text)(qint64))
{
    // Just the text goes through csv_field. The time is written as time_text returns it, so that
    // result must hold no comma.
    return time_text(entry.t_ms) + QLatin1Char(',') + event_kind_word(entry.kind) + QLatin1Char(',')
        + csv_field(entry.text);
}

QString event_list_csv(const EventList &list, QString (*time_text)(qint64))
{
    QString out = event_csv_header() + QLatin1Char('\n');
    for (const EventEntry &entry : list.entries())
        out += event_csv_row(entry, time_text) + QLatin1Char('\n');
    return out;
}

QString event_log_path(const QString &log_path)
{
    const QFileInfo info(log_path);
    const QString suffix = info.suffix();
    // completeBaseName cuts the last extension only: "a.b.csv" gives "a.b-events.csv", while "run"
    // gives "run-events.csv".
    const QString name = suffix.isEmpty() ? QString(info.fileName() + QStringLiteral("-events.csv"))
                                          : QString(info.completeBaseName() + QStringLiteral("-events.") + suffix);
    // The folder as the log's path gives it, so that a relative log stays relative.
    const int slash = log_path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : log_path.left(slash + 1) + name;
}
