#pragma once

#include <QString>
#include <QStringList>

#include "link/supply_link.h"

// The device's state and status text, from what its link knows. The names
// are the control system's: ON, OFF, FAULT, ALARM, MOVING, RUNNING, UNKNOWN, INIT.
enum class DeviceState {
    On, // output on, no fault
    Off, // output off, no fault
    Fault, // a fault bit of the status word is set
    Alarm, // only the DC bulk warning is set
    Moving, // a ramp is on its way to its target, or a cycling run goes on
    Running, // a parameter run is going on
    Unknown, // the link is down, or the status word could not be read
    Init, // the first connection, or the first status read of a link, has not ended yet
};

// Highest first: a link that is down, then a status that is unknown, then
// faults, a parameter run, a ramp, the warning, and the output.
DeviceState device_state(const LinkSnapshot &n);

// One sentence per line: the link, the output and faults, what is going on.
// `now_us` (wall clock) dates the next connection attempt.
QString device_status(const LinkSnapshot &n, const LinkSettings &s, qint64 now_us);

// The line of the cycling run: the one under way, else how the last one
// ended; empty before any.
QString cycle_status(const LinkSnapshot &n);

// The fault texts of the status word, highest first, the warning last.
QStringList fault_texts(const LinkSnapshot &n);

QString state_name(DeviceState state);

// The status word as StatusWord's format shows it: "0x" and two upper-case hex digits.
QString status_word_text(qint32 word);

// A wall-clock time in microseconds as local date and time, to the second.
QString local_time_text(qint64 us);
