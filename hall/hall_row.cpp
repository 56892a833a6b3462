/*
 * Turns the state of one supply into the texts, colours and tips of its table row, and into the
 * list of conditions that AlarmList::update compares with its entries. row_view asks not_answering
 * first, then goes through the status word and the readbacks. Old values stay visible but raise
 * nothing: only a value read on the present link can add a fault or level condition.
 */
#include "hall/hall_row.h"

#include <algorithm>

#include <QDateTime>

#include "commands/status_bits.h"

namespace {
// The order must follow HallColumn, whose values index this table. The degree signs are why
// column_title decodes it as UTF-8.
const char *const TITLES[HALL_COLUMN_COUNT] = {"Name", "Address", "Link", "Not answering", "Output", "Current (A)",
    "Voltage (V)", "DC link (V)", "Temp MOSFET (°C)", "Temp shunt (°C)", "Faults", "Last reply"};

QString transport_text(Transport t)
{
    switch (t) {
    case Transport::Tcp:
        return QStringLiteral("TCP");
    case Transport::Udp:
        return QStringLiteral("UDP");
    case Transport::Auto:
        break;
    }
    return QStringLiteral("?");
}

// Null for a bit that the ranking does not hold; row_view then falls back on the fault's own
// label.
const FaultRow *fault_row(quint32 bit)
{
    for (const FaultRow &row : FAULT_RANKING)
        if (row.bit == bit)
            return &row;
    return nullptr;
}

// Whatever is not Alarm reads as warning, so the caller has to rule out None first, as row_view
// does.
QString severity_word(Severity s)
{
    return s == Severity::Alarm ? QStringLiteral("alarm") : QStringLiteral("warning");
}
} // namespace

QString column_title(int column)
{
    return column >= 0 && column < HALL_COLUMN_COUNT ? QString::fromUtf8(TITLES[column]) : QString();
}

QString clock_text(qint64 ms_since_epoch)
{
    // Zero and the -1 that stands for "never" both give an empty text instead of a time in 1970.
    if (ms_since_epoch <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms_since_epoch).toString(QStringLiteral("HH:mm:ss"));
}

bool not_answering(const HallState &s, qint64 *since_ms)
{
    *since_ms = -1;
    // While a lookup is still pending the supply is not counted as silent. Once one has failed it
    // is, with *since_ms left at -1 because no time is known.
    if (!s.started) {
        if (s.lookup_problem.isEmpty())
            return false;
        return true;
    }
    const LinkSnapshot &n = s.link;
    // An attempt in progress on a link that is down wins over missing answers, so the row shows
    // "connecting" without an alarm.
    if (!n.link_up && n.connecting)
        return false;
    if (n.link_up && s.answering)
        return false;
    qint64 since = -1;
    if (!s.answering)
        since = s.silent_since_ms;
    // The earlier of the two times is kept: silent since 5000 ms and down since 9000000 us gives
    // 5000, down since 3000000 us gives 3000. A down time of 0 never replaces a known silence.
    if (!n.link_up) {
        const qint64 down_ms = n.down_since_us / 1000;
        if (since < 0 || (down_ms > 0 && down_ms < since))
            since = down_ms;
    }
    *since_ms = since;
    return true;
}

