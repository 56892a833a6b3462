// Measures the console against the simulator on loopback, beside a baseline
// client that makes the same exchanges with the same waits but no window.
// Prints a table and writes it to the file given with --out.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include "bench_measure.h"
#include "bench_process.h"
#include "commands/reply.h"
#include "link/command_codes.h"
#include "link/exchange.h"
#include "memory/param_file.h"
#include "sim_host.h"
#include "test_support.h"
#include "trend/trend_tab.h"
#include "trend_history.h"

namespace {

// An address in the loopback block, so no traffic leaves the machine. The simulator started in
// main listens here for the whole run, and the extra simulators and the mute server below take
// other loopback addresses so that they can listen beside it.
const QString ADDRESS = QStringLiteral("127.0.80.1");
constexpr quint16 PORT = 10001;

// One finished table line. The fields hold text already rounded and given its units, so nothing
// can be computed from a row afterwards.
struct Row
{
    QString what;
    QString console;
    QString baseline;
    QString note;
};
// Filled by add() in the order the groups run and read once, by main, when it writes the file. The
// list lives only in memory until then.
QList<Row> rows;

// Prints the row at once and keeps it for the file, so progress shows during groups that take
// minutes. The widths 58, 18 and 18 match the heading that main prints. They are minimum widths:
// longer text is not cut but pushes the later columns to the right.
void add(
    const QString &what, const QString &console, const QString &baseline = QString(), const QString &note = QString())
{
    rows.append({what, console, baseline, note});
    std::printf(
        "  %-58s %-18s %-18s %s\n", qPrintable(what), qPrintable(console), qPrintable(baseline), qPrintable(note));
    // When stdout is a pipe or a file it is buffered in blocks. Without the flush a finished row
    // would stay unseen until the buffer filled.
    std::fflush(stdout);
}

// Fixed notation with a point as the decimal sign whatever the locale: num(33.333, 1) gives
// "33.3".
QString num(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

// Counts the calling thread alone, so it leaves out the simulator's thread only when called from
// the GUI thread. One reading means little by itself; callers subtract an earlier reading from a
// later one.
double thread_cpu_seconds()
{
    return kb::cpu_seconds(RUSAGE_THREAD);
}

// The machine, for the table's header: the processor's model and the CPUs
// this process may run on (a taskset pin shows here).
QString cpu_model()
{
    // The kernel repeats the model line for each logical CPU, and the first one is taken. Where
    // the file has no such line, or cannot be opened, the function falls through to the fallback
    // text.
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown processor");
}

// Lists the CPU numbers, not their count: a process pinned to CPUs 2 and 3 gives "2,3".
QString allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread. A failed call leaves the set without a usable answer,
    // so the header then shows "?" instead of an empty list.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return QStringLiteral("?");
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus << QString::number(cpu);
    return cpus.join(QLatin1Char(','));
}

// Covers the whole process, with the simulator's thread and whatever earlier groups left
// allocated. That is why the trend group compares two readings, and why bench_program measures a
// separate process.
double resident_mb()
{
    return kb::kb_to_mb(kb::resident_kb());
}

// Other timers and sockets of this thread are served while it runs, which is how the window polls
// during a measurement. A slot that is still busy when the time is up delays the return, so
// callers divide by the time they measured and not by `ms`.
void spin_events(int ms)
{
    // Runs the event loop, idle between events, for this long.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

// The longest stretch in which the GUI thread ran no event, as an operator
// feels it: a 1 ms timer that notes the gaps between its own timeouts.
class FreezeMeter
{
public:
    // The precise timer type keeps the meter's own gaps near 1 ms, so that a longer gap comes from
    // the thread being busy. The connection captures this object, which therefore has to stay
    // where it was built.
    FreezeMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
    }
    // The last mark is set to zero together with the clock, so the stretch from here to the first
    // timeout counts as a gap too. A block that begins right after start() is therefore seen.
    void start()
    {
        clock_.start();
        last_ns_ = 0;
        longest_ns_ = 0;
        timer_.start(1);
    }
    // Closes the gap that is still open before it answers. Without that, a block that ends just
    // before this call, with no timeout in between, would be missed. In time_reboot the button's
    // slot returns straight to such a call.
    double longest_ms()
    {
        note();
        return static_cast<double>(longest_ns_) / 1e6;
    }

private:
    // Takes the time since the previous mark and keeps the largest. With timeouts at 1, 2 and 52
    // ms after start the gaps are 1, 1 and 50 ms, and the result is 50 ms.
    void note()
    {
        const qint64 now = clock_.nsecsElapsed();
        longest_ns_ = std::max(longest_ns_, now - last_ns_);
        last_ns_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    // The moment of the latest mark, in nanoseconds on clock_; the next gap is counted from here.
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
};

// Runs the event loop until `done` holds or `limit_ms` passed; the time it took, in seconds.
template <class Done> double run_until(Done done, int limit_ms)
{
    // `done` is asked only in the 1 ms timeouts, so a condition that holds from the start still
    // costs about a millisecond, and one that comes true inside a long block is noticed after it.
    // The result does not say why the wait ended; a time above the limit means that the limit ran
    // out.
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > limit_ms)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return kb::elapsed_s(clock);
}

// Compares whole lines, given without their line end: "MRI" does not count a longer line that
// begins with it. The count covers what the host has recorded since its last clear_wire().
int count_lines(const sim::Host &host, const QByteArray &line)
{
    // Held in a local list so that both iterators belong to the same list.
    const QList<QByteArray> lines = host.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The common ground of the simulators in this process: no network module and no noise.
// bench_long_blocks starts from these options and turns the module on at another address.
sim::Options sim_options()
{
    sim::Options options;
    options.address = QHostAddress(ADDRESS);
    options.port = PORT;
    options.module = false;
    options.noise = 0;
    return options;
}

// The baseline: one QTcpSocket, the same drain, write, flush and reply
// collection as the console's query, and nothing else.
class Baseline
{
public:
    // Blocks for at most 3 s and returns false if the connection was not made by then.
    bool open()
    {
        socket.connectToHost(QHostAddress(ADDRESS), PORT);
        return socket.waitForConnected(3000);
    }
    // Returns the reply with its line end, or an empty array if nothing came. Silence costs 20
    // passes of `wait_ms`: with 50 ms that is 1 s, during which the calling thread runs no other
    // work.
    QByteArray query(const QByteArray &command, int wait_ms)
    {
        // Throws away what an earlier exchange left behind, such as a late reply or the rest of a
        // line end. Otherwise those bytes would be taken for the answer to this command.
        socket.readAll();
        socket.write(command);
        // Hands the bytes to the system now instead of leaving them in the socket's buffer until
        // the event loop runs.
        socket.flush();
        QByteArray reply;
        // One pass is one wait, and a reply may arrive in pieces over several passes. A pass
        // without data counts towards the 20 only while nothing has come yet.
        for (int pass = 0; pass < 20; ++pass) {
            if (socket.waitForReadyRead(wait_ms)) {
                reply += socket.readAll();
                // The carriage return marks the reply as complete, so a prompt supply costs no
                // further wait. A line feed that arrives later is drained by the next query.
                if (reply.contains('\r'))
                    break;
            } else if (!reply.isEmpty()) {
                // Data has begun but stayed quiet for a whole `wait_ms`: what has come is
                // returned, although it has no carriage return.
                break;
            }
        }
        return reply;
    }
    QTcpSocket socket;
};

// For each refresh a new window polls on its own timer for some seconds, then the baseline runs on
// a plain timer of the same period. The rates come from the lines the simulator received, which
// shows the exchanges that really took place.
void bench_cadence(sim::Host &host)
{
    std::printf("\nPoll cadence (ticks/s and current readbacks/s, achieved / nominal)\n");
    for (const int refresh : {20, 50, 200}) {
        // The poll timer runs at half the refresh, as one refresh takes two ticks. Refresh 20 ms
        // gives 10 ms and 100 ticks/s, 50 ms gives 25 ms and 40 ticks/s, 200 ms gives 100 ms and
        // 10 ticks/s.
        const int tick_ms = refresh / 2;
        const double nominal_ticks = 1000.0 / tick_ms;
        // The slow case needs longer to gather enough ticks: 9 s at 10 ticks/s are 90 ticks, of
        // which 40 should read the current. At refresh 20 ms, 4 s already give 400.
        const int run_ms = refresh >= 200 ? 9000 : 4000;

        Kestrane window;
        KestraneProbe probe(window);
        kt::find<QLineEdit>(&window, "refresh_lineEdit")->setText(QString::number(refresh));
        kt::connect_window(window, ADDRESS, PORT, true);
        probe.set_queue({}); // the connect's memory read is measured on its own below
        int ticks = 0;
        // Counts timeouts beside the window's own slot on the same timer. The note column shows
        // this rate, so a timer that fires too seldom can be told from ticks that send nothing.
        QObject::connect(probe.poll_timer(), &QTimer::timeout, [&ticks] { ++ticks; });
        // Drops the lines that the connect sent, which would otherwise be counted as poll
        // exchanges.
        host.clear_wire();
        // The slot is looked up by its name at run time. If it is renamed, this still compiles and
        // Qt only prints a warning, so the string has to follow the slot.
        QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
        QElapsedTimer clock;
        clock.start();
        spin_events(run_ms);
        const double seconds = kb::elapsed_s(clock);
        // Both counts are taken before the poll timer stops and before the baseline sends its own
        // MRI lines to the same host.
        const int mri = count_lines(host, "MRI");
        const int exchanges = host.lines().size();
        // The window stays alive and connected through the baseline phase; stopping its timer
        // keeps its exchanges out of the baseline's time.
        probe.poll_timer()->stop();

        // Baseline: a plain timer loop of the same period making one exchange per tick.
        Baseline baseline;
        baseline.open();
        int base_ticks = 0;
        QTimer timer;
        // The query blocks inside the timeout, as the console's tick does. A reply slower than the
        // period therefore lowers the baseline's rate in the same way.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++base_ticks;
            baseline.query("MRI\r\n", 50);
        });
        timer.start(tick_ms);
        clock.restart();
        spin_events(run_ms);
        const double base_seconds = kb::elapsed_s(clock);
        timer.stop();

        // One line received stands for one tick. With refresh 20 ms, 392 lines in 4.0 s are 98.0
        // ticks/s, or 98.0% of the nominal 100.
        const double tick_rate = exchanges / seconds;
        add(QStringLiteral("refresh %1 ms: ticks/s (nominal %2)").arg(refresh).arg(num(nominal_ticks, 1)),
            num(tick_rate, 1) + QStringLiteral(" (") + num(100.0 * tick_rate / nominal_ticks, 1) + "%)",
            num(base_ticks / base_seconds, 1) + QStringLiteral(" (")
                + num(100.0 * base_ticks / base_seconds / nominal_ticks, 1) + "%)",
            QStringLiteral("timer timeouts seen: %1/s").arg(num(ticks / seconds, 1)));
        // Four of every nine ticks read the current (the other five serve
        // the refill and the four routine reads), so that is the nominal rate.
        const double nominal_mri = nominal_ticks * 4.0 / 9.0;
        // The nominal rates are 44.4, 17.8 and 4.4 readbacks/s for the three refreshes. There is
        // no baseline column, because the baseline reads the current on each of its ticks.
        add(QStringLiteral("refresh %1 ms: current readbacks/s (nominal %2)").arg(refresh).arg(num(nominal_mri, 1)),
            num(mri / seconds, 1) + QStringLiteral(" (") + num(100.0 * mri / seconds / nominal_mri, 1) + "%)");
    }
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even number of values it
// returns the upper of the middle two: 20 values give the one at index 10. An empty list gives 0,
// so callers whose list may be empty check it before they show a number.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Console and baseline take turns, 300 exchanges each, so that a change in the machine's speed
// falls on both. The median over the rounds drops the disturbed ones, and the difference of the
// two medians is the console's own cost per exchange.
void bench_exchange(sim::Host &host)
{
    std::printf("\nExchange cost per query (prompt supply; medians of 15 alternating rounds of 300)\n");
    Kestrane window;
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    Q_UNUSED(host)

    struct Query
    {
        const char *name;
        // -1 selects read_current(); other values go to run() as a command code.
        int code;
        // What the baseline sends. It has to be the command the console sends for the same entry,
        // or the difference would compare two unlike exchanges.
        QByteArray line;
    };
    // The order matters: the row after the loop takes overhead 0 as the current read and overhead
    // 1 as the status read.
    const Query queries[] = {{"MRI (current)", -1, "MRI\r\n"}, {"MST (status)", CMD_READ_STATUS, "MST\r\n"},
        {"MRP (DC link)", CMD_READ_DC_LINK, "MRP\r\n"}};
    Baseline baseline;
    baseline.open();
    constexpr int ROUNDS = 15;
    constexpr int PER_ROUND = 300;
    QList<double> overhead_us;
    for (const Query &q : queries) {
        QList<double> console_us;
        QList<double> base_us;
        for (int round = 0; round < ROUNDS; ++round) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < PER_ROUND; ++i) {
                if (q.code < 0)
                    probe.read_current();
                else
                    probe.run(q.code);
            }
            // The mean of one round, so the cost of reading the clock is spread over 300
            // exchanges: 45000 us in a round are 150 us each.
            console_us << kb::elapsed_us(clock) / PER_ROUND;
            clock.restart();
            for (int i = 0; i < PER_ROUND; ++i)
                baseline.query(q.line, 50);
            base_us << kb::elapsed_us(clock) / PER_ROUND;
        }
        const double c = median(console_us);
        const double b = median(base_us);
        add(QStringLiteral("%1: time per exchange [us]").arg(QLatin1String(q.name)), num(c, 1), num(b, 1),
            QStringLiteral("overhead %1 us").arg(num(c - b, 1)));
        // Kept in query order for the comparison below. Subtracting the bare exchange first
        // removes the different wire times of the two commands.
        overhead_us.append(c - b);
    }
    // The status read decodes the word and shows it on five status labels,
    // whose colours are set only when they change; the current read sets one
    // text.
    add(QStringLiteral("status read above the current read, each above its bare exchange [us]"),
        num(overhead_us.at(1) - overhead_us.at(0), 1), QString(),
        QStringLiteral("the word decoded onto five status labels, a colour set only when it changes"));

    // From the reply's arrival to the label: the parse, the formatting and the
    // label's new text, on replies as the supply sends them. A label returns
    // at once when its text does not change, so every reply carries another
    // value; the unchanged case is timed beside it.
    const QByteArray reply = baseline.query("MRI\r\n", 50);
    const QByteArray trimmed = reply.trimmed();
    // The position just behind the last colon. Everything before it is kept as the prefix of the
    // made-up replies. Without a colon lastIndexOf gives -1, the position becomes 0 and the prefix
    // is empty.
    const int value_at = trimmed.lastIndexOf(':') + 1;
    // A thousand different values in steps of 0.0193, from -9.9000 over -9.8807 up to 9.3807. They
    // are built before the clock starts, so making them is not part of the timing.
    QList<QByteArray> replies;
    for (int i = 0; i < 1000; ++i)
        replies.append(trimmed.left(value_at) + QByteArray::number(-9.9 + i * 0.0193, 'f', 4) + "\r\n");
    auto *label = kt::find<QLabel>(&window, "current_display_label");
    constexpr int N = 100000;
    QElapsedTimer clock;
    clock.start();
    // The index wraps every 1000 rounds, and neighbouring replies differ also at the wrap. The
    // last round, 99999, uses reply 999, which is the one quoted in the row's note.
    for (int i = 0; i < N; ++i)
        label->setText(current_display(reply_text(replies.at(i % replies.size()), TextCodec::Latin1)));
    const double changing_us = kb::elapsed_us(clock) / N;
    // Read now, because the next loop overwrites the label with the unchanged reply.
    const QString shown = label->text();
    clock.restart();
    // Only the first round can change the text. From then on the time is the parse and the
    // formatting, plus a setText that finds nothing to do.
    for (int i = 0; i < N; ++i)
        label->setText(current_display(reply_text(reply, TextCodec::Latin1)));
    const double same_us = kb::elapsed_us(clock) / N;
    add(QStringLiteral("MRI reply arrival to label text, a new value each time [us]"), num(changing_us, 2), QString(),
        QStringLiteral("'%1' shown as '%2'; the same text every time: %3 us")
            .arg(QString::fromLatin1(replies.at((N - 1) % replies.size()).trimmed()), shown, num(same_us, 2)));
    // The same with the label drawn at once, as the next paint would draw it.
    window.show();
    // Drawing needs a window that the platform has exposed. If it does not come up in time the run
    // goes on, and the printed line warns that the next figure may not include real painting.
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (window not exposed)\n");
    constexpr int DRAWN = 5000;
    clock.restart();
    for (int i = 0; i < DRAWN; ++i) {
        label->setText(current_display(reply_text(replies.at(i % replies.size()), TextCodec::Latin1)));
        // setText only asks for a later paint, and such requests are merged until the event loop
        // runs, which does not happen in this loop. repaint() draws at once, so each new text is
        // paid for.
        label->repaint();
    }
    add(QStringLiteral("the same, the label repainted after each [us]"), num(kb::elapsed_us(clock) / DRAWN, 1),
        QString(), QStringLiteral("window shown, platform %1").arg(QGuiApplication::platformName()));
}

