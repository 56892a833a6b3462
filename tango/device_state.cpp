/*
 * Turns a snapshot of the link into the device's state and its status text. device_state() tests
 * the conditions in order of rank and returns at the first match, whereas device_status() adds a
 * line for each condition that applies, so the text can show what the state hides. With the link
 * down the text ends early, before any line on output or faults. Nothing is stored between calls,
 * and the current time comes in as an argument.
 */
#include "tango/device_state.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>

#include "commands/translation.h"

namespace {
const Translation tr{"OrvexSupply"};

QString where(const LinkSettings &s)
{
    return s.address.trimmed() + QLatin1Char(':') + QString::number(s.port);
}

bool has_fault(const LinkSnapshot &n)
{
    // Warnings share the list with faults, so a list that is not empty does not by itself mean
    // FAULT.
    return std::any_of(n.faults.cbegin(), n.faults.cend(), [](const SupplyFault &f) { return !f.warning; });
}
} // namespace

DeviceState device_state(const LinkSnapshot &n)
{
    if (!n.link_up)
        return n.connecting ? DeviceState::Init : DeviceState::Unknown;
    // A status time before the link came up belongs to an earlier connection, so the first read is
    // still awaited. With the link up at 5000, a last status at 3000 gives INIT; an invalid one at
    // 6000 gives UNKNOWN.
    if (!n.status_valid)
        return n.status_at_us < n.up_since_us ? DeviceState::Init : DeviceState::Unknown;
    if (has_fault(n))
        return DeviceState::Fault;
    if (n.run != ParameterRun::None)
        return DeviceState::Running;
    if (n.moving || n.cycling)
        return DeviceState::Moving;
    // Faults have returned above, so whatever is left in the list is a warning.
    if (!n.faults.isEmpty())
        return DeviceState::Alarm;
    return n.output_on ? DeviceState::On : DeviceState::Off;
}

QString status_word_text(qint32 word)
{
    // Only the low eight bits are shown, padded to two digits: 10 becomes 0x0A. toUpper() applies
    // to the digits alone, which keeps the x in lower case.
    return QStringLiteral("0x") + QString::number(word & 0xFF, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

QStringList fault_texts(const LinkSnapshot &n)
{
    QStringList texts;
    for (const SupplyFault &f : n.faults)
        texts << f.message;
    return texts;
}

QString local_time_text(qint64 us)
{
    // Qt takes milliseconds, hence the division.
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString cycle_status(const LinkSnapshot &n)
{
    // A run under way hides the report of the previous one. The fraction runs from 0 to 1 for 0 to
    // 100 %, so 0.42 shows as 42 %.
    if (n.cycling)
        return tr("Cycling, %1 % done: %2.").arg(qRound(n.cycle_fraction * 100.0)).arg(n.cycle_step);
    if (!n.cycle_ended)
        return {};
    if (n.cycle_ending == cycle::Ending::Reached)
        return tr("The last cycling run, ended %1: %2.").arg(local_time_text(n.cycle_at_us), n.cycle_report);
    return tr("The last cycling run stopped early, %1: %2.").arg(local_time_text(n.cycle_at_us), n.cycle_report);
}

QString device_status(const LinkSnapshot &n, const LinkSettings &s, qint64 now_us)
{
    QStringList lines;
    if (!n.link_up) {
        if (n.connecting) {
            lines << tr("Connecting to the supply at %1 (%2).").arg(where(s), transport_name(s.transport));
        } else {
            lines << tr("The link to the supply at %1 is down since %2: %3.")
                         .arg(where(s), local_time_text(n.down_since_us), n.down_reason);
            // The attempt's reason is left out when it would only repeat the line above.
            if (!n.attempt_reason.isEmpty() && n.attempt_reason != n.down_reason)
                lines << tr("The last connection attempt failed: %1.").arg(n.attempt_reason);
            if (n.next_attempt_us > 0) {
                // Adding 999999 rounds up to whole seconds: 1200000 us left shows as 2 s, and 0
                // appears only once the time has come. An overdue attempt is held at 0 instead of
                // going negative.
                const qint64 left_s = std::max<qint64>(0, (n.next_attempt_us - now_us + 999999) / 1000000);
                lines << tr("Next connection attempt in %1 s (%2 failed so far).").arg(left_s).arg(n.failed_attempts);
            } else {
                lines << tr("Connecting again (%1 failed so far).").arg(n.failed_attempts);
            }
        }
        lines << cycle_status(n);
        // cycle_status() is empty before any run; removing empty entries keeps a blank line out of
        // the text.
        lines.removeAll(QString());
        return lines.join(QLatin1Char('\n'));
    }

    lines << tr("Connected to the supply at %1 over %2 since %3.")
                 .arg(where(s), transport_name(n.transport).toUpper(), local_time_text(n.up_since_us));
    if (!n.status_valid) {
        lines << (n.status_at_us < n.up_since_us ? tr("Reading the status word.")
                                                 : tr("The status word could not be read: no usable reply."));
    } else {
        const QString word = status_word_text(n.status_word);
        lines << (n.output_on ? tr("The output is on.") : tr("The output is off."));
        QStringList faults;
        QStringList warnings;
        // Splitting the list keeps its order within each half, which the "highest first" wording
        // relies on.
        for (const SupplyFault &f : n.faults)
            (f.warning ? warnings : faults) << f.message;
        if (!faults.isEmpty())
            lines << tr("Faults, highest first: %1 (status word %2).").arg(faults.join(QStringLiteral(", ")), word);
        if (!warnings.isEmpty())
            lines << tr("%1 (status word %2).").arg(warnings.join(QStringLiteral(", ")), word);
        // This tests the whole list, so a warning alone also suppresses the line.
        if (n.faults.isEmpty())
            lines << tr("No fault.");
    }
    if (n.run == ParameterRun::Reading)
        lines << tr("Reading the parameter memory: %1 of %2 cells done.").arg(n.run_done).arg(n.run_total);
    else if (n.run == ParameterRun::Writing)
        lines << tr("Writing the parameter memory: %1 of %2 cells done.").arg(n.run_done).arg(n.run_total);
    if (n.moving) {
        // The ramp line appears even without a valid readback, with "unknown" in place of a stale
        // number.
        const QString readback
            = n.current.valid ? QString::number(n.current.value, 'f', 4) + QStringLiteral(" A") : tr("unknown");
        lines << tr("Ramping to %1 A (readback %2).").arg(QString::number(n.target, 'f', 4), readback);
    }
    if (n.full_access)
        lines << tr("Full parameter access: the supply accepted the password.");
    lines << cycle_status(n);
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

QString state_name(DeviceState state)
{
    // Leaving out a default lets the compiler warn when a new state has no name here; the return
    // below serves values outside the enumeration.
    switch (state) {
    case DeviceState::On:
        return QStringLiteral("ON");
    case DeviceState::Off:
        return QStringLiteral("OFF");
    case DeviceState::Fault:
        return QStringLiteral("FAULT");
    case DeviceState::Alarm:
        return QStringLiteral("ALARM");
    case DeviceState::Moving:
        return QStringLiteral("MOVING");
    case DeviceState::Running:
        return QStringLiteral("RUNNING");
    case DeviceState::Unknown:
        return QStringLiteral("UNKNOWN");
    case DeviceState::Init:
        return QStringLiteral("INIT");
    }
    return {};
}
