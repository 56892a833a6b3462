/*
 * Turns readings, events and times into the text of CSV files. One path exports a time window of
 * the trend store, merging its series and events into rows by time; the other makes the continuous
 * log's header and single rows from the latest readings. Both take their readback columns from one
 * table and share the number, field and event texts. The time format is passed in as a function,
 * and the local one caches the zone's offset to stay cheap when called for every row.
 */
#include "trend/trend_csv.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include "commands/readback_table.h"
#include "commands/status_bits.h"
#include "commands/translation.h"

namespace {
// The readbacks' columns, in the order of their values in a row (that of
// the quantities).
QString readback_columns()
{
    QStringList columns;
    for (const ReadbackRow &row : READBACKS)
        columns << QLatin1String(row.log_column);
    return columns.join(QLatin1Char(','));
}

const QLatin1String COMMA(",");

// An empty field means no reading, which keeps it apart from a reading of 0.
QString number_or_empty(const std::optional<double> &value)
{
    return value ? csv_number(*value) : QString();
}

const char *fault_message(quint32 bit)
{
    for (const FaultRow &row : FAULT_RANKING)
        if (row.bit == bit)
            return row.message;
    return "";
}

const Translation translated{"Kestrane"};
} // namespace

// The offset is written by hand from its absolute value, with the sign put in front. 19800 s is
// 330 minutes and gives "+05:30"; -12600 s gives "-03:30".
QString iso_time_text(qint64 ms_since_epoch, int utc_offset_s)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms_since_epoch, Qt::OffsetFromUTC, utc_offset_s);
    const int offset_min = std::abs(utc_offset_s) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char(utc_offset_s < 0 ? '-' : '+')
        + QStringLiteral("%1:%2")
              .arg(offset_min / 60, 2, 10, QLatin1Char('0'))
              .arg(offset_min % 60, 2, 10, QLatin1Char('0'));
}

QString local_iso_time_text(qint64 ms_since_epoch)
{
    // Asking the system for the zone's offset is slow (it may read the zone
    // file each time); offsets change on quarter hours at the most.
    constexpr qint64 QUARTER_HOUR_MS = qint64(15) * 60 * 1000;
    struct Cached
    {
        // No real time falls in this quarter, so the first call always asks the system.
        qint64 quarter = std::numeric_limits<qint64>::min();
        int offset_s = 0;
    };
    // One cache per thread, so no lock is needed.
    thread_local Cached cached;
    // Rounds down for times before 1970 as well, where plain division would round towards zero: -1
    // ms falls in quarter -1, not in quarter 0 with the times just after the epoch.
    const qint64 quarter
        = ms_since_epoch >= 0 ? ms_since_epoch / QUARTER_HOUR_MS : -((-ms_since_epoch - 1) / QUARTER_HOUR_MS) - 1;
    if (quarter != cached.quarter) {
        cached.quarter = quarter;
        cached.offset_s = QDateTime::fromMSecsSinceEpoch(ms_since_epoch).offsetFromUtc();
    }
    return iso_time_text(ms_since_epoch, cached.offset_s);
}

