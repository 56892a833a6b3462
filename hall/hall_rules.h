#pragma once

#include <array>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "commands/reply.h"

// The hall's rules without a widget or a thread: the alarm levels of the
// quantities, the alarm list the operator acknowledges, and the command line.

// A quantity's levels. Each one is off until the operator sets it.
struct QuantityLevels
{
    std::optional<double> alarm_low;
    std::optional<double> warn_low;
    std::optional<double> warn_high;
    std::optional<double> alarm_high;
};

using HallLevels = std::array<QuantityLevels, QUANTITY_COUNT>;

enum class Severity { None, Warning, Alarm };

// Where a value stands against its levels: an alarm below alarm_low or above
// alarm_high, else a warning below warn_low or above warn_high. A value on a
// level is inside it.
Severity level_severity(double value, const QuantityLevels &levels);

// Why these levels do not make sense, empty when they do: the levels that are
// set must rise from alarm_low over warn_low and warn_high to alarm_high.
QString levels_problem(const QuantityLevels &levels);

// A level as the operator types it: empty (off) or a number in the C locale.
// False for anything else.
bool parse_level(const QString &text, std::optional<double> *level);
QString level_text(const std::optional<double> &level);

// The quantity's name in the hall ("Current", ...), and the settings key of its levels.
QString quantity_name(Quantity quantity);
QString quantity_key(Quantity quantity);

// An alarm condition that holds now. `key` tells conditions of one supply apart.
struct AlarmCondition
{
    QString supply;
    QString key;
    QString what;
    QString value;
    Severity severity = Severity::Alarm;
};

struct AlarmEntry
{
    qint64 raised_ms = 0; // when the condition began
    QString supply;
    QString key;
    QString what;
    QString value; // the latest value while active, the last one once cleared
    Severity severity = Severity::Alarm;
    bool active = true;
    bool acknowledged = false;
};

// The alarm list: a condition enters when it begins and stays until it has
// both cleared and been acknowledged, in either order. An acknowledged alarm
// that is still active stays; one that begins again after it cleared, while
// not acknowledged, is the same entry, active again.
class AlarmList
{
public:
    // The conditions that hold now, all of them; returns how many entries are new.
    int update(const QList<AlarmCondition> &active, qint64 now_ms);
    void acknowledge(int index);
    void acknowledge_all();
    const QList<AlarmEntry> &entries() const { return entries_; }
    // Entries that are active and not acknowledged.
    int unacknowledged() const;

private:
    QList<AlarmEntry> entries_;
};

// The hall's command line.
namespace hall_command_line {

enum class Action { Run, Help, Version, Error };

struct Outcome
{
    Action action = Action::Run;
    QString text; // the help, the version or the error
    int exit_code = 0;
    QString hall_file; // empty: the last one the hall had
};

Outcome parse(const QStringList &arguments, const QString &version);
QString usage_text();

} // namespace hall_command_line
