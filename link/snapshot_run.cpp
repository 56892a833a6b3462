/*
 * Turns a connected supply into a snapshot row or a plain reading, and plays a list of restore
 * steps back to it. All of it goes through SupplyClient calls that block, one after the other, and
 * the first exchange that fails ends the work with its outcome and with the name of the failed
 * part in front of the reason. Capturing a supply that is on polls the current until it is steady
 * or the time is up. Restoring sends each step and goes on only when that step succeeded. Progress
 * texts and the stop question are optional callbacks, so they are tested before they are called
 * here.
 */
#include "link/snapshot_run.h"

#include <QElapsedTimer>
#include <QThread>

#include "commands/reply.h"
#include "link/supply_protocol.h"

namespace {

// Progress while a current moves: every this many reads.
constexpr int PROGRESS_EVERY_READS = 5;

QString amperes(double value)
{
    return format_fixed(value, supply::SETPOINT_FIELD_DECIMALS) + QStringLiteral(" A");
}

// Outcome and reply are kept, so callers can still branch on them; only the reason gets a prefix.
// A failed status read with the reason "not connected" becomes "status: not connected".
Result failed(const Result &r, const QString &what)
{
    Result out = r;
    out.reason = QStringLiteral("%1: %2").arg(what, r.reason);
    return out;
}

Result stopped()
{
    return failure(Outcome::NoReply, QStringLiteral("stopped"));
}

void tell(const SnapshotProgress &progress, const QString &text)
{
    if (progress)
        progress(text);
}

} // namespace

// The row is filled as the reads succeed, so after a failure it holds the parts read before it and
// must not be used as a whole. The output state decides whether the current is read at all.
Capture capture_supply(SupplyClient &client, const SnapshotTarget &supply, const CaptureRules &rules,
    const SnapshotProgress &progress, const SnapshotStop &stop)
{
    Capture capture;
    SnapshotRow &row = capture.row;
    row.supply = supply;

    const ValueResult<SupplyVersion> version = client.read_version();
    if (!version.ok()) {
        capture.result = failed(version, QStringLiteral("version"));
        return capture;
    }
    row.model = version.value.model;
    row.firmware = version.value.firmware;
    const ValueResult<double> rate = client.read_slew_rate();
    if (!rate.ok()) {
        capture.result = failed(rate, QStringLiteral("slew rate"));
        return capture;
    }
    row.slew_rate_A_per_s = rate.value;
    const ValueResult<SupplyStatus> status = client.read_status();
    if (!status.ok()) {
        capture.result = failed(status, QStringLiteral("status"));
        return capture;
    }
    row.time = QDateTime::currentDateTimeUtc();
    row.output_on = status.value.output_on;
    // With the output off there is nothing to settle: the row is done with the time just taken,
    // and current_A and moving keep their initial values.
    if (!row.output_on) {
        capture.result.outcome = Outcome::Ok;
        return capture;
    }

    // The set-point is not read back: the current stands for it once it has settled.
    QList<double> readings;
    QElapsedTimer clock;
    clock.start();
    const int count = std::max(1, rules.reads);
    for (qint64 round = 0;; ++round) {
        // Each read is due at a fixed distance from the start, not from the read before, so the
        // time an exchange takes does not add up. At 200 ms, round 0 is due at once and round 3 at
        // 600 ms; a read that overruns its slot is followed by the next without a pause.
        const qint64 due = round * std::max(1, rules.interval_ms);
        while (clock.elapsed() < due && !(stop && stop()))
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, due - clock.elapsed())));
        if (stop && stop()) {
            capture.result = stopped();
            return capture;
        }
        const ValueResult<double> current = client.read_current();
        if (!current.ok()) {
            capture.result = failed(current, QStringLiteral("current"));
            return capture;
        }
        readings << current.value;
        // Steadiness is tested before the timeout, so a current that settles on the very last read
        // is not saved as moving.
        if (readings_steady(readings, count, rules.tolerance_A))
            break;
        // The bound is looked at only after a read, so there is at least one reading when the loop
        // breaks, which readings.last() below relies on.
        if (clock.elapsed() >= rules.settle_timeout_ms) {
            row.moving = true;
            break;
        }
        // About once a second while it moves.
        if (readings.size() >= count && (readings.size() - count) % PROGRESS_EVERY_READS == 0)
            tell(progress, QStringLiteral("waiting for the current to settle: %1").arg(amperes(current.value)));
    }
    // The earlier time was that of the status read. Settling can take many seconds since then, so
    // the time is taken again next to the last readback.
    row.time = QDateTime::currentDateTimeUtc();
    // A settled readback is converted to the set-point it stands for; a moving one stands for none
    // and is saved as it was read.
    row.current_A = row.moving ? readings.last() : setpoint_of_readback(readings.last());
    capture.result.outcome = Outcome::Ok;
    return capture;
}

