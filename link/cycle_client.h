#pragma once

#include <functional>

#include <QString>

#include "link/cycle_run.h"

class SupplyClient;
struct Result;

namespace cycle {

// How a program drives a run on a supply client of its own.
struct Drive
{
    // Asked between exchanges; once it says so the run is aborted with `stop_reason`.
    std::function<bool()> stop;
    QString stop_reason;
    // Told after every exchange, for progress.
    std::function<void(const Run &)> changed;
    // The longest pause while the run waits for time to pass; it wakes
    // earlier when a readback or the end of a hold comes due.
    int idle_ms = 10;
    // The current is read more often near each leg's expected end (see
    // Run::set_arrival_reads()).
    bool arrival_reads = true;
};

// One exchange of what the run asks for, on the client, with its outcome fed
// back to the run (a link that is gone too). Returns the client's result.
Result exchange(SupplyClient &client, Run &run, const Action &action, qint64 now_ms);

// Runs `run` on a connected client until it has finished, every exchange on
// the calling thread (the client's), blocking; the time is the thread's own
// monotonic clock. A link that drops ends the run at once.
void drive(SupplyClient &client, Run &run, const Drive &how = Drive());

} // namespace cycle
