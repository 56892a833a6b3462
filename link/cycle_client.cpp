/*
 * Carries a Run's requests to a SupplyClient and the outcomes back to the run. drive() loops on
 * one thread: it asks the run for its next action, pauses when there is none, and otherwise hands
 * it to exchange(), which makes the matching client call and feeds the result in. What comes next
 * is the run's decision alone.
 */
#include "link/cycle_client.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QThread>

#include "link/supply_client.h"

namespace cycle {

namespace {
// A readback's value (none when it did not come or did not parse) fed to the
// run, unless the link is gone.
template <class T, class Feed> Result fed(const ValueResult<T> &result, Feed feed)
{
    if (result.outcome != Outcome::NoLink)
        feed(result.ok() ? std::optional<T>(result.value) : std::nullopt);
    return result;
}

Ack ack_from(const Result &result)
{
    switch (result.outcome) {
    case Outcome::Ok:
        return Ack::Ok;
    case Outcome::NoReply:
        return Ack::None;
    // The other failures count as refusals; NoLink does not get this far, since exchange() returns
    // before it calls ack_from().
    default:
        return Ack::Refused;
    }
}

} // namespace

Result exchange(SupplyClient &client, Run &run, const Action &action, qint64 now_ms)
{
    Result outcome;
    switch (action.request) {
    case Request::None:
        outcome.outcome = Outcome::Ok;
        return outcome;
    case Request::ReadSlewRate:
        outcome = fed(client.read_slew_rate(), [&](std::optional<double> rate) { run.slew_rate_read(now_ms, rate); });
        break;
    case Request::ReadStatus:
        outcome = fed(client.read_status(), [&](const std::optional<SupplyStatus> &status) {
            run.status_read(now_ms, status ? std::optional<qint32>(status->word) : std::nullopt);
        });
        break;
    case Request::ReadCurrent:
        outcome = fed(client.read_current(), [&](std::optional<double> amperes) { run.current_read(now_ms, amperes); });
        break;
    case Request::WriteSlewRate:
        outcome = client.restore_slew_rate(action.value);
        break;
    case Request::RampTo:
        outcome = client.set_current(action.value, true);
        break;
    case Request::StopRamp:
        outcome = client.stop_ramp();
        break;
    }
    if (outcome.outcome == Outcome::NoLink) {
        run.link_lost(outcome.reason);
        return outcome;
    }
    // The reads have fed their values to the run by now; the three commands bring none, so the run
    // hears of their acknowledgement here.
    if (action.request == Request::WriteSlewRate || action.request == Request::RampTo
        || action.request == Request::StopRamp)
        run.acknowledged(now_ms, ack_from(outcome), outcome.reply);
    return outcome;
}

void drive(SupplyClient &client, Run &run, const Drive &how)
{
    QElapsedTimer clock;
    clock.start();
    run.set_arrival_reads(how.arrival_reads);
    if (!run.finished() && !client.is_connected())
        run.link_lost(client.last_drop_reason());
    while (!run.finished()) {
        if (how.stop && !run.ending_decided() && how.stop())
            run.abort(how.stop_reason);
        const qint64 now = clock.elapsed();
        const Action action = run.next(now);
        if (action.request == Request::None) {
            // A wake time 3 ms ahead gives a 3 ms pause, one 400 ms ahead is cut to idle_ms. The
            // lower bound of 1 keeps the loop from spinning.
            const qint64 pause = std::clamp<qint64>(run.wake_ms(now) - now, 1, std::max(1, how.idle_ms));
            QThread::msleep(static_cast<unsigned long>(pause));
            continue;
        }
        // The time is taken before the request goes out, so the run dates a readback or a ramp to
        // the start of its exchange.
        exchange(client, run, action, clock.elapsed());
        if (how.changed)
            how.changed(run);
    }
}

} // namespace cycle
