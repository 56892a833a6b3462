/*
 * Reads and writes snapshots, plans a restore from one and compares its rows with what supplies
 * read now. parse_snapshot passes each line's object to row_of, which checks every value, and the
 * first problem ends the parse without rows. restore_plan turns rows into ordered steps but sends
 * nothing; it gathers its refusals in the plan, and the caller must find that list empty before
 * running it. The text functions print the same steps and values, so a plan can be shown before it
 * is run.
 */
#include "link/snapshot.h"

#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include "commands/reply.h"
#include "link/current_wait.h"
#include "link/supply_protocol.h"

namespace {

// The keys a line may have. A key that snapshot_text writes must be here too, or row_of refuses
// the file it wrote.
const char *const KEYS[]
    = {"name", "address", "port", "time", "output", "current_A", "moving", "slew_rate_A_per_s", "model", "firmware"};

QString amperes(double value)
{
    // Uses the set-point field's decimals, so the texts show a current as finely as it can be set.
    return format_fixed(value, supply::SETPOINT_FIELD_DECIMALS) + QStringLiteral(" A");
}

QString rate_text(double value)
{
    return format_fixed(value, supply::SLEW_RATE_DECIMALS) + QStringLiteral(" A/s");
}

// The row of one line's object, or the reason it is none.
QString row_of(const QJsonObject &object, SnapshotRow *row)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bool known = false;
        for (const char *key : KEYS)
            known = known || it.key() == QLatin1String(key);
        if (!known)
            return QStringLiteral("unknown key \"%1\"").arg(it.key());
    }
    // Reads one text value and returns the problem, if there is one. An optional key may be
    // missing, which leaves `value` as it was, but when present it must be a string: null is
    // refused.
    const auto text = [&](const char *key, bool required, QString *value) -> QString {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() && !required)
            return {};
        if (!v.isString())
            return QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key));
        *value = v.toString();
        return {};
    };
    // Each step runs only while `problem` is empty, so the first fault is the one reported.
    QString problem = text("name", false, &row->supply.name);
    if (problem.isEmpty())
        problem = text("address", true, &row->supply.address);
    if (problem.isEmpty() && row->supply.address.trimmed().isEmpty())
        problem = QStringLiteral("\"address\" is empty");
    if (problem.isEmpty())
        problem = text("model", false, &row->model);
    if (problem.isEmpty())
        problem = text("firmware", false, &row->firmware);
    if (!problem.isEmpty())
        return problem;

    const QJsonValue port = object.value(QLatin1String("port"));
    // A value that is no number becomes -1 and fails the range. Comparing with floor refuses
    // fractions such as 10001.5 before the cast would cut them off.
    const double port_number = port.toDouble(-1);
    if (!port.isDouble() || port_number != std::floor(port_number) || port_number < 1 || port_number > 65535)
        return QStringLiteral("\"port\" must be a whole number from 1 to 65535");
    row->supply.port = static_cast<quint16>(port_number);

    QString time_text;
    problem = text("time", true, &time_text);
    if (!problem.isEmpty())
        return problem;
    row->time = QDateTime::fromString(time_text, Qt::ISODateWithMs);
    if (!row->time.isValid())
        return QStringLiteral("\"time\" is no ISO 8601 time: \"%1\"").arg(time_text);
    // A time with an offset is converted: "2027-01-03T03:40:00.120+01:00" becomes 02:40:00.120
    // UTC. One without an offset is taken as local time.
    row->time = row->time.toUTC();

    const QJsonValue output = object.value(QLatin1String("output"));
    // Compares whole JSON values, so a missing key, a boolean and "on" in small letters are all
    // refused.
    if (output != QJsonValue(QStringLiteral("ON")) && output != QJsonValue(QStringLiteral("OFF")))
        return QStringLiteral("\"output\" must be \"ON\" or \"OFF\"");
    row->output_on = output.toString() == QLatin1String("ON");

    const QJsonValue moving = object.value(QLatin1String("moving"));
    if (!moving.isUndefined() && !moving.isBool())
        return QStringLiteral("\"moving\" must be true or false");
    // A missing "moving" counts as false.
    row->moving = moving.toBool(false);

    const QJsonValue current = object.value(QLatin1String("current_A"));
    // Keeps the rule that current_A is set exactly when the output is on. An OFF row may leave the
    // key out or give null, but a number there contradicts the row and is refused.
    if (row->output_on) {
        if (!current.isDouble() || !std::isfinite(current.toDouble()))
            return QStringLiteral("a supply that is ON needs a number in \"current_A\"");
        row->current_A = current.toDouble();
    } else {
        if (!current.isUndefined() && !current.isNull())
            return QStringLiteral("a supply that is OFF has no \"current_A\" (null)");
        if (row->moving)
            return QStringLiteral("a supply that is OFF is not moving");
    }

    const QJsonValue rate = object.value(QLatin1String("slew_rate_A_per_s"));
    // Written as a negated "inside the range", so that a value that compares false with everything
    // is refused too.
    if (!rate.isDouble() || !(rate.toDouble() >= supply::SLEW_RATE_MIN && rate.toDouble() <= supply::SLEW_RATE_MAX))
        return QStringLiteral("\"slew_rate_A_per_s\" must be a number from %1 to %2")
            .arg(supply::SLEW_RATE_MIN)
            .arg(supply::SLEW_RATE_MAX);
    row->slew_rate_A_per_s = rate.toDouble();
    return {};
}

} // namespace

