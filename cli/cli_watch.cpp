/*
 * Reads several supplies at the same time, one thread and one client for each, on a common time
 * grid. The constructor starts the threads, which connect at once; links() waits for the outcome
 * of every connect, start() fixes the grid, and the threads then queue rows from read_watch_row,
 * each with its round number, until take_round collects them. One mutex guards the state they
 * share and one condition variable announces its changes. A failed connect or a lost link ends
 * only the thread concerned.
 */
#include "cli/cli_watch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QDateTime>

#include "cli/cli_format.h"
#include "commands/readback_table.h"

namespace cli {

// Reads the status and then each readback. An error other than a lost link is noted in `failures`
// and the next value is still tried, so one refused query costs one value and not the row. The
// time is taken before the first exchange.
WatchRow read_watch_row(SupplyClient &client)
{
    WatchRow row;
    row.t_ms = QDateTime::currentMSecsSinceEpoch();
    const ValueResult<SupplyStatus> status = client.read_status();
    if (status.ok()) {
        row.latest.status = status.value.word;
        row.status = status.value;
        row.output_on = status.value.output_on;
        for (const SupplyFault &f : status.value.faults)
            row.faults << f.message;
    } else {
        row.failures << qMakePair(QStringLiteral("status"), Result(status));
    }
    // Once the link is gone each further query could only fail as well, so the loop below stops at
    // the first NoLink, and the cause is listed once.
    row.live = status.outcome != Outcome::NoLink;
    for (const Quantity q : READBACK_ORDER) {
        if (!row.live)
            break;
        const ValueResult<double> value = client.read_readback(q);
        if (value.ok())
            row.latest.value[int(q)] = value.value;
        else
            row.failures << qMakePair(QLatin1String(readback_row(q).label), Result(value));
        row.live = value.outcome != Outcome::NoLink;
    }
    return row;
}

struct WatchThreads::Private
{
    // One per address, in the order given. The vector is sized once, before any thread starts, and
    // must not grow afterwards, since the threads reach their element by index.
    struct Supply
    {
        QString address;
        int port = 0;
        bool connected = false; // the connect is over
        Link link;
        bool live = false;
        // Rows read and not taken yet, each with the round it began in.
        std::vector<std::pair<qint64, WatchRow>> rows;
        std::thread thread;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Supply> supplies;
    bool started = false;
    bool stopping = false;
    Clock::time_point start;
    qint64 interval_ms = 1000;
    // Without a value the threads go on until stop() or a lost link.
    std::optional<qint64> rounds;

    // Set by the constructor before the first thread exists and not changed later, which is why
    // run() reads these two without the lock.
    Transport transport = Transport::Auto;
    int reply_timeout_ms = 50;

    void run(std::size_t index)
    {
        // The client belongs to this thread: made, used and destroyed here.
        SupplyClient client;
        client.set_reply_timeout_ms(reply_timeout_ms);
        QString address;
        int port = 0;
        {
            // Copied out so that the lock is not held during the connect, which would make the
            // supplies wait for one another.
            const std::lock_guard<std::mutex> lock(mutex);
            address = supplies[index].address;
            port = supplies[index].port;
        }
        const Result result = client.connect_to(address, port, transport);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            Supply &s = supplies[index];
            s.connected = true;
            s.link.result = result;
            s.link.transport = client.transport();
            s.live = result.ok();
        }
        changed.notify_all();
        if (!result.ok())
            return;

