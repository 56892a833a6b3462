#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "link/hall_file.h"
#include "link/snapshot.h"
#include "link/snapshot_run.h"

// The hall's snapshots of the operating point: the core's capture, comparison and restore over
// one SupplyClient a supply, connected for the work and let go after it. The calls block: the
// window runs them on a worker thread (the hall's own links keep polling meanwhile). A snapshot
// file saved here is the command line's and the other way round.

// The hall's supplies as a snapshot names them.
QList<SnapshotTarget> snapshot_targets(const QList<HallSupply> &supplies);

// A text as the work goes on, with the supply it is about.
using HallSnapshotProgress = std::function<void(const SnapshotTarget &supply, const QString &text)>;

struct HallSnapshotWork
{
    QList<SnapshotRow> rows; // save: the rows read
    QStringList lines; // one line per supply (or per difference) for the operator
    bool ok = true; // false: a supply failed, differs or was not read
};

// Reads every supply; a supply that cannot be read is a line and left out.
HallSnapshotWork capture_hall(const QList<SnapshotTarget> &supplies, const CaptureRules &rules,
    const HallSnapshotProgress &progress, const SnapshotStop &stop);
// Compares every supply with its row of `rows` (a supply the rows do not name is a difference).
HallSnapshotWork compare_hall(const QList<SnapshotRow> &rows, const QList<SnapshotTarget> &supplies,
    const SnapshotTolerances &tolerances, const HallSnapshotProgress &progress, const SnapshotStop &stop);
// Runs a plan without refusals, supply after supply; a supply that fails is a line, the rest go on.
HallSnapshotWork restore_hall(const RestorePlan &plan, const CurrentWaitRules &wait_rules,
    const HallSnapshotProgress &progress, const SnapshotStop &stop);

// The plan for people, as a dry run prints it: per supply its numbered steps, then the supplies
// left as they are.
QString restore_plan_text(const RestorePlan &plan);
