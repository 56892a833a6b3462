/*
 * Polls a supply's output current until it comes to a target, and holds the tolerance tests and
 * texts that go with that. wait_for_current() loops: it waits for the next read's due time, asks
 * the stop callback, checks the time-out, reads, reports progress and tests the readback with
 * current_within(). readings_steady() judges a list of readings on its own, apart from the loop.
 */
#include "link/current_wait.h"

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>
#include <QThread>

namespace {
// Readbacks come with a few decimals: a difference at the tolerance's edge is within it, whatever
// the binary fractions make of it.
constexpr double EDGE_A = 1e-9;
} // namespace

bool current_within(double readback_A, double target_A, double tolerance_A)
{
    return std::isfinite(readback_A) && std::fabs(readback_A - target_A) <= tolerance_A + EDGE_A;
}

bool readings_steady(const QList<double> &readings, int count, double tolerance_A)
{
    // The count of at least 1 also guards the dereference below: minmax_element on an empty range
    // returns its end.
    if (count < 1 || readings.size() < count)
        return false;
    const auto last = readings.cend();
    const auto first = last - count;
    if (!std::all_of(first, last, [](double value) { return std::isfinite(value); }))
        return false;
    const auto [low, high] = std::minmax_element(first, last);
    return *high - *low <= tolerance_A + EDGE_A;
}

QString wait_end_name(WaitEnd end)
{
    switch (end) {
    case WaitEnd::Arrived:
        return QStringLiteral("arrived");
    case WaitEnd::TimedOut:
        return QStringLiteral("timed out");
    case WaitEnd::Stopped:
        return QStringLiteral("stopped");
    case WaitEnd::NoLink:
        return QStringLiteral("no link");
    }
    return {};
}

CurrentWaitResult wait_for_current(SupplyClient &client, double target_A, const CurrentWaitRules &rules,
    const CurrentWaitProgress &progress, const std::function<bool()> &stop)
{
    CurrentWaitResult result;
    QElapsedTimer clock;
    clock.start();
    const int interval_ms = std::max(1, rules.interval_ms);
    // With a 100 ms interval and a first read that takes 250 ms, rounds 1 and 2, due at 100 and
    // 200 ms, start at once; if they are quick, round 3 waits for 300 ms.
    for (qint64 round = 0;; ++round) {
        // Reads keep to the interval's grid; a slow read starts the next at once.
        const qint64 due = round * interval_ms;
        while (clock.elapsed() < due && clock.elapsed() < rules.timeout_ms && !(stop && stop()))
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, due - clock.elapsed())));
        if (stop && stop()) {
            result.end = WaitEnd::Stopped;
            break;
        }
        // Round 0 skips this test, so even a time-out of 0 ms allows one read.
        if (round > 0 && clock.elapsed() >= rules.timeout_ms) {
            result.end = WaitEnd::TimedOut;
            break;
        }
        const ValueResult<double> read = client.read_current();
        result.elapsed_ms = clock.elapsed();
        if (read.outcome == Outcome::NoLink) {
            result.end = WaitEnd::NoLink;
            result.failure = read;
            break;
        }
        const std::optional<double> value = read.ok() ? std::optional<double>(read.value) : std::nullopt;
        if (value)
            result.last_A = value;
        if (progress)
            progress(value, result.elapsed_ms);
        if (value && current_within(*value, target_A, rules.tolerance_A)) {
            result.end = WaitEnd::Arrived;
            break;
        }
    }
    result.elapsed_ms = clock.elapsed();
    return result;
}
