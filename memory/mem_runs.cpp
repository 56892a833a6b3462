/*
 * Sums up the outcomes of single cells so that a whole memory run gives one summary entry through
 * record_action(). The tallies are kept in the window between calls. A read run is closed by the
 * table's last row, or by the next run's row 0 if it was cut short; a write run is closed by
 * finish_mem_write_run().
 */
#include "app/kestrane.h"

#include <QStringList>

#include "memory/param_rows.h"

namespace {
QString cell_list(const QList<int> &rows)
{
    QStringList list;
    for (int row : rows)
        list << QString::number(row);
    return list.join(QStringLiteral(", "));
}
} // namespace

void Kestrane::record_mem_read(int row)
{
    const int rows = ui.tableWidget->rowCount();
    // Every run starts at the first row: one that had not reached the last was cut short.
    if (row == 0 && (mem_read_tally.done > 0 || !mem_read_tally.silent.isEmpty())) {
        // With 11 cells read and 1 silent out of 31, the entry says "stopped after 12 of 31
        // cells".
        record_action(tr("Memory read"),
            tr("stopped after %1 of %2 cells").arg(mem_read_tally.done + mem_read_tally.silent.size()).arg(rows));
        mem_read_tally = MemRunTally();
    }
    // read_mem_cell() sets an item on success and removes it on failure, so the item tells the
    // outcome. This must therefore run after the cell's read and before anything else touches the
    // item.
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
    // Nothing was sent for a skipped cell, so it leaves no trace in the tally.
    case CellWrite::Skipped:
        break;
    }
}

void Kestrane::finish_mem_write_run()
{
    // Copied and cleared first, so that the next run starts from zero on the early return as well.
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
