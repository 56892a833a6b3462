#include "hall/hall_snapshot.h"

#include "commands/reply.h"
#include "link/supply_client.h"
#include "link/supply_protocol.h"

namespace {

QString amperes(double value)
{
    return format_fixed(value, supply::SETPOINT_FIELD_DECIMALS) + QStringLiteral(" A");
}

// Connects `client`; the reason it could not, else empty.
QString open(SupplyClient &client, const SnapshotTarget &supply)
{
    const Result link = client.connect_to(supply.address, supply.port, Transport::Auto);
    return link.ok() ? QString() : QStringLiteral("no link: %1").arg(link.reason);
}

SnapshotProgress progress_of(const HallSnapshotProgress &progress, const SnapshotTarget &supply)
{
    if (!progress)
        return {};
    return [progress, supply](const QString &text) { progress(supply, text); };
}

bool stopped(const SnapshotStop &stop)
{
    return stop && stop();
}

} // namespace

QList<SnapshotTarget> snapshot_targets(const QList<HallSupply> &supplies)
{
    QList<SnapshotTarget> targets;
    for (const HallSupply &s : supplies)
        targets << SnapshotTarget{s.name, s.address, s.port};
    return targets;
}

HallSnapshotWork capture_hall(const QList<SnapshotTarget> &supplies, const CaptureRules &rules,
    const HallSnapshotProgress &progress, const SnapshotStop &stop)
{
    HallSnapshotWork work;
    for (const SnapshotTarget &supply : supplies) {
        if (stopped(stop)) {
            work.ok = false;
            work.lines << QStringLiteral("stopped");
            break;
        }
        if (progress)
            progress(supply, QStringLiteral("reading"));
        SupplyClient client;
        const QString no_link = open(client, supply);
        if (!no_link.isEmpty()) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), no_link);
            continue;
        }
        const Capture capture = capture_supply(client, supply, rules, progress_of(progress, supply), stop);
        if (!capture.result.ok()) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), capture.result.reason);
            continue;
        }
        const SnapshotRow &row = capture.row;
        work.rows << row;
        if (row.moving)
            work.ok = false;
        work.lines << QStringLiteral("%1: %2, slew rate %3 A/s, %4 %5")
                          .arg(supply.label(),
                              row.output_on ? QStringLiteral("ON at %1%2")
                                                  .arg(amperes(*row.current_A),
                                                      row.moving ? QStringLiteral(" (moving)") : QString())
                                            : QStringLiteral("OFF"),
                              format_fixed(row.slew_rate_A_per_s, supply::SLEW_RATE_DECIMALS), row.model, row.firmware);
    }
    return work;
}

HallSnapshotWork compare_hall(const QList<SnapshotRow> &rows, const QList<SnapshotTarget> &supplies,
    const SnapshotTolerances &tolerances, const HallSnapshotProgress &progress, const SnapshotStop &stop)
{
    HallSnapshotWork work;
    for (const SnapshotTarget &supply : supplies) {
        if (stopped(stop)) {
            work.ok = false;
            work.lines << QStringLiteral("stopped");
            break;
        }
        const SnapshotRow *row = snapshot_row_of(rows, supply);
        if (!row) {
            work.ok = false;
            work.lines << QStringLiteral("%1: not in the snapshot").arg(supply.label());
            continue;
        }
        if (progress)
            progress(supply, QStringLiteral("reading"));
        SupplyClient client;
        const QString no_link = open(client, supply);
        if (!no_link.isEmpty()) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), no_link);
            continue;
        }
        const ValueResult<SupplyReading> now = read_supply(client);
        if (!now.ok()) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), now.reason);
            continue;
        }
        const QStringList found = snapshot_differences(*row, now.value, tolerances);
        if (found.isEmpty())
            work.lines << QStringLiteral("%1: as in the snapshot").arg(supply.label());
        for (const QString &difference : found) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), difference);
        }
    }
    return work;
}

HallSnapshotWork restore_hall(const RestorePlan &plan, const CurrentWaitRules &wait_rules,
    const HallSnapshotProgress &progress, const SnapshotStop &stop)
{
    HallSnapshotWork work;
    if (!plan.refusals.isEmpty()) {
        // Never run a refused plan, not even in part.
        work.ok = false;
        for (const QString &refusal : plan.refusals)
            work.lines << QStringLiteral("the restore is refused: %1").arg(refusal);
        return work;
    }
    for (const SupplyRestore &restore : plan.supplies) {
        if (stopped(stop)) {
            work.ok = false;
            work.lines << QStringLiteral("stopped");
            break;
        }
        const SnapshotTarget &supply = restore.supply;
        if (progress)
            progress(supply, QStringLiteral("connecting"));
        SupplyClient client;
        const QString no_link = open(client, supply);
        if (!no_link.isEmpty()) {
            work.ok = false;
            work.lines << QStringLiteral("%1: %2").arg(supply.label(), no_link);
            continue;
        }
        const RestoreOutcome done = restore_supply(client, restore, wait_rules, progress_of(progress, supply), stop);
        if (done.result.ok()) {
            work.lines << QStringLiteral("%1: restored").arg(supply.label());
            continue;
        }
        work.ok = false;
        work.lines << QStringLiteral("%1: not restored, %2 of %3 steps done: %4")
                          .arg(supply.label())
                          .arg(done.steps_done)
                          .arg(restore.steps.size())
                          .arg(done.result.reason);
    }
    for (const SnapshotTarget &supply : plan.untouched)
        work.lines << QStringLiteral("%1: not in the snapshot, left as it is").arg(supply.label());
    return work;
}

QString restore_plan_text(const RestorePlan &plan)
{
    return restore_plan_lines(plan).join(QLatin1Char('\n'));
}