// Calls the tick directly and times each call, since the GUI thread can do nothing else until it
// returns. The first window has its queue emptied and shows plain polling; the second keeps the
// queue that its connect filled.
void bench_blocking(sim::Host &host)
{
    std::printf("\nLongest GUI-thread block per tick\n");
    Kestrane window;
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    QList<double> prompt;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer clock;
        clock.start();
        probe.tick();
        prompt << kb::elapsed_ms(clock);
        // Runs outside the timed span, so events that the tick posted are served but not counted
        // as part of its block.
        QCoreApplication::processEvents();
    }
    // Sorted once, so that the last entry is the longest tick and the one at index 1000 of the
    // 2000 is the median.
    std::sort(prompt.begin(), prompt.end());
    Baseline baseline;
    baseline.open();
    QList<double> round_trips;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer clock;
        clock.start();
        baseline.query("MRI\r\n", 50);
        round_trips << kb::elapsed_ms(clock);
    }
    std::sort(round_trips.begin(), round_trips.end());
    add(QStringLiteral("prompt supply: longest / median tick [ms]"),
        num(prompt.last(), 3) + " / " + num(prompt.at(prompt.size() / 2), 3),
        num(round_trips.last(), 3) + " / " + num(round_trips.at(round_trips.size() / 2), 3),
        QStringLiteral("baseline: one loopback round trip"));

    // The same, the read run that every connect queues left in: 31 ticks
    // that each read a cell, with two 50 ms pauses per cell.
    Kestrane fresh;
    KestraneProbe fresh_probe(fresh);
    kt::connect_window(fresh, ADDRESS, PORT, true);
    QList<double> all;
    QList<double> cell_ticks;
    for (int i = 0; i < 2000; ++i) {
        // Worked out before the tick, because the tick changes both the toggle and the queue. A
        // tick takes a cell when the toggle is off and a memory read heads the queue. value(0)
        // gives a default on an empty queue, where at(0) would be out of range.
        const bool cell = !fresh_probe.poll_toggle() && fresh_probe.queue().value(0) == CMD_READ_MEM;
        QElapsedTimer clock;
        clock.start();
        fresh_probe.tick();
        const double ms = kb::elapsed_ms(clock);
        all << ms;
        if (cell)
            cell_ticks << ms;
        QCoreApplication::processEvents();
    }
    std::sort(all.begin(), all.end());
    std::sort(cell_ticks.begin(), cell_ticks.end());
    // Counts the ticks that took at least `ms`. With 100 it finds those that contain both 50 ms
    // pauses of a cell read.
    const auto at_least
        = [&all](double ms) { return std::count_if(all.begin(), all.end(), [ms](double t) { return t >= ms; }); };
    add(QStringLiteral("prompt supply, the read run after connect included: longest / median tick [ms]"),
        num(all.last(), 1) + " / " + num(all.at(all.size() / 2), 3), QString(),
        QStringLiteral("%1 of %2 ticks took 100 ms or more").arg(at_least(100)).arg(all.size()));
    // first() and last() need at least one entry, so without cell ticks the row is left out.
    if (!cell_ticks.isEmpty())
        add(QStringLiteral("memory-read tick: shortest / median / longest [ms] (bound 2 x 50 ms)"),
            num(cell_ticks.first(), 1) + " / " + num(median(cell_ticks), 1) + " / " + num(cell_ticks.last(), 1),
            QString(), QStringLiteral("%1 cell ticks after the connect").arg(cell_ticks.size()));
    Q_UNUSED(host)
}