QString SnapshotTarget::label() const
{
    const QString place = QStringLiteral("%1:%2").arg(address).arg(port);
    return name.isEmpty() ? place : QStringLiteral("%1 (%2)").arg(name, place);
}

double setpoint_of_readback(double readback_A)
{
    // Rounds by way of the set-point's text and back, so the plan holds the number that this text
    // stands for, not the finer readback.
    return supply::setpoint_text(readback_A).toDouble();
}

QByteArray snapshot_text(const QList<SnapshotRow> &rows)
{
    QByteArray text;
    // An ON row must have its current_A set, because row_of does not take null for ON. For an OFF
    // row the current is written as null and "moving" as false whatever the row holds, which is
    // what row_of asks for.
    for (const SnapshotRow &row : rows) {
        QJsonObject object{
            {QStringLiteral("name"), row.supply.name},
            {QStringLiteral("address"), row.supply.address},
            {QStringLiteral("port"), row.supply.port},
            {QStringLiteral("time"), row.time.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("output"), row.output_on ? QStringLiteral("ON") : QStringLiteral("OFF")},
            {QStringLiteral("current_A"),
                row.output_on && row.current_A ? QJsonValue(*row.current_A) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("moving"), row.output_on && row.moving},
            {QStringLiteral("slew_rate_A_per_s"), row.slew_rate_A_per_s},
            {QStringLiteral("model"), row.model},
            {QStringLiteral("firmware"), row.firmware},
        };
        // The compact form has no line breaks, and breaks inside texts are escaped, so each object
        // stays on one line.
        text += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return text;
}

SnapshotFile parse_snapshot(const QByteArray &text)
{
    SnapshotFile file;
    const QList<QByteArray> lines = text.split('\n');
    QList<SnapshotRow> rows;
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also takes off the carriage return of a file with Windows line ends.
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const int number = i + 1;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QString problem;
        SnapshotRow row;
        // Kept in the row so that restore_plan can name the line in its refusals.
        row.line = number;
        if (error.error != QJsonParseError::NoError)
            problem = QStringLiteral("no JSON object: %1").arg(error.errorString());
        else if (!document.isObject())
            problem = QStringLiteral("no JSON object");
        else
            problem = row_of(document.object(), &row);
        if (problem.isEmpty()) {
            // Two rows clash when address and port are the same, whatever their names. Addresses
            // are compared as text: a host name and its numeric address count as two supplies.
            for (const SnapshotRow &other : qAsConst(rows))
                if (other.supply.same_supply(row.supply))
                    problem = QStringLiteral("%1 is on line %2 already")
                                  .arg(row.supply.label().isEmpty() ? row.supply.address : row.supply.label())
                                  .arg(other.line);
        }
        if (!problem.isEmpty()) {
            // `file.rows` is still empty here, so the rows read before the bad line are not passed
            // on.
            file.problem = QStringLiteral("line %1: %2").arg(number).arg(problem);
            return file;
        }
        rows << row;
    }
    if (rows.isEmpty()) {
        file.problem = QStringLiteral("no supply in the snapshot");
        return file;
    }
    file.rows = rows;
    return file;
}

