#pragma once

#include <functional>

#include <QString>

#include "link/current_wait.h"
#include "link/snapshot.h"
#include "link/supply_client.h"

// Taking and restoring a snapshot's rows over connected SupplyClients (see snapshot.h for the
// rows, the plan and the file). Each call works on one supply, on the thread that owns its
// client, and blocks until it is done: a program with a window runs them on a worker thread, one
// client a supply, and shows the progress texts as they come (the callback is called on that
// thread; queue them to the window's thread).

// A text for people as the work goes on ("waiting for the current to settle: 1.2345 A").
using SnapshotProgress = std::function<void(const QString &text)>;
// Asked between exchanges; true ends the work as soon as it may.
using SnapshotStop = std::function<bool()>;

struct CaptureRules
{
    // The current is steady when `reads` readbacks in a row, `interval_ms` apart, spread over no
    // more than `tolerance_A`; it is waited for up to `settle_timeout_ms`, then saved as moving.
    double tolerance_A = 0.01;
    int reads = 3;
    int interval_ms = 200;
    int settle_timeout_ms = 30000;
};

struct Capture
{
    Result result; // the exchange that failed, or ok
    SnapshotRow row; // complete when result.ok()
};

// Reads one supply's row: model and firmware, slew rate, output state and, when on, the current
// until steady (or marked moving at the bound). The time is when the state was read.
Capture capture_supply(SupplyClient &client, const SnapshotTarget &supply, const CaptureRules &rules,
    const SnapshotProgress &progress = {}, const SnapshotStop &stop = {});

// What the supply reads now, for snapshot_differences.
ValueResult<SupplyReading> read_supply(SupplyClient &client);

// Runs one supply's steps of a plan, in order, until one fails. The result is then the failing
// exchange's; a wait that ends without the current's arrival is NoReply (NoLink when the link
// dropped) with the last readback in its reason, and a stop ends the steps with NoReply too.
// The waits use `wait_rules`. Nothing follows a failed step: a supply to be off whose current
// did not come down to 0 A stays on.
struct RestoreOutcome
{
    Result result; // ok when every step was done
    int steps_done = 0;
};
RestoreOutcome restore_supply(SupplyClient &client, const SupplyRestore &restore, const CurrentWaitRules &wait_rules,
    const SnapshotProgress &progress = {}, const SnapshotStop &stop = {});