// A supply that answers every command 30 ms late, at the shortest refresh:
// one request at a time, so the cadence follows the supply and the GUI thread
// waits in most of it. The window's tick (read_write_socket, what its poll
// timer runs) runs from a timer of the same period and type, so that each
// tick's block can be timed; the baseline makes one exchange per timeout.
void bench_slow_supply(sim::Host &host)
{
    // Three times the 10 ms tick, so the next timeout is due long before a reply is in. The supply
    // then sets the pace: 1000 / 30 = 33.3 commands/s where the timer alone would give 100.
    constexpr int DELAY_MS = 30;
    constexpr int REFRESH = 20;
    constexpr int RUN_MS = 6000;
    std::printf("\nSlow supply: every reply %d ms late, refresh %d ms (tick %d ms)\n", DELAY_MS, REFRESH, REFRESH / 2);
    Kestrane window;
    KestraneProbe probe(window);
    kt::find<QLineEdit>(&window, "refresh_lineEdit")->setText(QString::number(REFRESH));
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    // Set after the connect, so that the window is set up with prompt replies and only the
    // measured exchanges are late.
    host.set_delay_ms(DELAY_MS);

    // Runs one kind of tick for RUN_MS and returns the commands per second that reached the host
    // and the percentage of the time spent inside the ticks. Console and baseline both go through
    // it, so they share the timer, the clock and the counting.
    const auto drive = [&](const std::function<void()> &tick) {
        QTimer timer;
        // Copied from the window's timer because Qt's timer types differ in how far a timeout may
        // shift, which would change the rate at a period this short.
        timer.setTimerType(probe.poll_timer()->timerType());
        qint64 blocked_ns = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QElapsedTimer clock;
            clock.start();
            tick();
            blocked_ns += clock.nsecsElapsed();
        });
        // Each call counts from an empty record, so the baseline's figure does not include the
        // console's lines.
        host.clear_wire();
        QElapsedTimer wall;
        wall.start();
        timer.start(probe.refresh_ms());
        spin_events(RUN_MS);
        timer.stop();
        const double seconds = kb::elapsed_s(wall);
        // Total nanoseconds in ticks become seconds and then a share of the wall time: 5.7 s
        // blocked in 6.0 s are 95%.
        return std::make_pair(static_cast<double>(host.lines().size()) / seconds,
            100.0 * static_cast<double>(blocked_ns) / 1e9 / seconds);
    };
    const auto console = drive([&probe] { probe.tick(); });
    Baseline baseline;
    baseline.open();
    const auto base = drive([&baseline] { baseline.query("MRI\r\n", 50); });
    // The host is shared with the groups that follow, which expect prompt replies.
    host.set_delay_ms(0);
    spin_events(200); // the late replies come in and go
    add(QStringLiteral("slow supply (replies %1 ms late), refresh %2 ms: commands/s").arg(DELAY_MS).arg(REFRESH),
        num(console.first, 1), num(base.first, 1),
        QStringLiteral("nominal %1 ticks/s; one request at a time: at most 1000 / %2 = %3/s")
            .arg(1000 / probe.refresh_ms())
            .arg(DELAY_MS)
            .arg(num(1000.0 / DELAY_MS, 1)));
    add(QStringLiteral("slow supply: share of the time the GUI thread is blocked in ticks [%]"), num(console.second, 1),
        num(base.second, 1), QStringLiteral("each tick waits for its reply; the next tick is already due"));
}