SnapshotFile read_snapshot(const QString &path)
{
    SnapshotFile file;
    const QFileInfo info(path);
    QFile f(path);
    // Also false for a path that does not exist, so a missing file gets this text. The problems
    // set here do not name the path; a caller that shows them has to add it.
    if (!info.isFile()) {
        file.problem = QStringLiteral("not a regular file");
        return file;
    }
    if (info.size() > SNAPSHOT_FILE_MAX_BYTES) {
        file.problem = QStringLiteral("larger than %1 bytes").arg(SNAPSHOT_FILE_MAX_BYTES);
        return file;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        file.problem = f.errorString();
        return file;
    }
    return parse_snapshot(f.read(SNAPSHOT_FILE_MAX_BYTES + 1));
}

const SnapshotRow *snapshot_row_of(const QList<SnapshotRow> &rows, const SnapshotTarget &supply)
{
    // The result points into the caller's list and is good only while that list lives unchanged.
    for (const SnapshotRow &row : rows)
        if (row.supply.same_supply(supply))
            return &row;
    return nullptr;
}

// A refusal does not stop the loop: the row still gets its steps and the later rows are checked
// too, so one call reports every reason. An ON row at 1.5 A and 10 A/s gives slew rate 10, on at
// zero, ramp to 1.5; an OFF row gives slew rate, ramp to 0, wait, output off.
RestorePlan restore_plan(const QList<SnapshotRow> &rows, const QList<SnapshotTarget> &given, const RestoreRules &rules)
{
    RestorePlan plan;
    // Limits given the wrong way round shrink to the single value lowest_A: with -10 and -20 only
    // -10 A is allowed.
    const double highest = rules.highest_A < rules.lowest_A ? rules.lowest_A : rules.highest_A;
    for (const SnapshotRow &row : rows) {
        SupplyRestore restore;
        restore.supply = row.supply;
        bool known = false;
        for (const SnapshotTarget &target : given) {
            // The first match wins. Its name replaces the one in the snapshot, which is used only
            // when the caller gave none.
            if (!known && target.same_supply(row.supply)) {
                known = true;
                restore.supply = target;
                if (target.name.isEmpty())
                    restore.supply.name = row.supply.name;
            }
        }
        const QString where = QStringLiteral("line %1, %2").arg(row.line).arg(restore.supply.label());
        if (!known)
            plan.refusals << QStringLiteral("%1: not among the supplies given").arg(where);
        if (row.output_on && row.moving && !rules.accept_moving)
            plan.refusals << QStringLiteral("%1: its current was still moving when it was saved "
                                            "(--accept-moving restores its last readback)")
                                 .arg(where);
        restore.row = row;
        // Comes before the ramps, which run at this rate.
        restore.steps << RestoreStep{RestoreStepKind::SlewRate, row.slew_rate_A_per_s};
        if (row.output_on) {
            // The rounded value is the one checked against the limits and the one ramped to, so
            // the check covers what is actually asked for.
            const double target = setpoint_of_readback(row.current_A.value_or(0.0));
            if (!(target >= rules.lowest_A && target <= highest))
                plan.refusals << QStringLiteral("%1: %2 is outside the limits %3 to %4 A")
                                     .arg(where, amperes(target))
                                     .arg(rules.lowest_A)
                                     .arg(highest);
            restore.steps << RestoreStep{RestoreStepKind::SwitchOnAtZero, 0.0}
                          << RestoreStep{RestoreStepKind::Ramp, target};
            // Waiting is a choice here, but not in the OFF branch: there the output may be
            // switched off only once the current has reached 0 A.
            if (rules.wait)
                restore.steps << RestoreStep{RestoreStepKind::Wait, target};
        } else {
            restore.steps << RestoreStep{RestoreStepKind::Ramp, 0.0} << RestoreStep{RestoreStepKind::Wait, 0.0}
                          << RestoreStep{RestoreStepKind::OutputOff, 0.0};
        }
        plan.supplies << restore;
    }
    // Given supplies without a row get no steps. They are listed so that the reader of the plan
    // sees they were not forgotten.
    for (const SnapshotTarget &target : given)
        if (!snapshot_row_of(rows, target))
            plan.untouched << target;
    return plan;
}

