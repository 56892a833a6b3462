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

QString event_kind_word(EventKind kind)
{
    switch (kind) {
    case EventKind::Link:
        return QStringLiteral("link");
    case EventKind::Fault:
        return QStringLiteral("fault");
    case EventKind::Operator:
        break;
    }
    return QStringLiteral("operator");
}

QString event_kind_text(EventKind kind)
{
    switch (kind) {
    case EventKind::Link:
        return QCoreApplication::translate("EventPage", "Link");
    case EventKind::Fault:
        return QCoreApplication::translate("EventPage", "Fault");
    case EventKind::Operator:
        break;
    }
    return QCoreApplication::translate("EventPage", "Operator");
}

QString event_csv_header()
{
    return QStringLiteral("time,kind,event");
}

QString event_csv_row(const EventEntry &entry, QString (*time_text)(qint64))
{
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
    const QString name = suffix.isEmpty() ? QString(info.fileName() + QStringLiteral("-events.csv"))
                                          : QString(info.completeBaseName() + QStringLiteral("-events.") + suffix);
    // The folder as the log's path gives it, so that a relative log stays relative.
    const int slash = log_path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : log_path.left(slash + 1) + name;
}
