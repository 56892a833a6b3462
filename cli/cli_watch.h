#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPair>
#include <QString>
#include <QStringList>

#include "link/supply_client.h"
#include "trend/trend_csv.h"

namespace cli {

// What one row of `watch` read from one supply.
struct WatchRow
{
    qint64 t_ms = 0; // wall time at which the row's reads began, ms since the epoch
    LatestReadings latest;
    bool output_on = false;
    SupplyStatus status; // the status read, when latest.status is set
    QStringList faults; // the messages of every fault bit set
    QList<QPair<QString, Result>> failures; // what could not be read, and why
    bool live = true; // false once the link is gone
};

// The reads of one row: the status, then the five readings; it stops at a
// link that is gone.
WatchRow read_watch_row(SupplyClient &client);

// Several supplies watched at once, each on a thread of its own with a
// client of its own, so that a silent or slow supply delays only its own
// rows. Each thread reads a row at every point of the interval grid it is
// free for; the caller takes the rows round by round.
class WatchThreads
{
public:
    struct Link
    {
        Result result;
        Transport transport = Transport::Auto;
    };
    using Clock = std::chrono::steady_clock;

    // Each supply at its address and its own port (`ports` one per address).
    WatchThreads(const QStringList &addresses, const QList<int> &ports, Transport transport, int reply_timeout_ms);
    ~WatchThreads(); // asks every thread to stop and joins it (a read under way finishes first)
    WatchThreads(const WatchThreads &) = delete;
    WatchThreads &operator=(const WatchThreads &) = delete;

    // Waits until every supply's connect is over; one result per address, in order.
    std::vector<Link> links();
    // Starts the rows of the supplies that connected: row k is due at
    // `start` + k x `interval_ms`, for rows 0 to `rounds` - 1 (all: no bound).
    void start(Clock::time_point start, qint64 interval_ms, std::optional<qint64> rounds);
    // The rows in for round `round`, one entry per address in order: a row
    // begun at or before that round and not taken yet, or none. Waits until
    // every live supply has one, `deadline` has passed or `stop` says so.
    std::vector<std::optional<WatchRow>> take_round(
        qint64 round, Clock::time_point deadline, const std::function<bool()> &stop);
    // Whether the supply's link is still up (false after a row said it was gone, or no connect).
    bool live(int index) const;
    void stop();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace cli