        std::unique_lock<std::mutex> lock(mutex);
        // A stop() before any start() also ends this wait; the loop condition then lets the thread
        // finish without reading.
        changed.wait(lock, [&] { return started || stopping; });
        qint64 round = 0;
        while (!stopping && (!rounds || round < *rounds)) {
            // The first point of the grid that is not past: a row that took
            // longer than its interval gives up the rounds it overran.
            const auto due = start + std::chrono::milliseconds(round * interval_ms);
            const auto now = Clock::now();
            // With an interval of 1000 ms, a row of round 2 that ends at 4300 ms makes round 3
            // overdue by a whole interval: 4300 / 1000 is 4, the remainder moves it to 5, and the
            // next row begins at 5000 ms. A row that ends at 3400 ms loses nothing: round 3 begins
            // at once, late.
            if (due + std::chrono::milliseconds(interval_ms) <= now) {
                round = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() / interval_ms;
                if (std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() % interval_ms)
                    ++round;
                continue;
            }
            if (changed.wait_until(lock, due, [&] { return stopping; }))
                break;
            // The exchange runs unlocked, so that a slow supply holds up neither the other threads
            // nor take_round.
            lock.unlock();
            WatchRow row = read_watch_row(client);
            lock.lock();
            // Copied first because the row is moved away in the next statement. The last row, the
            // one that lost the link, is queued under the same lock that clears `live`, so its
            // failures still reach the caller.
            const bool live = row.live;
            supplies[index].rows.emplace_back(round, std::move(row));
            if (!live)
                supplies[index].live = false;
            changed.notify_all();
            if (!live)
                break;
            ++round;
        }
    }
};

// `ports` needs an entry for every address. The threads start in a second loop, when all elements
// are filled in. They capture `this`, so the object must stay where it is while they run.
WatchThreads::WatchThreads(
    const QStringList &addresses, const QList<int> &ports, Transport transport, int reply_timeout_ms)
    : d(std::make_unique<Private>())
{
    d->transport = transport;
    d->reply_timeout_ms = reply_timeout_ms;
    d->supplies.resize(std::size_t(addresses.size()));
    for (int i = 0; i < addresses.size(); ++i) {
        d->supplies[std::size_t(i)].address = addresses.at(i);
        d->supplies[std::size_t(i)].port = ports.at(i);
    }
    for (std::size_t i = 0; i < d->supplies.size(); ++i)
        d->supplies[i].thread = std::thread([this, i] { d->run(i); });
}

// Joins without holding the mutex, which the threads need to finish. An exchange under way is not
// cut short, so this can take as long as that exchange.
WatchThreads::~WatchThreads()
{
    stop();
    for (Private::Supply &s : d->supplies)
        if (s.thread.joinable())
            s.thread.join();
}

// Blocks until every connect is over, whether it succeeded or not; the results are in the order of
// the addresses.
std::vector<WatchThreads::Link> WatchThreads::links()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->changed.wait(lock, [&] {
        for (const Private::Supply &s : d->supplies)
            if (!s.connected)
                return false;
        return true;
    });
    std::vector<Link> links;
    for (const Private::Supply &s : d->supplies)
        links.push_back(s.link);
    return links;
}

void WatchThreads::start(Clock::time_point start, qint64 interval_ms, std::optional<qint64> rounds)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->start = start;
        // At least 1, because run() divides by the interval.
        d->interval_ms = std::max<qint64>(1, interval_ms);
        d->rounds = rounds;
        d->started = true;
    }
    d->changed.notify_all();
}

std::vector<std::optional<WatchRow>> WatchThreads::take_round(
    qint64 round, Clock::time_point deadline, const std::function<bool()> &stop)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // A supply that is gone and has no row left does not hold up the round. A row begun in an
    // earlier round counts as in.
    const auto all_in = [&] {
        for (const Private::Supply &s : d->supplies) {
            if (!s.live && s.rows.empty())
                continue;
            bool in = false;
            for (const auto &r : s.rows)
                in = in || r.first <= round;
            if (!in)
                return false;
        }
        return true;
    };
    // Woken by every row; a signal is seen within 20 ms.
    while (!all_in() && Clock::now() < deadline && !(stop && stop()))
        d->changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    std::vector<std::optional<WatchRow>> taken;
    for (Private::Supply &s : d->supplies) {
        std::optional<WatchRow> row;
        QList<QPair<QString, Result>> earlier;
        auto it = s.rows.begin();
        // The latest row begun by this round; what an older one not taken
        // could not read is still told.
        for (; it != s.rows.end() && it->first <= round; ++it) {
            if (row)
                earlier << row->failures;
            row = std::move(it->second);
        }
        if (row)
            row->failures = earlier + row->failures;
        s.rows.erase(s.rows.begin(), it);
        taken.push_back(std::move(row));
    }
    return taken;
}

// A supply whose link is lost still counts as live while it has rows to take, so a caller that
// stops at false misses none of them.
bool WatchThreads::live(int index) const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    const Private::Supply &s = d->supplies[std::size_t(index)];
    return s.live || !s.rows.empty();
}

// Only asks the threads to end and returns at once; the destructor does the joining. Calling it
// twice does no harm.
void WatchThreads::stop()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
}

} // namespace cli