// The current is read once, without waiting for it to settle. The outcome becomes Ok only after
// the last read, so a caller must test it before using the value, which may be half filled.
ValueResult<SupplyReading> read_supply(SupplyClient &client)
{
    ValueResult<SupplyReading> out;
    // Copies just the Result part of a failure into the answer and leaves its value alone, which
    // lets reads of different value types share one test.
    const auto take = [&](const Result &r, const QString &what) {
        if (r.ok())
            return true;
        static_cast<Result &>(out) = failed(r, what);
        return false;
    };
    const ValueResult<SupplyStatus> status = client.read_status();
    if (!take(status, QStringLiteral("status")))
        return out;
    out.value.output_on = status.value.output_on;
    const ValueResult<double> current = client.read_current();
    if (!take(current, QStringLiteral("current")))
        return out;
    out.value.current_A = current.value;
    const ValueResult<double> rate = client.read_slew_rate();
    if (!take(rate, QStringLiteral("slew rate")))
        return out;
    out.value.slew_rate_A_per_s = rate.value;
    const ValueResult<SupplyVersion> version = client.read_version();
    if (!take(version, QStringLiteral("version")))
        return out;
    out.value.model = version.value.model;
    out.value.firmware = version.value.firmware;
    out.outcome = Outcome::Ok;
    return out;
}

RestoreOutcome restore_supply(SupplyClient &client, const SupplyRestore &restore, const CurrentWaitRules &wait_rules,
    const SnapshotProgress &progress, const SnapshotStop &stop)
{
    RestoreOutcome outcome;
    // Stop is asked before a step, not within an exchange, so a step already sent gets its reply
    // first. As steps_done grows only after a success, it is also the index of the step that
    // failed or was not begun.
    for (const RestoreStep &step : restore.steps) {
        if (stop && stop()) {
            outcome.result = stopped();
            return outcome;
        }
        const QString what = restore_step_text(step);
        tell(progress, what);
        Result r;
        switch (step.kind) {
        case RestoreStepKind::SlewRate:
            r = client.restore_slew_rate(step.value);
            break;
        // A supply that is already on gets no command: the good status read is the step's result,
        // and its set-point is left for the steps that follow. A failed status read falls through
        // to the common test below.
        case RestoreStepKind::SwitchOnAtZero: {
            const ValueResult<SupplyStatus> status = client.read_status();
            r = status;
            if (status.ok() && !status.value.output_on) {
                // Switching on goes to 0 A first, never to whatever set-point the supply holds.
                r = client.set_current(0.0, false);
                // The output is switched on only once the supply has acknowledged the 0 A
                // set-point.
                if (r.ok())
                    r = client.output_on();
            }
            break;
        }
        // Success here means that the supply took the command, not that the current has arrived;
        // that is what a Wait step finds out.
        case RestoreStepKind::Ramp:
            r = client.set_current(step.value, true);
            break;
        case RestoreStepKind::Wait: {
            int reads = 0;
            // Every read is counted, also one without a readback, but a text needs a value to
            // show. If the fifth read has none, the next chance is the tenth.
            const CurrentWaitProgress waiting = [&](std::optional<double> readback, qint64) {
                if (++reads % PROGRESS_EVERY_READS == 0 && readback)
                    tell(progress, QStringLiteral("the current reads %1").arg(amperes(*readback)));
            };
            const CurrentWaitResult wait = wait_for_current(client, step.value, wait_rules, waiting, stop);
            r.outcome = Outcome::Ok;
            if (wait.end == WaitEnd::NoLink) {
                r = wait.failure;
            } else if (wait.end != WaitEnd::Arrived) {
                // An end other than arrival or a lost link has no failed exchange to pass on, so
                // the reason is built here. An elapsed_ms of 12300 is shown as 12.3 s, and a wait
                // that never got a readback says "nothing".
                r.outcome = Outcome::NoReply;
                r.reason = QStringLiteral("%1 after %2 s, the current reads %3")
                               .arg(wait_end_name(wait.end))
                               .arg(format_fixed(wait.elapsed_ms / 1000.0, 1))
                               .arg(wait.last_A ? amperes(*wait.last_A) : QStringLiteral("nothing"));
            }
            break;
        }
        case RestoreStepKind::OutputOff:
            r = client.output_off();
            break;
        }
        if (!r.ok()) {
            outcome.result = failed(r, what);
            return outcome;
        }
        ++outcome.steps_done;
    }
    outcome.result.outcome = Outcome::Ok;
    return outcome;
}
