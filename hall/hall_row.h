#pragma once

#include <array>

#include <QList>
#include <QString>

#include "hall/hall_link.h"
#include "hall/hall_rules.h"

// The hall's table: its columns, and what one supply's row shows.
enum HallColumn {
    COL_NAME,
    COL_ADDRESS,
    COL_LINK,
    COL_NOT_ANSWERING,
    COL_OUTPUT,
    COL_CURRENT,
    COL_VOLTAGE,
    COL_DC_LINK,
    COL_TEMP_MOSFET,
    COL_TEMP_SHUNT,
    COL_FAULTS,
    COL_LAST_REPLY,
    HALL_COLUMN_COUNT,
};

QString column_title(int column);

struct HallCell
{
    QString text;
    bool stale = false; // a value not read on the present link: shown dimmed, on a neutral background
    Severity severity = Severity::None; // the cell's colour when it is not stale
    QString tip;
};

struct HallRowView
{
    std::array<HallCell, HALL_COLUMN_COUNT> cells;
    bool up = false; // link up and answering
    bool on = false;
    bool faulted = false; // a fault other than the DC bulk warning
    QList<AlarmCondition> conditions; // what holds now, for the alarm list
    bool in_alarm = false; // a condition of alarm severity holds
};

// Times are shown as local wall-clock time.
QString clock_text(qint64 ms_since_epoch);

// The row of one supply.
HallRowView row_view(const HallState &state, const HallLevels &levels);

// "not answering" as the hall counts it: the link is down after its first
// attempt, or the poll's queries go without answers.
bool not_answering(const HallState &state, qint64 *since_ms);