HallRowView row_view(const HallState &s, const HallLevels &levels)
{
    HallRowView v;
    const LinkSnapshot &n = s.link;
    auto &c = v.cells;
    c[COL_NAME].text = s.supply.name;
    c[COL_ADDRESS].text = s.supply.address + QLatin1Char(':') + QString::number(s.supply.port);
    // The tip appears for host names, where the numeric address tells something new.
    if (!s.resolved.isEmpty() && s.resolved != s.supply.address)
        c[COL_ADDRESS].tip = s.resolved;

    // Link.
    if (!s.started) {
        c[COL_LINK].text
            = s.lookup_problem.isEmpty() ? QStringLiteral("looking up") : QStringLiteral("down: ") + s.lookup_problem;
    } else if (n.link_up) {
        c[COL_LINK].text = QStringLiteral("up, ") + transport_text(n.transport);
    } else if (n.connecting) {
        c[COL_LINK].text = QStringLiteral("connecting");
    } else {
        c[COL_LINK].text = QStringLiteral("down");
        c[COL_LINK].tip = n.down_reason;
        if (!n.attempt_reason.isEmpty() && n.attempt_reason != n.down_reason)
            c[COL_LINK].tip += QStringLiteral("\nlast attempt: ") + n.attempt_reason;
    }

    qint64 since = -1;
    const bool silent = not_answering(s, &since);
    v.up = s.started && n.link_up && !silent;
    if (silent) {
        c[COL_NOT_ANSWERING].text = since > 0 ? QStringLiteral("since ") + clock_text(since) : QStringLiteral("yes");
        c[COL_NOT_ANSWERING].severity = Severity::Alarm;
        // The key stays the same while the time in the value may change, so AlarmList keeps one
        // entry for the whole silence.
        v.conditions.append({s.supply.name, QStringLiteral("not_answering"), QStringLiteral("Not answering"),
            since > 0 ? QStringLiteral("since ") + clock_text(since) : QString(), Severity::Alarm});
        if (!n.down_reason.isEmpty())
            c[COL_NOT_ANSWERING].tip = n.down_reason;
    }

    // A value read on the present link, from a reply that parsed, is fresh;
    // any other is shown as it was last read, dimmed.
    const auto stale_tip = [](qint64 at_us) {
        return at_us > 0 ? QStringLiteral("last read ") + clock_text(at_us / 1000) : QStringLiteral("not read yet");
    };

    // Output and faults, from the status word.
    const bool status_fresh = s.started && n.link_up && n.status_valid;
    const bool status_ever = (s.ever_read & FIELD_STATUS) != 0;
    // Until a first status reply the cell stays empty, so a state that was never read does not
    // pass for ON or OFF.
    c[COL_OUTPUT].text
        = status_ever || status_fresh ? (n.output_on ? QStringLiteral("ON") : QStringLiteral("OFF")) : QString();
    c[COL_OUTPUT].stale = !status_fresh;
    if (!status_fresh)
        c[COL_OUTPUT].tip = stale_tip(n.status_at_us);
    QStringList names;
    QStringList messages;
    Severity fault_severity = Severity::None;
    for (const SupplyFault &f : n.faults) {
        const FaultRow *row = fault_row(f.bit);
        names << (row ? QLatin1String(row->mark_name) : f.label);
        messages << f.message;
        const Severity sev = f.warning ? Severity::Warning : Severity::Alarm;
        // Keeps the worst fault, which holds only as long as the values of Severity rise from None
        // through Warning to Alarm.
        fault_severity = std::max(fault_severity, sev);
        // Faults from an old status word are still named in the cell but add no condition, so
        // their alarm entries become inactive. Bit 4 gives the key "fault_04".
        if (status_fresh)
            v.conditions.append(
                {s.supply.name, QStringLiteral("fault_%1").arg(f.bit, 2, 16, QLatin1Char('0')), f.message,
                    QStringLiteral("0x%1").arg(static_cast<quint32>(n.status_word), 2, 16, QLatin1Char('0')), sev});
        if (!f.warning && status_fresh)
            v.faulted = true;
    }
    c[COL_FAULTS].text = names.join(QStringLiteral(", "));
    c[COL_FAULTS].severity = status_fresh ? fault_severity : Severity::None;
    c[COL_FAULTS].stale = !status_fresh;
    c[COL_FAULTS].tip = status_fresh ? messages.join(QLatin1Char('\n')) : stale_tip(n.status_at_us);
    v.on = status_fresh && n.output_on;

    // The readbacks.
    struct Column
    {
        int column;
        Quantity quantity;
        const Reading *reading;
        int decimals;
        LinkField field;
    };
    const Column columns[] = {
        {COL_CURRENT, Quantity::Current, &n.current, 3, FIELD_CURRENT},
        {COL_VOLTAGE, Quantity::Voltage, &n.voltage, 3, FIELD_VOLTAGE},
        {COL_DC_LINK, Quantity::DcLink, &n.dc_link, 1, FIELD_DC_LINK},
        {COL_TEMP_MOSFET, Quantity::TempMosfet, &n.temp_mosfet, 1, FIELD_TEMP_MOSFET},
        {COL_TEMP_SHUNT, Quantity::TempShunt, &n.temp_shunt, 1, FIELD_TEMP_SHUNT},
    };
    for (const Column &col : columns) {
        HallCell &cell = c[col.column];
        const Reading &r = *col.reading;
        const bool fresh = s.started && n.link_up && r.valid;
        const bool ever = (s.ever_read & col.field) != 0;
        // Rounding is for display alone; the levels below are compared with the unrounded reading.
        // With a high level of 60, a reading of 60.04 shows as 60.0 and still counts as above.
        const double shown = col.decimals == 1 ? round_tenths(r.value) : r.value;
        cell.text = ever || fresh ? format_fixed(shown, col.decimals) : QString();
        cell.stale = !fresh;
        // An old reading is not held against the levels, so it neither colours the cell nor raises
        // a condition.
        if (!fresh) {
            cell.tip = stale_tip(r.at_us);
            continue;
        }
        const QuantityLevels &l = levels.at(static_cast<size_t>(col.quantity));
        const Severity sev = level_severity(r.value, l);
        cell.severity = sev;
        if (sev == Severity::None)
            continue;
        // Since some level is crossed here, a value that is below no low level must be above a
        // high one. With alarm low 10 and warning low 20, a voltage of 15 gives
        // "voltage_low_warning".
        const bool low = (l.alarm_low && r.value < *l.alarm_low) || (l.warn_low && r.value < *l.warn_low);
        // The severity is part of the key, so a warning that grows into an alarm becomes a new
        // entry to acknowledge, while the warning's entry goes inactive.
        const QString key = quantity_key(col.quantity) + (low ? QStringLiteral("_low_") : QStringLiteral("_high_"))
            + severity_word(sev);
        const QString what = QStringLiteral("%1 %2 its %3 level")
                                 .arg(quantity_name(col.quantity),
                                     low ? QStringLiteral("below") : QStringLiteral("above"), severity_word(sev));
        v.conditions.append({s.supply.name, key, what, cell.text, sev});
    }
    // Filled even when the link is down, since it tells when the supply was last heard.
    c[COL_LAST_REPLY].text = clock_text(s.last_answer_ms);
    for (const AlarmCondition &cond : v.conditions)
        v.in_alarm = v.in_alarm || cond.severity == Severity::Alarm;
    return v;
}