// A silent supply at time-outs across the allowed range (10 to 1000 ms): a
// query waits 20 times for it, so that is the longest a tick can block; a
// memory read run waits four times per cell after its two 50 ms pauses.
void bench_timeouts(sim::Host &host, bool long_runs)
{
    std::printf("\nSilent supply across the reply time-outs\n");
    kt::DialogWatcher watcher;
    // A new window for each time-out, because the value is typed in before the connect and the
    // earlier window's state would otherwise carry over.
    for (const int timeout : {10, 50, 100, 200, 500, 1000}) {
        Kestrane window;
        KestraneProbe probe(window);
        kt::find<QLineEdit>(&window, "ans_wait_lineEdit")->setText(QString::number(timeout));
        kt::connect_window(window, ADDRESS, PORT, true);
        // Makes sure that the window works with the value typed in. The expected figures below are
        // computed from `timeout`, so with any other value in force the row would compare the
        // wrong numbers.
        if (probe.ans_wait_ms() != timeout) {
            add(QStringLiteral("time-out %1 ms").arg(timeout), QStringLiteral("not applied"), QString(),
                QStringLiteral("ans_wait_ms %1").arg(probe.ans_wait_ms()));
            continue;
        }
        probe.set_queue({});
        // bench_blocking recognises a cell read by the toggle being off. Turning it on, with the
        // queue empty, picks a plain polling tick for this measurement.
        probe.set_poll_toggle(true);
        // Only after the connect, which needs its replies. The simulator is switched back at the
        // end of the pass so that the next window can connect.
        host.set_silent(true);
        // One tick at 500 ms already blocks for about 10 s and one at 1000 ms for about 20 s.
        // Three ticks at 200 ms come to about 12 s.
        const int ticks = timeout >= 500 ? 1 : 3;
        double longest = 0;
        for (int i = 0; i < ticks; ++i) {
            QElapsedTimer clock;
            clock.start();
            probe.tick();
            longest = std::max(longest, kb::elapsed_ms(clock));
        }
        // The expected block is 20 times the time-out, and the note gives the excess: at 50 ms the
        // bound is 1000 ms, and a longest tick of 1020 ms shows as 2.00%.
        add(QStringLiteral("silent supply, time-out %1 ms: longest tick [ms]").arg(timeout), num(longest, 1),
            QStringLiteral("20 x %1 = %2").arg(timeout).arg(20 * timeout),
            QStringLiteral("+%1 %").arg(num(100.0 * (longest / (20.0 * timeout) - 1), 2)));

        // The memory run is timed at 50 ms, where it takes seconds, and at 1000 ms only on
        // request.
        if (timeout == 50 || (timeout == 1000 && long_runs)) {
            probe.set_queue({});
            // With the toggle off the first tick goes to the queue, so the run starts with a cell
            // and not with a polling tick.
            probe.set_poll_toggle(false);
            kt::find<QPushButton>(&window, "read_mem_button")->click();
            QElapsedTimer clock;
            clock.start();
            int cells = 0;
            // The ticks are called directly, one after the other, so no timer interval is added to
            // the time. The run ends when no read is left in the queue; the 300 s limit stops a
            // queue that does not empty.
            while (probe.queue().contains(CMD_READ_MEM) && clock.elapsed() < 300000) {
                probe.tick();
                ++cells;
            }
            const double seconds = kb::elapsed_s(clock);
            // Two 50 ms pauses and four waits for each of the 31 cells. Time-out 50 ms gives 31 x
            // (100 + 4 x 51) = 9424 ms, or 9.4 s, and 1000 ms gives 31 x (100 + 4 x 1001) = 127.2
            // s.
            const double bound = 31 * (2 * 50 + 4 * (timeout + 1)) / 1000.0;
            add(QStringLiteral("silent supply, time-out %1 ms: memory read run [s]").arg(timeout), num(seconds, 2),
                QStringLiteral("31 x (100 + 4 x %1 ms) = %2").arg(timeout + 1).arg(num(bound, 1)),
                QStringLiteral("%1 ticks, each one cell").arg(cells));
        }
        host.set_silent(false);
    }
    if (!long_runs)
        std::printf("  (the 127 s memory read run at 1000 ms: --long)\n");
}

