#include "app/kestrane.h"

#include <QStatusBar>

#include "commands/reply.h"
#include "memory/param_rows.h"
#include "trend/event_page.h"
#include "trend/trend_tab.h"

namespace {
// Most characters of a supply's reply that an event holds.
constexpr int REPLY_TEXT_CHARS = 120;

QString cell_list(const QList<int> &rows)
{
    QStringList list;
    for (int row : rows)
        list << QString::number(row);
    return list.join(QStringLiteral(", "));
}
} // namespace

void Kestrane::setup_trend_tab()
{
    trend_tab = new TrendTab(ui.tabWidget);
    ui.tabWidget->addTab(trend_tab, tr("Trend"));
    connect(trend_tab, &TrendTab::log_stopped, this,
        [this](const QString &message) { ui.statusbar->showMessage(message, TrendTab::LOG_STOPPED_MESSAGE_MS); });
    event_page = new EventPage(ui.tabWidget);
    ui.tabWidget->addTab(event_page, tr("Events"));
    connect(trend_tab, &TrendTab::event_recorded, event_page, &EventPage::add_event);
    trend_tab->set_current_limits(ui.current_spin->minimum(), ui.current_spin->maximum());
    // Nothing has been read yet.
    record_link(false);
}

// A readout of the Main page looks disabled (its disabled palette: the same
// text and background, the text dimmed) from start and from a link drop until
// a reply that parses is shown in it; an empty or unparsable reply leaves it so.
void Kestrane::record_reading(TrendQuantity quantity, const ParsedNumber &reading)
{
    QLabel *const readouts[TREND_QUANTITIES]
        = {ui.current_display_label, ui.voltage_display_label, ui.dc_link_label, ui.temp_label_M, ui.temp_label_S};
    readouts[int(quantity)]->setEnabled(reading.ok);
    if (reading.ok)
        trend_tab->add_reading(quantity, reading.value);
    if (quantity == TrendQuantity::Current)
        feed_cycle_current(reading);
}

void Kestrane::record_status(const StatusWord &word)
{
    ui.on_off_label->setEnabled(word.ok);
    ui.fault_label->setEnabled(word.ok);
    if (word.ok)
        trend_tab->add_status(word.value);
    feed_cycle_status(word);
}

void Kestrane::record_link(bool up)
{
    const QString transport = ui.conn_type_label->text();
    if (up) {
        trend_tab->link_up(transport);
        return;
    }
    trend_tab->link_down(transport);
    for (QLabel *readout : {ui.voltage_display_label, ui.current_display_label, ui.on_off_label, ui.dc_link_label,
             ui.temp_label_S, ui.temp_label_M, ui.fault_label})
        readout->setEnabled(false);
}

void Kestrane::record_action(const QString &action, const QString &outcome)
{
    trend_tab->record_event(EventKind::Operator, tr("%1: %2").arg(action, outcome));
}

QString Kestrane::reply_outcome(const QString &reply) const
{
    if (reply.isNull())
        return tr("no reply");
    QString text = trim_c_space(reply);
    // An event holds a line of the reply's start, and never a password: one
    // that reaches into the part kept counts too.
    const bool cut = text.size() > REPLY_TEXT_CHARS;
    if (sent_passwords.found_in(text.left(REPLY_TEXT_CHARS + sent_passwords.longest())))
        return tr("a reply that holds the password (not shown)");
    text.truncate(REPLY_TEXT_CHARS);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return cut ? tr("reply %1...").arg(text) : tr("reply %1").arg(text);
}

void Kestrane::record_mem_read(int row)
{
    const int rows = ui.tableWidget->rowCount();
    // Every run starts at the first row: one that had not reached the last was cut short.
    if (row == 0 && (mem_read_tally.done > 0 || !mem_read_tally.silent.isEmpty())) {
        record_action(tr("Memory read"),
            tr("stopped after %1 of %2 cells").arg(mem_read_tally.done + mem_read_tally.silent.size()).arg(rows));
        mem_read_tally = MemRunTally();
    }
    if (ui.tableWidget->item(row, PARAM_VALUE_COLUMN))
        ++mem_read_tally.done;
    else
        mem_read_tally.silent << row;
    if (row < rows - 1)
        return;
    QString outcome = tr("%1 of %2 cells read").arg(mem_read_tally.done).arg(rows);
    if (!mem_read_tally.silent.isEmpty())
        outcome += tr(", not read: %1").arg(cell_list(mem_read_tally.silent));
    record_action(tr("Memory read"), outcome);
    mem_read_tally = MemRunTally();
}

void Kestrane::record_mem_write(int row, CellWrite outcome)
{
    switch (outcome) {
    case CellWrite::Written:
        ++mem_write_tally.done;
        break;
    case CellWrite::Refused:
        mem_write_tally.refused << row;
        break;
    case CellWrite::NoReply:
        mem_write_tally.silent << row;
        break;
    case CellWrite::Skipped:
        break;
    }
}

void Kestrane::finish_mem_write_run()
{
    const MemRunTally tally = mem_write_tally;
    mem_write_tally = MemRunTally();
    // A run that sent nothing (a locked table, empty cells) did not reach the supply.
    if (tally.done == 0 && tally.refused.isEmpty() && tally.silent.isEmpty())
        return;
    QString outcome = tr("%n cell(s) written", nullptr, tally.done);
    if (!tally.refused.isEmpty())
        outcome += tr(", refused: %1").arg(cell_list(tally.refused));
    if (!tally.silent.isEmpty())
        outcome += tr(", no reply: %1").arg(cell_list(tally.silent));
    record_action(tr("Memory write"), outcome);
}
