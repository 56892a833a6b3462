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

// The supply a run's item is about.
const SnapshotTarget &target_of(const SnapshotTarget &supply)
{
    return supply;
}

const SnapshotTarget &target_of(const SupplyRestore &restore)
{
    return restore.supply;
}

// A supply's failure: its line, and the run is not all done.
void fail(HallSnapshotWork &work, const SnapshotTarget &supply, const QString &reason)
{
    work.ok = false;
    work.lines << QStringLiteral("%1: %2").arg(supply.label(), reason);
}

// For a run that works on every item it is given.
const auto no_objection = [](const auto & /*item*/) { return QString(); };

// What every run does from one supply to the next, over `items` in their order: a stop ends the
// run with a line of its own; an item `objection` gives a reason against is that reason's line,
// and nothing is told or sent for it; else the operator is told `opening`, a client is connected
// for the item's supply (a supply without a link is a line) and `work_on` does the run's own part
// over it. A supply that fails leaves the others to go on; each client is let go after its supply.
template <typename Item, typename Objection, typename WorkOn>
void each_supply(const QList<Item> &items, const QString &opening, const HallSnapshotProgress &progress,
    const SnapshotStop &stop, HallSnapshotWork &work, Objection objection, WorkOn work_on)
{
    for (const Item &item : items) {
        if (stopped(stop)) {
            work.ok = false;
            work.lines << QStringLiteral("stopped");
            break;
        }
        const SnapshotTarget &supply = target_of(item);
        const QString against = objection(item);
        if (!against.isEmpty()) {
            fail(work, supply, against);
            continue;
        }
        if (progress)
            progress(supply, opening);
        SupplyClient client;
        const QString no_link = open(client, supply);
        if (!no_link.isEmpty()) {
            fail(work, supply, no_link);
            continue;
        }
        work_on(item, client);
    }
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
    each_supply(supplies, QStringLiteral("reading"), progress, stop, work, no_objection,
        [&](const SnapshotTarget &supply, SupplyClient &client) {
            const Capture capture = capture_supply(client, supply, rules, progress_of(progress, supply), stop);
            if (!capture.result.ok()) {
                fail(work, supply, capture.result.reason);
                return;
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
                                  format_fixed(row.slew_rate_A_per_s, supply::SLEW_RATE_DECIMALS), row.model,
                                  row.firmware);
        });
    return work;
}

HallSnapshotWork compare_hall(const QList<SnapshotRow> &rows, const QList<SnapshotTarget> &supplies,
    const SnapshotTolerances &tolerances, const HallSnapshotProgress &progress, const SnapshotStop &stop)
{
    HallSnapshotWork work;
    const auto unnamed = [&rows](const SnapshotTarget &supply) {
        return snapshot_row_of(rows, supply) ? QString() : QStringLiteral("not in the snapshot");
    };
    each_supply(supplies, QStringLiteral("reading"), progress, stop, work, unnamed,
        [&](const SnapshotTarget &supply, SupplyClient &client) {
            const ValueResult<SupplyReading> now = read_supply(client);
            if (!now.ok()) {
                fail(work, supply, now.reason);
                return;
            }
            const QStringList found = snapshot_differences(*snapshot_row_of(rows, supply), now.value, tolerances);
            if (found.isEmpty())
                work.lines << QStringLiteral("%1: as in the snapshot").arg(supply.label());
            for (const QString &difference : found)
                fail(work, supply, difference);
        });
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
    each_supply(plan.supplies, QStringLiteral("connecting"), progress, stop, work, no_objection,
        [&](const SupplyRestore &restore, SupplyClient &client) {
            const SnapshotTarget &supply = restore.supply;
            const RestoreOutcome done
                = restore_supply(client, restore, wait_rules, progress_of(progress, supply), stop);
            if (done.result.ok()) {
                work.lines << QStringLiteral("%1: restored").arg(supply.label());
                return;
            }
            fail(work, supply,
                QStringLiteral("not restored, %1 of %2 steps done: %3")
                    .arg(done.steps_done)
                    .arg(restore.steps.size())
                    .arg(done.result.reason));
        });
    for (const SnapshotTarget &supply : plan.untouched)
        work.lines << QStringLiteral("%1: not in the snapshot, left as it is").arg(supply.label());
    return work;
}

QString restore_plan_text(const RestorePlan &plan)
{
    return restore_plan_lines(plan).join(QLatin1Char('\n'));
}