// Here the window's own poll timer works the queue off in the event loop, with a supply that
// answers. The time therefore includes the timer's intervals, which the run in bench_timeouts
// leaves out.
void bench_memory_read(sim::Host &host)
{
    std::printf("\nFull memory read run\n");
    Kestrane window;
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    // Removes the read run that the connect queued, so that only the run started by the slot below
    // is timed.
    probe.set_queue({});
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "on_read_mem_button_clicked");
    {
        QEventLoop loop;
        QTimer check;
        // Looks once a millisecond whether a memory read is still queued, and gives up after 60 s
        // so that a stalled run still gives a row.
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!probe.queue().contains(CMD_READ_MEM) || clock.elapsed() > 60000)
                loop.quit();
        });
        check.start(1);
        loop.exec();
    }
    const double seconds = kb::elapsed_s(clock);
    probe.poll_timer()->stop();
    auto *table = kt::find<QTableWidget>(&window, "tableWidget");
    // A table cell that was not given an item returns a null pointer, so this counts the rows
    // whose second column holds one. It tells a complete run from one that ended early.
    int filled = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        filled += table->item(row, 1) != nullptr;
    Q_UNUSED(host)
    add(QStringLiteral("31 cells read [s] (lower bound 31 x 100 ms = 3.1 s)"), num(seconds, 3), QString(),
        QStringLiteral("%1 of 31 cells filled; %2% above the bound")
            .arg(filled)
            .arg(num(100 * (seconds / 3.1 - 1), 1)));
}

// Two spans of the same window: polling for 10 s, then connected with the timer stopped for 5 s.
// The difference between them is what polling costs.
void bench_cpu(sim::Host &host)
{
    std::printf("\nCPU and memory of the console (GUI thread only; the simulator runs on its own thread)\n");
    Kestrane window;
    window.show();
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    // Lets the first paints and the start of polling pass, so that they are not charged to the
    // steady state.
    spin_events(1000);
    double cpu = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    spin_events(10000);
    // Processor time over wall time: 0.15 s used in 10 s are 1.5% of one core.
    const double polling = 100.0 * (thread_cpu_seconds() - cpu) / kb::elapsed_s(clock);
    probe.poll_timer()->stop();
    cpu = thread_cpu_seconds();
    clock.restart();
    spin_events(5000);
    const double idle = 100.0 * (thread_cpu_seconds() - cpu) / kb::elapsed_s(clock);
    add(QStringLiteral("CPU, polling at the default refresh [% of a core]"), num(polling, 2));
    add(QStringLiteral("CPU, connected, polling stopped [% of a core]"), num(idle, 2));
    add(QStringLiteral("resident memory of the benchmark's process [MB]"), num(resident_mb(), 1), QString(),
        QStringLiteral("the simulator's thread and the earlier windows included; the program alone: below"));
    Q_UNUSED(host)
}

// Needs the GUI thread, as both the event loop and the processor time belong to the caller. It
// counts all that the thread does meanwhile: polling, drawing and logging together.
double gui_cpu_percent(int ms)
{
    const double cpu = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    spin_events(ms);
    return 100.0 * (thread_cpu_seconds() - cpu) / kb::elapsed_s(clock);
}

