#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "tango/device_state.h"

// The alarm and warning levels a client configured on a numeric attribute.
struct AlarmLevels
{
    std::optional<double> min_alarm;
    std::optional<double> max_alarm;
    std::optional<double> min_warning;
    std::optional<double> max_warning;
};

enum class AlarmLevel { None, Warning, Alarm };

// One attribute beyond one of its levels.
struct AttributeAlarm
{
    QString attribute;
    QString unit;
    double value = 0.0;
    AlarmLevel level = AlarmLevel::None;
    const char *limit_name = ""; // min_alarm, max_alarm, min_warning or max_warning
    double limit = 0.0;
    bool below = false; // at or below a min_ level, else at or above a max_ level
};

// How a valid value stands against the levels, as the control system judges
// a read: in alarm at or beyond an alarm level, else in warning at or beyond a
// warning level. Empty when it is within all of them.
std::optional<AttributeAlarm> attribute_alarm(
    const QString &attribute, const QString &unit, double value, const AlarmLevels &levels);

// The device's state with the attributes' alarms taken in: ON with an
// attribute in alarm or warning becomes ALARM, as the control system's own
// state does. Every other state stays: OFF too, as the output is what OFF
// says, and the device's own ALARM (the DC bulk warning) is never put back to ON.
DeviceState with_attribute_alarms(DeviceState state, const QList<AttributeAlarm> &alarms);

// The Status line of one: "MosfetTemperature is in alarm: 21 degC, at or above its max_alarm 20 degC."
QString alarm_line(const AttributeAlarm &alarm);
