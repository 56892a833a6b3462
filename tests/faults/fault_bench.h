#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "link/command_codes.h"
#include "window_bench.h"

namespace fault {

constexpr int ROWS = kt::WindowBench::ROWS;
constexpr int PATIENCE_MS = 10000;
// The reply time-out typed on the Settings page for these tests: small, so
// that a silent supply costs little.
constexpr int ANS_WAIT_MS = 10;
// Generous room on top of the waits that the console allows itself, for a
// loaded machine or a sanitizer build; a wait of its own beyond the allowed
// ones (a second round of waits, the default time-out, a wait without end)
// still shows.
constexpr int MARGIN_MS = 750;

// The longest one poll tick may block: a query takes at most 20 waits, a cell
// read two pauses of 50 ms and four waits with a pause of 1 ms after each,
// a write or the password two waits.
inline int tick_bound_ms(int wait_ms)
{
    return std::max(20 * wait_ms, 2 * 50 + 4 * (wait_ms + 1)) + MARGIN_MS;
}

// The longest a connect may block: 3000 ms for TCP, 1000 ms for the probe,
// the identification read and the slew-rate read at the time-out in force
// before the Apply (at most 1000 ms), and the MAC lookup's two system
// commands of up to 3000 ms each.
inline int connect_bound_ms()
{
    return 3000 + 1000 + (2 * 50 + 4 * (1000 + 1)) + 1000 + 2 * 3000 + MARGIN_MS;
}

using kt::WindowBench;

inline sim::Options options_at(const QString &address)
{
    return WindowBench::options_at(address);
}

// Runs a function on a thread of its own after a pause, while the GUI thread
// may be blocked in one of the console's waits. The simulator's methods are
// thread-safe.
class Later
{
public:
    Later() = default;
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;
    ~Later() { join(); }

    void run(int ms, std::function<void()> f)
    {
        threads_.emplace_back([ms, f = std::move(f)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            f();
        });
    }
    void join()
    {
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// The window and its supply for the fault campaign: every tick is timed.
struct Bench : WindowBench
{
    using WindowBench::WindowBench;

    // Starts the supply if needed, types the address, the port and the
    // time-out `wait_ms` on the Settings page and presses CONNECT. The connect's own
    // Apply takes the time-out; the poll timer is stopped afterwards when
    // `stop_polling` is set.
    bool connect(bool stop_polling = true)
    {
        kt::find<QLineEdit>(&window, "ans_wait_lineEdit")->setText(QString::number(wait_ms));
        QElapsedTimer clock;
        clock.start();
        const bool up = WindowBench::connect(stop_polling);
        longest_connect_ms = std::max(longest_connect_ms, clock.elapsed());
        return up;
    }

    // One poll tick by hand, timed.
    void tick()
    {
        if (before_tick)
            before_tick();
        QElapsedTimer clock;
        clock.start();
        probe.tick();
        longest_tick_ms = std::max(longest_tick_ms, clock.elapsed());
        ++ticks;
    }
    void ticks_n(int count)
    {
        for (int k = 0; k < count; ++k)
            tick();
    }
    // Ticks until the queue is empty; a tick on an empty queue would refill it.
    void run_queue()
    {
        for (int guard = 0; guard < 1000 && !probe.queue().isEmpty(); ++guard)
            tick();
    }

    // The "MWG:row:value" lines received whose value is not the text that
    // row showed in `shown` (a null string: no item, so nothing to send).
    QList<QByteArray> writes_not_shown(const QStringList &shown) const
    {
        QList<QByteArray> bad;
        for (const QByteArray &line : host.lines()) {
            if (!line.startsWith("MWG:"))
                continue;
            const int colon = line.indexOf(':', 4);
            bool ok = false;
            const int row = colon < 0 ? -1 : line.mid(4, colon - 4).toInt(&ok);
            if (!ok || row < 0 || row >= ROWS || shown.at(row).isNull()
                || QString::fromUtf8(line.mid(colon + 1)) != shown.at(row))
                bad << line;
        }
        return bad;
    }

    QString label(const char *name) { return kt::find<QLabel>(&window, name)->text(); }

    int items()
    {
        int count = 0;
        for (int row = 0; row < ROWS; ++row)
            count += table()->item(row, 1) ? 1 : 0;
        return count;
    }
    // The operator types a value into a cell.
    void type_cell(int row, const QString &text) { table()->setItem(row, 1, new QTableWidgetItem(text)); }

    // Rows whose cell shows something other than what the supply holds (or,
    // for the rows in `typed`, what the test typed there).
    QStringList foreign_values(const QHash<int, QString> &typed = {})
    {
        const QStringList cells = host.state().cells;
        const QStringList shown = values();
        QStringList wrong;
        for (int row = 0; row < ROWS; ++row) {
            if (shown.at(row).isNull())
                continue;
            if (shown.at(row) == cells.value(row))
                continue;
            if (typed.contains(row) && shown.at(row) == typed.value(row))
                continue;
            wrong << QStringLiteral("%1: shown '%2', supply '%3'").arg(row).arg(shown.at(row), cells.value(row));
        }
        return wrong;
    }

    static QList<int> read_run()
    {
        QList<int> codes;
        for (int row = 0; row < ROWS; ++row)
            codes << CMD_READ_MEM;
        return codes;
    }
    static QList<QByteArray> read_lines()
    {
        QList<QByteArray> lines;
        for (int row = 0; row < ROWS; ++row)
            lines << "MRG:" + QByteArray::number(row);
        return lines;
    }

    // The time-out typed on the Settings page before every connect.
    int wait_ms = ANS_WAIT_MS;
    std::function<void()> before_tick;
    qint64 longest_tick_ms = 0;
    qint64 longest_connect_ms = 0;
    int ticks = 0;
};

} // namespace fault
