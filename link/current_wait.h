#pragma once

#include <functional>
#include <optional>

#include <QList>

#include "link/supply_client.h"

// Waiting for the output current to arrive at a set-point, over a connected SupplyClient: the
// readback within a tolerance of the target, or the time-out. Called on the client's own thread
// (any thread, see supply_client.h); it blocks between reads with the thread's sleep.

struct CurrentWaitRules
{
    double tolerance_A = 0.01; // how near the readback must come to the target
    int timeout_ms = 60000; // the longest wait
    int interval_ms = 100; // between two reads
};

enum class WaitEnd {
    Arrived, // a readback within the tolerance
    TimedOut, // the time-out came first
    Stopped, // the stop callback asked for it
    NoLink, // the link dropped
};

struct CurrentWaitResult
{
    WaitEnd end = WaitEnd::TimedOut;
    std::optional<double> last_A; // the last readback that came, if any did
    qint64 elapsed_ms = 0;
    Result failure; // the read that ended the wait with NoLink
};

// Called after every read: the readback (none when the read gave nothing) and the time waited.
using CurrentWaitProgress = std::function<void(std::optional<double> readback_A, qint64 elapsed_ms)>;

// Reads the current every interval until it is within the tolerance of `target_A`, the
// time-out, `stop` (asked before each read) or a dropped link. A read without an answer does
// not end the wait: the next one may come.
CurrentWaitResult wait_for_current(SupplyClient &client, double target_A, const CurrentWaitRules &rules,
    const CurrentWaitProgress &progress = {}, const std::function<bool()> &stop = {});

// Whether a readback is within `tolerance_A` of `target_A`.
bool current_within(double readback_A, double target_A, double tolerance_A);

// Whether readings are steady: at least `count` of them, and the last `count` spread over no
// more than `tolerance_A`.
bool readings_steady(const QList<double> &readings, int count, double tolerance_A);

// Text for people: "arrived", "timed out", "stopped", "no link".
QString wait_end_name(WaitEnd end);
