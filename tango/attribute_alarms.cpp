/*
 * Judges a numeric reading against its configured levels, folds the outcome into the device state
 * and words it for people. attribute_alarm() yields at most one alarm per value; a list of them
 * turns ON into ALARM, and alarm_line() makes a sentence of one.
 */
#include "tango/attribute_alarms.h"

#include <QCoreApplication>

#include "commands/translation.h"

namespace {
const Translation tr{"OrvexSupply"};

QString with_unit(double value, const QString &unit)
{
    const QString number = QString::number(value, 'g', 10);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}
} // namespace

std::optional<AttributeAlarm> attribute_alarm(
    const QString &attribute, const QString &unit, double value, const AlarmLevels &levels)
{
    AttributeAlarm a;
    a.attribute = attribute;
    a.unit = unit;
    a.value = value;
    // The order decides: alarm levels stand before warning levels, so the first hit is the more
    // severe one. With max_warning 15 and max_alarm 20, a value of 21 stops at max_alarm, while 17
    // falls through to max_warning.
    const struct
    {
        const std::optional<double> &limit;
        const char *name;
        bool below;
        AlarmLevel level;
    } checks[] = {
        {levels.min_alarm, "min_alarm", true, AlarmLevel::Alarm},
        {levels.max_alarm, "max_alarm", false, AlarmLevel::Alarm},
        {levels.min_warning, "min_warning", true, AlarmLevel::Warning},
        {levels.max_warning, "max_warning", false, AlarmLevel::Warning},
    };
    for (const auto &c : checks) {
        if (!c.limit)
            continue;
        if (c.below ? value <= *c.limit : value >= *c.limit) {
            a.level = c.level;
            a.limit_name = c.name;
            a.limit = *c.limit;
            a.below = c.below;
            return a;
        }
    }
    return std::nullopt;
}

DeviceState with_attribute_alarms(DeviceState state, const QList<AttributeAlarm> &alarms)
{
    return state == DeviceState::On && !alarms.isEmpty() ? DeviceState::Alarm : state;
}

QString alarm_line(const AttributeAlarm &a)
{
    const QString where = a.below ? tr("at or below") : tr("at or above");
    const QString text = a.level == AlarmLevel::Alarm ? tr("%1 is in alarm: %2, %3 its %4 %5.")
                                                      : tr("%1 is in warning: %2, %3 its %4 %5.");
    // All five texts go in by one arg() call, so a percent sign in a unit is not taken for a place
    // marker.
    return text.arg(
        a.attribute, with_unit(a.value, a.unit), where, QLatin1String(a.limit_name), with_unit(a.limit, a.unit));
}