// Each measurement with the trend follows one without it in the same window, so slow changes of
// the machine touch both. The memory part at the end reuses the window with polling stopped.
void bench_trend(sim::Host &host)
{
    std::printf("\nTrend and logging at the default refresh (GUI thread; rounds of 10 s, without and with in turn)\n");
    QTemporaryDir dir;
    Kestrane window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (window not exposed)\n");
    KestraneProbe probe(window);
    // Refers to the page inside `window` and is valid only as long as that window.
    TrendTab &tab = *probe.trend_tab();
    auto *tabs = kt::find<QTabWidget>(&window, "tabWidget");
    auto *log_button = kt::find<QPushButton>(&window, "trend_log_button");
    // The page reads the log file's setting when it is built: name it by hand.
    kt::find<QLineEdit>(&window, "trend_log_file_lineEdit")->setText(dir.filePath(QStringLiteral("log.csv")));
    kt::connect_window(window, ADDRESS, PORT, false);
    probe.set_queue({});
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    spin_events(1000);

    // Without the trend: the Main page, no history, no log. With it: an hour
    // of history fed at the fastest poll, the page shown, the log on.
    const auto without = [&]() {
        // A click toggles the log, so it is pressed only when it is on; otherwise this would start
        // logging.
        if (log_button->isChecked())
            log_button->click();
        tabs->setCurrentIndex(0);
        tab.store().clear();
        // Half a second for the page change to be drawn and settle before the caller starts to
        // measure.
        spin_events(500);
    };
    double feed_ms = 0;
    const auto with = [&](int window_index) {
        // Starts from the known state: log off, history empty. The button click further down can
        // then only turn the log on.
        without();
        QElapsedTimer clock;
        clock.start();
        // Times never go back in the store: the fed hour ends now, before the
        // next live reading.
        tab.store().clear();
        // The history was cleared once more just before this, because live readings came in while
        // without() waited. Their times would lie after the start of the hour that is fed here.
        kb::feed_history(tab.store(), tab.now_ms());
        // Overwritten by each call, so the row at the end shows the last feeding.
        feed_ms = kb::elapsed_ms(clock);
        kt::find<QComboBox>(&window, "trend_window_comboBox")->setCurrentIndex(window_index);
        tabs->setCurrentWidget(&tab);
        log_button->click();
        spin_events(500);
    };

    without();
    // Taken before the first hour is fed. Later readings would not do, since memory freed by
    // clearing the history need not go back to the system.
    const double rss_without = resident_mb();
    // The index is also the one passed to with() for the combo box and the one into cpu_with and
    // intervals, so all of them have to keep the same order.
    const char *const windows[] = {"1 min", "10 min", "1 h"};
    constexpr int ROUNDS = 3;
    QList<double> cpu_without;
    QList<double> cpu_with[3];
    int intervals[3] = {};
    double rss_with = 0;
    int readbacks = 0;
    // Hides the table's list of the same name inside this function; add() still appends to the
    // list.
    qint64 rows = 0;
    double logged_s = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Every window length gets its own measurement without the trend just before it. That
        // makes nine values for the base and three for each window.
        for (int i = 0; i < 3; ++i) {
            without();
            cpu_without << gui_cpu_percent(10000);
            with(i);
            // Both counts are read after with() has settled and are subtracted afterwards. Rows
            // and readbacks from the settling time, and those of earlier rounds, do not enter.
            const qint64 rows_before = tab.log().rows_written();
            const int lines_before = count_lines(host, "MRI");
            cpu_with[i] << gui_cpu_percent(10000);
            logged_s += 10;
            rows += tab.log().rows_written() - rows_before;
            readbacks += count_lines(host, "MRI") - lines_before;
            intervals[i] = tab.redraw_interval_ms();
            // Keeps the highest reading over the nine measurements with the hour loaded.
            rss_with = std::max(rss_with, resident_mb());
        }
    }
    // The last round ended in with(2), so the store still holds the fed hour and the readings that
    // followed it.
    std::size_t points = 0;
    for (Quantity q : ALL_TREND_QUANTITIES)
        points += tab.store().points(q).size();

    // One redraw of the hour, timed alone.
    kt::find<QComboBox>(&window, "trend_window_comboBox")->setCurrentIndex(2);
    QList<double> redraws;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        // Called directly, so the time is that of the redraw alone, without the wait for the
        // page's own interval.
        tab.redraw();
        redraws << kb::elapsed_ms(clock);
    }

    const double base = median(cpu_without);
    add(QStringLiteral("CPU, Main page, no history, no log [% of a core]"), num(base, 2), QString(),
        QStringLiteral("median of %1 rounds").arg(cpu_without.size()));
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("CPU, Trend page, %1 window, 1 h of history, log on [% of a core]")
                .arg(QLatin1String(windows[i])),
            num(median(cpu_with[i]), 2), QString(),
            QStringLiteral("%1 more than without (median of %2); redraw every %3 ms")
                .arg(num(median(cpu_with[i]) - base, 2))
                .arg(ROUNDS)
                .arg(intervals[i]));
    add(QStringLiteral("one redraw of a 1 h window [ms] (median of 20)"), num(median(redraws), 2), QString(),
        QStringLiteral("%1 points in the history").arg(points));
    add(QStringLiteral("log rows written / current readbacks while logging"),
        QStringLiteral("%1 / %2").arg(rows).arg(readbacks), QString(),
        QStringLiteral("over %1 s of logging").arg(num(logged_s, 0)));
    add(QStringLiteral("resident memory without / with the hour [MB]"),
        QStringLiteral("%1 / %2").arg(num(rss_without, 1), num(rss_with, 1)), QString(),
        QStringLiteral("feeding the hour took %1 ms").arg(num(feed_ms, 0)));

    // A day at the fastest poll: the history stays one hour long.
    without();
    // Live readings carry the present time. One that came in between the two feeds below would be
    // later than most of the day still to be fed.
    probe.poll_timer()->stop();
    tab.store().clear();
    // This hour ends 23 hours ago and the next feed adds the 23 hours up to now, which makes 24
    // without a gap. Memory is read between the two, so both figures come from the same store as
    // it goes on.
    kb::feed_history(tab.store(), tab.now_ms() - 23LL * 3600 * 1000);
    const double rss_hour = resident_mb();
    kb::feed_history(tab.store(), tab.now_ms(), 23);
    const double rss_day = resident_mb();
    std::size_t day_points = 0;
    for (Quantity q : ALL_TREND_QUANTITIES)
        day_points += tab.store().points(q).size();
    add(QStringLiteral("resident memory after 1 h / 24 h fed at the fastest poll [MB]"),
        QStringLiteral("%1 / %2").arg(num(rss_hour, 1), num(rss_day, 1)), QString(),
        QStringLiteral("%1 points kept after the day").arg(day_points));
    tab.store().clear();
}