QString csv_number(double value)
{
    // The fewest digits that read back as the same double, with a decimal point whatever the
    // locale, so a number never holds the field separator.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString csv_field(const QString &text)
{
    // Only a text that would break the row is quoted, with its inner quotes doubled: a"b,c becomes
    // "a""b,c".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString fault_event_text(const TrendEvent &event)
{
    switch (event.kind) {
    case TrendEventKind::LinkDown:
        return QCoreApplication::translate("Kestrane", "link down");
    case TrendEventKind::LinkUp:
        return QCoreApplication::translate("Kestrane", "link up");
    case TrendEventKind::CycleStart:
        return QCoreApplication::translate("Kestrane", "cycling started");
    case TrendEventKind::CycleEnd:
        return QCoreApplication::translate("Kestrane", "cycling ended");
    case TrendEventKind::AnswerLost:
        return QCoreApplication::translate("Kestrane", "supply stopped answering");
    case TrendEventKind::AnswerBack:
        return QCoreApplication::translate("Kestrane", "supply answering again");
    case TrendEventKind::Fault:
        break;
    }
    // Only faults get here. `appeared` tells the two directions apart, and the bit picks the
    // message from the ranking table.
    return event.appeared
        ? QCoreApplication::translate("Kestrane", "%1 appeared").arg(translated(fault_message(event.bit)))
        : QCoreApplication::translate("Kestrane", "%1 cleared").arg(translated(fault_message(event.bit)));
}

QString event_mark_short_text(const TrendEvent &event)
{
    if (event.kind == TrendEventKind::CycleStart)
        return QCoreApplication::translate("Kestrane", "cycle start");
    if (event.kind == TrendEventKind::CycleEnd)
        return QCoreApplication::translate("Kestrane", "cycle end");
    if (event.kind == TrendEventKind::AnswerLost)
        return QCoreApplication::translate("Kestrane", "no answer");
    if (event.kind == TrendEventKind::AnswerBack)
        return QCoreApplication::translate("Kestrane", "answers");
    // The link texts are short enough to serve as they are.
    if (event.kind != TrendEventKind::Fault)
        return fault_event_text(event);
    const char *name = "";
    for (const FaultRow &row : FAULT_RANKING)
        if (row.bit == event.bit)
            name = row.mark_name;
    return event.appeared ? QCoreApplication::translate("Kestrane", "%1 on").arg(QLatin1String(name))
                          : QCoreApplication::translate("Kestrane", "%1 off").arg(QLatin1String(name));
}

// Each series and the event list has its own read position. Every round finds the earliest time
// left, takes all entries of that time into one row and moves those positions on. Entries at
// `to_ms` itself are included.
QString trend_window_csv(const TrendStore &store, qint64 from_ms, qint64 to_ms, QString (*time_text)(qint64))
{
    QString out = QStringLiteral("time,") + readback_columns() + QStringLiteral(",event\n");

    // Merge the five series and the events by time.
    std::size_t next[QUANTITY_COUNT];
    for (Quantity q : ALL_TREND_QUANTITIES)
        next[int(q)] = store.first_at_or_after(q, from_ms);
    const std::deque<TrendEvent> &events = store.events();
    // The binary search relies on the events being in time order, as does the merge below.
    std::size_t next_event = static_cast<std::size_t>(std::lower_bound(events.begin(), events.end(), from_ms,
                                                          [](const TrendEvent &e, qint64 t) { return e.t_ms < t; })
        - events.begin());

    // The row being gathered. `used` tells a row with a time but no values yet from no row at all,
    // so that flush() writes nothing for the latter.
    struct Row
    {
        qint64 t = 0;
        std::optional<double> value[QUANTITY_COUNT];
        bool gap = false;
        bool link_down = false;
        QStringList events;
        bool used = false;
    } row;
    const auto flush = [&]() {
        if (!row.used)
            return;
        QStringList fields{time_text(row.t)};
        for (const std::optional<double> &value : row.value)
            fields << number_or_empty(value);
        QStringList notes = row.events;
        // A link drop breaks the curves and is an event: one note for both.
        if (row.gap && !row.link_down)
            notes.prepend(QCoreApplication::translate("Kestrane", "link down"));
        fields << csv_field(notes.join(QLatin1String("; ")));
        out += fields.join(COMMA) + QLatin1Char('\n');
        // Clears the values, notes and flags, so that nothing carries over into the next row.
        row = Row();
    };

    for (;;) {
        // The earliest entry left in the window.
        qint64 t = to_ms + 1;
        for (Quantity q : ALL_TREND_QUANTITIES) {
            const std::deque<TrendPoint> &series = store.points(q);
            if (next[int(q)] < series.size())
                t = std::min(t, series[next[int(q)]].t_ms);
        }
        if (next_event < events.size())
            t = std::min(t, events[next_event].t_ms);
        // `t` still lies past the window when no series or event has an entry left inside it,
        // which ends the merge.
        if (t > to_ms)
            break;
        // A row is written only when a later time turns up, since until then more entries may
        // belong to it.
        if (row.used && row.t != t)
            flush();
        row.t = t;
        row.used = true;
        for (Quantity q : ALL_TREND_QUANTITIES) {
            const std::deque<TrendPoint> &series = store.points(q);
            std::size_t &i = next[int(q)];
            while (i < series.size() && series[i].t_ms == t) {
                if (series[i].is_gap()) {
                    row.gap = true;
                } else {
                    // A second reading of one quantity at one instant takes a row of its own.
                    if (row.value[int(q)]) {
                        // With readings 5.0 and 5.1 at the same time, the row with 5.0 is written
                        // and 5.1 starts a new one. Quantities still to come, and the events of
                        // that time, join the new row.
                        flush();
                        row.t = t;
                        row.used = true;
                    }
                    row.value[int(q)] = series[i].value;
                }
                ++i;
            }
        }
        while (next_event < events.size() && events[next_event].t_ms == t) {
            const TrendEvent &event = events[next_event++];
            if (event.kind == TrendEventKind::LinkDown) {
                // A further link drop at the same instant adds no second note.
                if (row.link_down)
                    continue;
                // Before the other notes of the instant, where the gap's note stands.
                row.link_down = true;
                row.events.prepend(fault_event_text(event));
                continue;
            }
            row.events << fault_event_text(event);
        }
    }
    // The last row has no later time after it to push it out.
    flush();
    return out;
}

QString status_word_text(qint32 word)
{
    // Through unsigned, so that a word with the top bit set gives plain hex digits and no minus
    // sign: -1 becomes 0xFFFFFFFF, and 26 becomes 0x0000001A. The prefix is added after toUpper(),
    // so its x stays small.
    return QLatin1String("0x")
        + QString::number(static_cast<quint32>(word), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString log_header()
{
    // log_row() must fill these columns in the same order and number.
    return QStringLiteral("time,") + readback_columns() + QStringLiteral(",status,output,fault");
}

QString log_row(qint64 ms_since_epoch, const LatestReadings &latest, QString (*time_text)(qint64))
{
    QStringList fields{time_text(ms_since_epoch)};
    for (const std::optional<double> &value : latest.value)
        fields << number_or_empty(value);
    if (latest.status) {
        const auto word = static_cast<quint32>(*latest.status);
        fields << status_word_text(*latest.status);
        fields << QLatin1String(word & STATUS_OUTPUT_ON ? "ON" : "OFF");
        QStringList faults;
        // A word can hold several faults at once. They are listed in ranking order and share the
        // one fault field.
        for (const FaultRow &row : FAULT_RANKING)
            if (word & row.bit)
                faults << translated(row.message);
        fields << csv_field(faults.join(QLatin1String("; ")));
    } else {
        // Three empty fields for status, output and fault keep the row as long as the header while
        // no status word is known.
        fields << QString() << QString() << QString();
    }
    return fields.join(COMMA);
}