QString restore_step_text(const RestoreStep &step)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a step kind is added. The value is not printed for SwitchOnAtZero and OutputOff.
    switch (step.kind) {
    case RestoreStepKind::SlewRate:
        return QStringLiteral("slew rate %1").arg(rate_text(step.value));
    case RestoreStepKind::SwitchOnAtZero:
        return QStringLiteral("if the output is off: set-point 0 A at once, output on");
    case RestoreStepKind::Ramp:
        return QStringLiteral("ramp to %1").arg(amperes(step.value));
    case RestoreStepKind::Wait:
        return QStringLiteral("wait until the current reads %1").arg(amperes(step.value));
    case RestoreStepKind::OutputOff:
        return QStringLiteral("output off");
    }
    return {};
}

QStringList snapshot_differences(const SnapshotRow &row, const SupplyReading &now, const SnapshotTolerances &tolerances)
{
    QStringList found;
    const auto on_off = [](bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); };
    if (row.output_on != now.output_on)
        found << QStringLiteral("output: snapshot %1, supply %2").arg(on_off(row.output_on), on_off(now.output_on));
    // With the outputs in different states only the output line is reported, since the current of
    // a supply that is off says nothing about the set-point. With both on, 1.5 A against 1.2 A is
    // a difference at the default tolerance of 0.01 A.
    if (row.output_on && now.output_on && row.current_A
        && !current_within(now.current_A, *row.current_A, tolerances.current_A))
        found << QStringLiteral("current: snapshot %1, supply %2").arg(amperes(*row.current_A), amperes(now.current_A));
    // Compared whether the output is on or off, because each row has a slew rate.
    if (!current_within(now.slew_rate_A_per_s, row.slew_rate_A_per_s, tolerances.slew_rate_A_per_s))
        found << QStringLiteral("slew rate: snapshot %1, supply %2")
                     .arg(rate_text(row.slew_rate_A_per_s), rate_text(now.slew_rate_A_per_s));
    // Model and firmware are optional in the file, so an empty one means "not recorded" and is not
    // held against the supply.
    if (!row.model.isEmpty() && row.model != now.model)
        found << QStringLiteral("model: snapshot \"%1\", supply \"%2\"").arg(row.model, now.model);
    if (!row.firmware.isEmpty() && row.firmware != now.firmware)
        found << QStringLiteral("firmware: snapshot \"%1\", supply \"%2\"").arg(row.firmware, now.firmware);
    return found;
}

QStringList restore_plan_lines(const RestorePlan &plan)
{
    // plan.refusals are not among these lines; the caller has to show them itself.
    QStringList lines;
    for (const SupplyRestore &supply : plan.supplies) {
        lines << QStringLiteral("%1:").arg(supply.supply.label());
        for (int i = 0; i < supply.steps.size(); ++i)
            lines << QStringLiteral("  %1. %2").arg(i + 1).arg(restore_step_text(supply.steps.at(i)));
    }
    for (const SnapshotTarget &supply : plan.untouched)
        lines << QStringLiteral("%1: not in the snapshot, left as it is").arg(supply.label());
    return lines;
}