// The real program, the simulator in a process of its own: start to the
// window shown, and resident memory idle and connected. The program's hook
// (KESTRANE_BENCH_HOOK) says when the window is up and presses CONNECT.
void bench_program()
{
    std::printf("\nThe program kestrane, the simulator in another process\n");
    // Its own loopback address, as the simulator in this process still holds the same port on the
    // other one.
    const QString address = QStringLiteral("127.0.80.5");
    QProcess sim;
    sim.start(QStringLiteral(KESTRANE_SIM_PROGRAM),
        {QStringLiteral("--address"), address, QStringLiteral("--port"), QString::number(PORT),
            QStringLiteral("--no-module")});
    QByteArray sim_out;
    // Waits until the simulator says that it is ready, so the program cannot try to connect too
    // early. On failure its output goes into the note, and leaving the function ends the process
    // with the QProcess object.
    if (!kb::wait_for_output(sim, "supply on", sim_out, 10000)) {
        add(QStringLiteral("kestrane-sim"), QStringLiteral("did not start"), QString(),
            QString::fromLocal8Bit(sim_out));
        return;
    }
    // CONNECT reaches the simulator, never the default address.
    kt::seed_settings({{QStringLiteral("ip_address"), address}, {QStringLiteral("ip_port"), QString::number(PORT)}});

    // `platform` and `gl` (QT_XCB_GL_INTEGRATION, a null string: not set) for the program.
    const auto run = [](const char *hook, const QByteArray &until, int settle_ms, const QString &platform,
                         const QString &gl, double *ms, long *rss_kb) {
        // One start of the program in a new process. The time runs from the start to the text
        // `until` in its output; `rss_kb` is written only on success and the return value says
        // whether the text came.
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRANE_BENCH_HOOK"), QLatin1String(hook));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // Removed first, so that a value inherited from the caller's shell does not turn the case
        // without the integration into one with it.
        env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        if (!gl.isNull())
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), gl);
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(QStringLiteral(KESTRANE_PROGRAM), QStringList{});
        QByteArray seen;
        const bool ok = kb::wait_for_output(program, until, seen, 30000);
        *ms = kb::elapsed_ms(clock);
        if (ok) {
            // The program runs on in its own process while this thread sleeps, so its memory is
            // read after it has settled and not in the middle of starting.
            QThread::msleep(static_cast<unsigned long>(settle_ms));
            *rss_kb = kb::resident_kb(QString::number(program.processId()));
        }
        program.kill();
        // Waits for the process to be gone, so that the next start does not share the machine or
        // the simulator with it.
        program.waitForFinished(10000);
        return ok;
    };
    struct Memory
    {
        // Runs that failed are left out, so a list may hold fewer values than there were starts;
        // the rows give the real counts.
        QList<double> start_ms;
        QList<double> idle_mb;
        QList<double> connected_mb;
    };
    // Five starts without a connect give the start time and the idle memory, read 1 s after the
    // window is up. Three more press CONNECT and are read after 5 s. Start time is not taken from
    // these.
    const auto measure = [&run](const QString &platform, const QString &gl) {
        Memory m;
        for (int i = 0; i < 5; ++i) {
            double ms = 0;
            long rss = 0;
            if (run("1", "window shown", 1000, platform, gl, &ms, &rss)) {
                m.start_ms << ms;
                m.idle_mb << kb::kb_to_mb(rss);
            }
        }
        // Connected: the connect's read run (3.2 s) done and polling at the default refresh.
        for (int i = 0; i < 3; ++i) {
            double ms = 0;
            long rss = 0;
            if (run("connect", "connect pressed", 5000, platform, gl, &ms, &rss))
                m.connected_mb << kb::kb_to_mb(rss);
        }
        return m;
    };
    const Memory here = measure(QGuiApplication::platformName(), QString());
    // On an X display (scripts/bench.sh starts Xvfb): the platform operators run, without
    // and with the GL integration that the program leaves out unless asked.
    const bool x_display = qEnvironmentVariableIsSet("DISPLAY");
    // Without a display both stay empty, and the function returns before it would show them.
    const Memory xcb = x_display ? measure(QStringLiteral("xcb"), QString()) : Memory();
    const Memory xcb_gl = x_display ? measure(QStringLiteral("xcb"), QStringLiteral("xcb_glx")) : Memory();
    // Read before the kill, as the figures of a process are gone once it has ended.
    const long sim_kb = kb::resident_kb(QString::number(sim.processId()));
    sim.kill();
    sim.waitForFinished(10000);
    // An empty list would give a median of 0, which would look like a measurement.
    if (here.start_ms.isEmpty() || here.connected_mb.isEmpty()) {
        add(QStringLiteral("kestrane"), QStringLiteral("did not show its window or connect"));
        return;
    }
    add(QStringLiteral("kestrane: process start to window shown [ms] (median of %1)").arg(here.start_ms.size()),
        num(median(here.start_ms), 1), QString(), QStringLiteral("platform %1").arg(QGuiApplication::platformName()));
    // Repeats the check for empty lists, because one platform can fail while another worked. The
    // row then says so and the others still appear.
    const auto memory_row = [&](const QString &what, const Memory &m, const QString &note) {
        if (m.idle_mb.isEmpty() || m.connected_mb.isEmpty()) {
            add(what, QStringLiteral("did not show its window or connect"));
            return;
        }
        add(what, num(median(m.idle_mb), 1) + " / " + num(median(m.connected_mb), 1), QString(),
            QStringLiteral("medians of %1 / %2 runs; %3").arg(m.idle_mb.size()).arg(m.connected_mb.size()).arg(note));
    };
    memory_row(QStringLiteral("kestrane: resident memory, window shown / connected and polling [MB]"), here,
        QStringLiteral("platform %1; the simulator's process apart: %2 MB")
            .arg(QGuiApplication::platformName(), num(kb::kb_to_mb(sim_kb), 1)));
    if (!x_display) {
        add(QStringLiteral("kestrane on X11 (xcb): resident memory"), QStringLiteral("not measured"), QString(),
            QStringLiteral("no DISPLAY; scripts/bench.sh runs it under Xvfb"));
        return;
    }
    memory_row(
        QStringLiteral("kestrane on X11 (xcb, Xvfb): resident memory, window shown / connected and polling [MB]"), xcb,
        QStringLiteral("no GL integration loaded (QT_XCB_GL_INTEGRATION not set)"));
    memory_row(QStringLiteral("kestrane on X11 (xcb, Xvfb) with QT_XCB_GL_INTEGRATION=xcb_glx: resident memory [MB]"),
        xcb_gl, QStringLiteral("the user's choice: Qt's GLX integration and Mesa loaded"));
}

// Presses the module's reboot in a window connected to the supply at
// `supply`, the module's address `module` in the address field: the whole
// slot, and the longest stretch without an event in it.
void time_reboot(const QString &supply, const QString &module, const QString &what, const QString &note)
{
    Kestrane window;
    kt::connect_window(window, supply, PORT, true);
    kt::find<QLineEdit>(&window, "ip_lineEdit")->setText(module);
    FreezeMeter freeze;
    freeze.start();
    QElapsedTimer clock;
    clock.start();
    // click() returns only when the slot has ended, so the elapsed time is the whole reboot. The
    // meter's timer fires only where the slot itself runs events, which is what separates the
    // longest block from the whole.
    kt::find<QPushButton>(&window, "reboot_button")->click();
    const double seconds = kb::elapsed_s(clock);
    add(what + QStringLiteral(": whole / longest block [s]"),
        num(seconds, 2) + " / " + num(freeze.longest_ms() / 1000.0, 2), QString(), note);
}

// Blocks that do not follow the reply time-out: the connect with its MAC
// lookup, the module's address change and its reboot (the memory-read tick is
// in the blocking group).
void bench_long_blocks(sim::Host &host, bool long_runs)
{
    std::printf("\nOther long blocks of the GUI thread\n");
    kt::DialogWatcher watcher;
    {
        Kestrane window;
        KestraneProbe probe(window);
        QList<double> connects;
        QList<double> lookups;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer clock;
            clock.start();
            kt::connect_window(window, ADDRESS, PORT, true);
            connects << kb::elapsed_ms(clock);
            // The lookup is part of the connect just timed; it is called once more by itself to
            // show its share.
            clock.restart();
            probe.get_mac_address();
            lookups << kb::elapsed_ms(clock);
            kt::find<QPushButton>(&window, "connect_button")->click(); // disconnects
        }
        add(QStringLiteral("CONNECT pressed, prompt supply: the slot [ms] (median of 3)"), num(median(connects), 1),
            QString(),
            QStringLiteral("of it the MAC lookup (ping, then the neighbour table): %1 ms")
                .arg(num(median(lookups), 1)));
    }
    Q_UNUSED(host)

    // The network module of a simulated supply that answers.
    sim::Options options = sim_options();
    options.address = QHostAddress(QStringLiteral("127.0.80.3"));
    options.module = true;
    options.reboot_ms = 1000;
    // Has to live to the end of the reboot against it further down, so it is a local of the whole
    // function and not of the block below.
    sim::Host module_host(options);
    QString error;
    if (!module_host.start(&error)) {
        add(QStringLiteral("module simulator"), error);
        return;
    }
    {
        Kestrane window;
        KestraneProbe probe(window);
        kt::connect_window(window, options.address.toString(), PORT, true);
        // The new address is the one the module already has. The whole change is run through, and
        // the module can still be reached there for the reboot that follows.
        kt::find<QLineEdit>(&window, "new_ip_lineEdit")->setText(options.address.toString());
        FreezeMeter freeze;
        freeze.start();
        kt::find<QPushButton>(&window, "apply_new_ip_button")->click();
        // The change goes on in timer steps after the click has returned, so the event loop is run
        // until the step is back at 0 and the timer has stopped. Twelve steps of 150 ms and twenty
        // waits of 100 ms make about 3.8 s, well below the 60 s limit.
        const double seconds
            = run_until([&] { return probe.new_ip_step() == 0 && !probe.new_ip_timer()->isActive(); }, 60000);
        add(QStringLiteral("module address change, prompt module: whole / longest block [s]"),
            num(seconds, 2) + " / " + num(freeze.longest_ms() / 1000.0, 3), QString(),
            QStringLiteral("12 steps 150 ms apart, then 20 waits of 100 ms"));
    }
    time_reboot(options.address.toString(), options.address.toString(), QStringLiteral("module reboot, prompt module"),
        QStringLiteral("6 answered messages, then the progress of 101 x 180 ms = 18.2 s"));
    if (!long_runs) {
        std::printf("  (the reboot against a module that never answers, about 108 s: --long)\n");
        return;
    }
    // A command port that takes the connection and never answers: each of the
    // six messages waits its full 15 s.
    QTcpServer mute;
    if (!mute.listen(QHostAddress(QStringLiteral("127.0.80.4")), 30704)) {
        add(QStringLiteral("mute command port"), mute.errorString());
        return;
    }
    // The supply is the prompt simulator from main and only the module is mute, so the time comes
    // from the module's messages: 90 s and 18.2 s make the 108 s named above.
    time_reboot(ADDRESS, mute.serverAddress().toString(),
        QStringLiteral("module reboot, module accepts but never answers"),
        QStringLiteral("6 waits of 15 s = 90 s in one block, then the 18.2 s progress"));
}

