// Measures how the device link shares its thread between the poll and a run
// under way: the poll rate and the run's exchanges per second, with no run,
// with parameter read runs back to back and with cycling runs back to back,
// against a supply that answers at once and one that answers so late that a
// poll outlasts its period. Prints a table and writes it to the file given
// with --out. Run it inside a network namespace of its own.
//
// Usage: kestrane-bench-link-turns [--seconds S] [--out FILE]

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "bench_measure.h"
#include "link/supply_link.h"
#include "sim_host.h"

namespace {
// At this period the link's nominal rate is 1000 / 50 = 20 polls per second, the figure to hold
// the polls/s column against.
constexpr int POLL_PERIOD_MS = 50;

// Drops every published snapshot: measure() asks the link for its snapshot whenever it needs one.
class Quiet : public SupplyLink::Listener
{
public:
    void published(const LinkSnapshot &, quint32) override { }
};

// A deliberately short run: one cycle between +2 A and -2 A with two holds of 0.2 s. The 4 A swing
// at 40 A/s takes 0.1 s, so a window of several seconds holds many starts and ends of runs.
cycle::Plan bench_plan()
{
    cycle::Plan plan;
    plan.upper_a = 2.0;
    plan.lower_a = -2.0;
    plan.cycles = 1;
    plan.hold_upper_s = 0.2;
    plan.hold_lower_s = 0.2;
    plan.final_a = 0.5;
    plan.slew_a_per_s = 40;
    return plan;
}

enum class Load { None, ParameterReads, Cycling };

// The rates start at -1 so that the empty Row of an early return from measure() can be told from a
// true rate of 0; num() turns it into "failed".
struct Row
{
    double polls_per_s = -1;
    double status_reads_per_s = -1;
    double run_exchanges_per_s = -1;
    int runs_ended = 0;
};

// Sleeps between checks without running an event loop, so `done` must be something other threads
// bring about. It is tested before the clock, so a condition that already holds succeeds at once.
bool wait_for(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}

// Brings up a simulator and a link, lets the poll settle at the wanted delay, then keeps the load
// going for the window and derives the rates from the link's cycle count and the simulator's wire
// record. Any step that fails gives an empty Row.
Row measure(const QString &address, int delay_ms, Load load, double seconds)
{
    sim::Options o;
    o.address = QHostAddress(address);
    o.noise = 0.0;
    o.seed = 1;
    sim::Host host(o);
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return {};
    }
    LinkSettings s;
    s.address = address;
    s.port = host.port();
    s.poll_period_ms = POLL_PERIOD_MS;
    // Declared before the link, which is given its address, so that it is destroyed after it.
    Quiet quiet;
    SupplyLink link(s, &quiet);
    link.start();
    if (!wait_for([&] { return link.snapshot().link_up && link.snapshot().cycles > 0; }, 10000))
        return {};
    if (load == Load::Cycling && (!link.switch_on().ok() || !wait_for([&] { return link.snapshot().output_on; }, 5000)))
        return {};
    // Set only now, so that connecting and switching on run against prompt replies.
    host.set_delay_ms(delay_ms);
    // Two more cycles, because the first to finish may have begun before the delay changed: from
    // 7, cycle 8 may be mixed, while 9 ran wholly at the new delay.
    const quint64 settle = link.snapshot().cycles;
    if (!wait_for([&] { return link.snapshot().cycles >= settle + 2; }, 10000))
        return {};

    Row row;
    auto begin = [&] {
        if (load == Load::ParameterReads)
            return link.read_parameters().ok();
        if (load == Load::Cycling)
            return link.start_cycle(bench_plan()).ok();
        return true;
    };
    auto under_way = [&] {
        const LinkSnapshot n = link.snapshot();
        return load == Load::ParameterReads ? n.run != ParameterRun::None : load == Load::Cycling && n.cycling;
    };
    // Cleared before the first begin(), so that the exchanges which start the first run are
    // counted too.
    host.clear_wire();
    const quint64 first = link.snapshot().cycles;
    QElapsedTimer clock;
    clock.start();
    if (!begin())
        return {};
    while (kb::elapsed_s(clock) < seconds) {
        // With no load under_way() is always false, hence the separate test. A run still going
        // when the window closes is not counted as ended.
        if (load != Load::None && !under_way()) {
            ++row.runs_ended;
            if (!begin())
                return {};
        }
        QThread::msleep(2);
    }
    // The time, cycle count and wire record are taken before stop(), so that shutting down adds
    // nothing to them.
    const double took = kb::elapsed_s(clock);
    const quint64 last = link.snapshot().cycles;
    const QList<QByteArray> lines = host.lines();
    link.stop();

    const QRegularExpression run_line(QStringLiteral("^(MRG:|MRM:|MWSR:)"));
    int status_reads = 0;
    int run_exchanges = 0;
    for (const QByteArray &line : lines) {
        if (line == "MST")
            ++status_reads;
        else if (run_line.match(QString::fromUtf8(line)).hasMatch())
            ++run_exchanges;
    }
    // Divided by the time really taken, not the time asked for: 120 cycles in 6.0 s give 20.0.
    row.polls_per_s = static_cast<double>(last - first) / took;
    row.status_reads_per_s = status_reads / took;
    row.run_exchanges_per_s = run_exchanges / took;
    return row;
}

QString num(double value)
{
    return value < 0 ? QStringLiteral("failed") : QString::number(value, 'f', 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString out_path;
    double seconds = 6.0;
    const int out_at = args.indexOf(QStringLiteral("--out"));
    if (out_at >= 0 && out_at + 1 < args.size())
        out_path = args.at(out_at + 1);
    const int seconds_at = args.indexOf(QStringLiteral("--seconds"));
    // Text that is no number converts to 0 and so becomes a window of 1 s.
    if (seconds_at >= 0 && seconds_at + 1 < args.size())
        seconds = std::max(1.0, args.at(seconds_at + 1).toDouble());

    struct Case
    {
        const char *name;
        Load load;
    };
    const std::vector<Case> cases{
        {"no run", Load::None},
        {"parameter read runs back to back", Load::ParameterReads},
        {"cycling runs back to back", Load::Cycling},
    };
    const std::vector<int> delays{0, 25};

    QString table = QStringLiteral("# The device link's poll beside a run, %1, %2 cores\n\n")
                        .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                        .arg(QThread::idealThreadCount());
    table += QStringLiteral("Poll period %1 ms; %2 s per row. Polls: poll cycles completed per second; status "
                            "reads and run exchanges (MRG, MRM, MWSR) counted on the simulator's wire record.\n\n")
                 .arg(POLL_PERIOD_MS)
                 .arg(seconds);
    table += QStringLiteral("| reply delay [ms] | load | polls/s | status reads/s | run exchanges/s | runs ended |\n"
                            "|---|---|---|---|---|---|\n");
    int host = 1;
    for (const int delay : delays) {
        for (const Case &c : cases) {
            const Row r = measure(QStringLiteral("127.0.83.%1").arg(host++), delay, c.load, seconds);
            table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                         .arg(delay)
                         .arg(QLatin1String(c.name), num(r.polls_per_s), num(r.status_reads_per_s),
                             num(r.run_exchanges_per_s))
                         .arg(r.runs_ended);
            // The table ends in a newline, so its last section is empty and the one before it is
            // the row just added.
            std::printf("%s\n", qPrintable(table.section(QLatin1Char('\n'), -2, -2)));
            std::fflush(stdout);
        }
    }
    if (!out_path.isEmpty()) {
        QFile file(out_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) || file.write(table.toUtf8()) < 0)
            return 1;
    }
    return 0;
}