// Each command waits for its reply before the next is sent, so this is the rate of single round
// trips: 20000 in 2.0 s are 10000/s. It shows how much of the other figures the simulator can
// account for.
void bench_simulator(sim::Host &host)
{
    std::printf("\nSimulator throughput\n");
    Q_UNUSED(host)
    Baseline client;
    client.open();
    const int n = 20000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i)
        client.query("MRI\r\n", 50);
    add(QStringLiteral("commands answered per second, one at a time"), num(n / (kb::elapsed_s(clock)), 0));
}

// Times the decoding of three inputs as large as the reader accepts, each long in another way: the
// most lines, the most rows, and one line that fills the whole size. Reading from disk is not part
// of it.
void bench_param_file()
{
    std::printf("\nParameter file reader, inputs at the size bound\n");
    const int bound = static_cast<int>(param_file::MAX_FILE_BYTES);
    QByteArray row_lines;
    // The 7 is the length of the line appended, so the text stops short of the bound and does not
    // pass it. With a bound of 1048576 bytes that makes 149796 lines, or 1048572 bytes. A row of
    // another length needs another number here.
    while (row_lines.size() + 7 <= bound)
        row_lines += "13:0.5\n";
    const struct
    {
        const char *what;
        QByteArray bytes;
    } inputs[] = {
        {"1 MiB of line feeds", QByteArray(bound, '\n')},
        {"1 MiB of row lines", row_lines},
        {"1 MiB without a line end", QByteArray(bound, '7')},
    };
    for (const auto &input : inputs) {
        QList<double> ms;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer clock;
            clock.start();
            const param_file::Read read = param_file::decode(input.bytes, 31);
            // The clock is read while the result still exists, so freeing it is not counted.
            ms.append(kb::elapsed_ms(clock));
            Q_UNUSED(read)
        }
        add(QStringLiteral("decode %1 (median of 5)").arg(QLatin1String(input.what)), num(median(ms), 1) + " ms");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes before the application and the windows, so that settings read or seeded later go to
    // the separate store.
    kt::isolate_settings_store();
    QApplication app(argc, argv);
    QString out;
    const QStringList args = app.arguments();
    // The option counts only with a value behind it; as the last argument it leaves `out` empty
    // and no file is written.
    const int at = args.indexOf(QStringLiteral("--out"));
    if (at >= 0 && at + 1 < args.size())
        out = args.at(at + 1);

    // One simulator serves the groups that take `host`. A group that makes it late or silent has
    // to set it back, since the next one uses it as it finds it.
    sim::Host host(sim_options());
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    const bool long_runs = args.contains(QStringLiteral("--long"));
    // Each arg() call fills the lowest place markers still open, so the calls have to stay in the
    // order of the numbers.
    const QString header = QStringLiteral("Kestrane benchmarks, %1, %2, %3 cores, run on CPUs %4, platform %5%6")
                               .arg(QDateTime::currentDateTime().toString(Qt::ISODate), cpu_model())
                               .arg(QThread::idealThreadCount())
                               .arg(allowed_cpus(), QGuiApplication::platformName(),
                                   long_runs ? QStringLiteral(", long cases included") : QString());
    std::printf("%s\n  %-58s %-18s %-18s %s\n", qPrintable(header), "measure", "console", "baseline", "note");

    // --only NAME runs one group.
    const int only_at = args.indexOf(QStringLiteral("--only"));
    const QString only = only_at >= 0 && only_at + 1 < args.size() ? args.at(only_at + 1) : QString();
    // Without --only every group runs. A name that matches none runs nothing and leaves a table
    // without rows.
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    // Rows appear in the order of these calls. The order also touches the memory figures, because
    // the process keeps what earlier groups allocated.
    if (wanted("simulator"))
        bench_simulator(host);
    if (wanted("cadence"))
        bench_cadence(host);
    if (wanted("exchange"))
        bench_exchange(host);
    if (wanted("blocking"))
        bench_blocking(host);
    if (wanted("slow"))
        bench_slow_supply(host);
    if (wanted("timeouts"))
        bench_timeouts(host, long_runs);
    if (wanted("long-blocks"))
        bench_long_blocks(host, long_runs);
    if (wanted("memory"))
        bench_memory_read(host);
    if (wanted("cpu"))
        bench_cpu(host);
    if (wanted("trend"))
        bench_trend(host);
    if (wanted("program"))
        bench_program();
    if (wanted("param-file"))
        bench_param_file();

    // Written once, after the last group: a run that is broken off has its rows on stdout only.
    if (!out.isEmpty()) {
        QFile file(out);
        if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream stream(&file);
            // A Markdown table with the run's header as its title, so the figures stay together
            // with the machine they were taken on.
            stream << "# " << header << "\n\n| measure | console | baseline | note |\n|---|---|---|---|\n";
            for (const Row &row : rows)
                stream << "| " << row.what << " | " << row.console << " | " << row.baseline << " | " << row.note
                       << " |\n";
        }
    }
    // The exit code tells only that the simulator started and the groups ran. A case that could
    // not be measured appears as a row with its reason.
    return 0;
}
