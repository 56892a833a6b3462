// Measures how long cycling runs take beside their ramps and holds: the run
// driven through the supply client (as kestrane-cli cycle drives it), the
// device server's link (as its Cycle command drives it, when built) and the
// console's run on its poll cycle, against the simulator on loopback. Each
// run is timed on the simulator's wire record, from the first ramp command
// to the slew-rate read that follows the arrival at the set-point. Prints a
// table and writes it to the file given with --out. Run it inside a network
// namespace of its own (scripts/bench.sh does).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

#include "bench_measure.h"
#include "link/cycle_client.h"
#include "link/cycle_run.h"
#include "link/supply_client.h"
#include "link/supply_link.h"
#include "sim_host.h"
#include "test_support.h"

namespace {
// With three runs the median is the middle time, so one slow run does not move it.
constexpr int RUNS = 3;

struct BenchPlan
{
    const char *name;
    cycle::Plan plan;
};

// One hold_s serves both the upper and the lower hold. Fields not set here, such as the tolerance,
// keep the defaults of cycle::Plan. The slew rate must be set in every plan, since ideal_ms,
// console_run and main dereference it.
cycle::Plan plan_of(double upper, double lower, int cycles, double hold_s, double final_a, int slew)
{
    cycle::Plan plan;
    plan.upper_a = upper;
    plan.lower_a = lower;
    plan.cycles = cycles;
    plan.hold_upper_s = hold_s;
    plan.hold_lower_s = hold_s;
    plan.final_a = final_a;
    plan.slew_a_per_s = slew;
    return plan;
}

// The time its ramps take at the slew rate from 0 A, and its holds.
double ideal_ms(const cycle::Plan &plan)
{
    double amperes = 0.0;
    double from = 0.0;
    double holds = 0.0;
    for (const cycle::Leg &leg : cycle::plan_legs(plan)) {
        amperes += std::fabs(leg.target_a - from);
        from = leg.target_a;
        holds += leg.hold_s;
    }
    // Legs to 2, -2 and 1 A make 2 + 4 + 3 = 9 A, which is 90 ms at 100 A/s; holds of 0.1 s at the
    // first two add 200 ms, giving 290 ms.
    return amperes / *plan.slew_a_per_s * 1000.0 + holds * 1000.0;
}

// The same walk over the legs as in ideal_ms, without the holds. main prints both figures side by
// side, so both must start from 0 A.
double ramped_a(const cycle::Plan &plan)
{
    double amperes = 0.0;
    double from = 0.0;
    for (const cycle::Leg &leg : cycle::plan_legs(plan)) {
        amperes += std::fabs(leg.target_a - from);
        from = leg.target_a;
    }
    return amperes;
}

// First ramp to the slew-rate read after the last ramp, on the wire; negative
// when not there. (Every plan here sets a rate of its own, which the run
// reads again before it restores the supply's.)
double wire_ms(const sim::Host &host)
{
    qint64 first = -1;
    qint64 last_ramp = -1;
    qint64 end = -1;
    for (const sim::WireEntry &entry : host.wire()) {
        // MRM:STOP carries the ramp prefix without a target; counted as a ramp, it would discard
        // an end already found.
        if (entry.data.startsWith("MRM:") && entry.data != "MRM:STOP") {
            if (first < 0)
                first = entry.ms;
            last_ramp = entry.ms;
            // A further ramp discards the end found so far, so reads between legs do not count.
            // With ramps at 0 and 40 ms and MRSR at 10, 75 and 80 ms, the 10 is dropped, 75 is
            // kept and 80 is ignored: the result is 75 ms.
            end = -1;
        } else if (entry.data == "MRSR" && last_ramp >= 0 && end < 0) {
            end = entry.ms;
        }
    }
    return first >= 0 && end >= 0 ? double(end - first) : -1.0;
}

// Port 0 leaves the choice of a free port to the system, so the callers ask host.port() once the
// simulator has started. The 10 A/s is the rate that to_zero puts back.
sim::Options options_at(const char *address)
{
    sim::Options o;
    o.address = QHostAddress(QLatin1String(address));
    o.port = 0;
    o.module = false;
    o.noise = 0.0;
    o.seed = 1;
    o.slew_a_per_s = 10.0;
    return o;
}

// Brings the supply's current back to 0 A between runs.
bool to_zero(sim::Host &host, SupplyClient &client)
{
    // ideal_ms counts from 0 A, so each run must begin there. The rate is raised to 100 A/s for
    // the way back, 10 ms from the 1 A that the plans end at, and set to 10 again afterwards.
    if (!client.write_slew_rate(100).ok() || !client.set_current(0.0, true).ok())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (std::fabs(host.state().current_a) > 1e-9 && clock.elapsed() < 10000)
        QThread::msleep(5);
    return client.write_slew_rate(10).ok();
}

double client_run(sim::Host &host, const cycle::Plan &plan)
{
    SupplyClient client;
    if (!client.connect_to(host.options().address.toString(), host.port(), Transport::Tcp).ok()
        || !client.output_on().ok() || !to_zero(host, client))
        return -1;
    // Cleared only after to_zero, whose own ramp wire_ms could otherwise take as the first of the
    // run.
    host.clear_wire();
    cycle::Run run(plan, {-20.0, 20.0});
    cycle::drive(client, run);
    if (run.ending() != cycle::Ending::Reached)
        std::fprintf(stderr, "run: %s\n", qPrintable(run.report()));
    return run.ending() == cycle::Ending::Reached ? wire_ms(host) : -1.0;
}

// Gives SupplyLink the listener it is constructed with; device_run polls snapshot() instead of
// acting on what is published.
struct Quiet : SupplyLink::Listener
{
    void published(const LinkSnapshot &, quint32) override { }
};

double device_run(sim::Host &host, const cycle::Plan &plan)
{
    {
        // This client has a scope of its own, so it is gone before the link starts and takes no
        // part in the timed run.
        SupplyClient client;
        if (!client.connect_to(host.options().address.toString(), host.port(), Transport::Tcp).ok()
            || !client.output_on().ok() || !to_zero(host, client))
            return -1;
    }
    LinkSettings s;
    s.address = host.options().address.toString();
    s.port = host.port();
    s.poll_period_ms = 100;
    // Declared ahead of link, so it is destroyed after it and the link's pointer stays valid for
    // the link's whole life.
    Quiet quiet;
    SupplyLink link(s, &quiet);
    link.start();
    QElapsedTimer clock;
    clock.start();
    while (!(link.snapshot().link_up && link.snapshot().cycles > 0) && clock.elapsed() < 10000)
        QThread::msleep(5);
    host.clear_wire();
    if (!link.start_cycle(plan).ok())
        return -1;
    // Counts on snapshot() showing cycling once start_cycle has returned; a false there would end
    // the wait at once.
    while (link.snapshot().cycling && clock.elapsed() < 120000)
        QThread::msleep(5);
    const LinkSnapshot n = link.snapshot();
    return n.cycle_ending == cycle::Ending::Reached ? wire_ms(host) : -1.0;
}

// The window lives in this thread, so waiting has to process its events; a sleep would stall it.
// The caller is not told whether done() held or the time ran out.
void spin_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double console_run(sim::Host &host, const cycle::Plan &plan, int refresh_ms)
{
    {
        SupplyClient client;
        if (!client.connect_to(host.options().address.toString(), host.port(), Transport::Tcp).ok()
            || !client.output_on().ok() || !to_zero(host, client))
            return -1;
    }
    Kestrane window;
    KestraneProbe probe(window);
    kt::find<QLineEdit>(&window, "refresh_lineEdit")->setText(QString::number(refresh_ms));
    kt::connect_window(window, host.options().address.toString(), host.port(), false);
    // Applies the refresh text set above. The slot is called by name, so renaming it breaks this
    // at run time and not when compiling.
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    // The connect's read of the parameter memory is done first.
    spin_until([&] { return !host.lines().isEmpty() && !host.lines().last().startsWith("MRG"); }, 10000);
    // The condition never holds, so this is a fixed 4 s of event processing. The wait above can
    // end on any last line that is not an MRG, including one sent before the first MRG.
    spin_until([&] { return false; }, 4000);
    kt::find<QDoubleSpinBox>(&window, "cycle_upper_spin")->setValue(plan.upper_a);
    kt::find<QDoubleSpinBox>(&window, "cycle_lower_spin")->setValue(plan.lower_a);
    kt::find<QSpinBox>(&window, "cycle_cycles_spin")->setValue(plan.cycles);
    kt::find<QDoubleSpinBox>(&window, "cycle_hold_upper_spin")->setValue(plan.hold_upper_s);
    kt::find<QDoubleSpinBox>(&window, "cycle_hold_lower_spin")->setValue(plan.hold_lower_s);
    kt::find<QDoubleSpinBox>(&window, "cycle_final_spin")->setValue(plan.final_a);
    auto *approach = kt::find<QComboBox>(&window, "cycle_approach_comboBox");
    // findText gives -1 for a missing entry and setCurrentIndex(-1) leaves nothing selected, so
    // the text must match an entry.
    approach->setCurrentIndex(approach->findText(QStringLiteral("below")));
    kt::find<QDoubleSpinBox>(&window, "cycle_tolerance_spin")->setValue(plan.tolerance_a);
    kt::find<QSpinBox>(&window, "cycle_slew_spin")->setValue(*plan.slew_a_per_s);
    host.clear_wire();
    kt::find<QPushButton>(&window, "cycle_start_button")->click();
    auto *abort = kt::find<QPushButton>(&window, "cycle_abort_button");
    // The abort button shows whether a cycle is running. Without this first wait the next one
    // could find the button still disabled and end before the run had begun.
    spin_until([&] { return abort->isEnabled(); }, 5000);
    spin_until([&] { return !abort->isEnabled(); }, 120000);
    return wire_ms(host);
}

// Negative values mark a failure throughout, so a failed time and its ratio both print as a word
// instead of a number.
QString num(double value, int decimals)
{
    return value < 0 ? QStringLiteral("failed") : QString::number(value, 'f', decimals);
}
} // namespace

int main(int argc, char *argv[])
{
    kt::isolate_settings_store();
    QApplication app(argc, argv);
    QString out_path;
    const QStringList args = app.arguments();
    const int out_at = args.indexOf(QStringLiteral("--out"));
    if (out_at >= 0 && out_at + 1 < args.size())
        out_path = args.at(out_at + 1);

    sim::Host host(options_at("127.0.82.1"));
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    // Seeded only now because the port is not known until the simulator has started.
    kt::seed_settings({{QStringLiteral("ip_address"), host.options().address.toString()},
        {QStringLiteral("ip_port"), QString::number(host.port())}});

    // The plans range from short ramps to long ones: 4 A at 100 A/s takes 40 ms, less than one 50
    // ms refresh, while 6 A at 5 A/s takes 1200 ms. A fixed delay per leg therefore weighs far
    // more on the first plans' ratio.
    const std::vector<BenchPlan> plans{
        {"2 cycles between 2 and -2 A at 100 A/s, 0.1 s holds, then 1 A", plan_of(2, -2, 2, 0.1, 1, 100)},
        {"2 cycles between 2 and -2 A at 100 A/s, no holds, then 1 A", plan_of(2, -2, 2, 0.0, 1, 100)},
        {"2 cycles between 3 and -3 A at 30 A/s, 0.2 s holds, then 1 A", plan_of(3, -3, 2, 0.2, 1, 30)},
        {"1 cycle between 3 and -3 A at 5 A/s, 0.5 s holds, then 1 A", plan_of(3, -3, 1, 0.5, 1, 5)},
    };
    struct Path
    {
        const char *name;
        std::function<double(const cycle::Plan &)> run;
    };
    std::vector<Path> paths{
        {"supply client (kestrane-cli cycle)", [&](const cycle::Plan &p) { return client_run(host, p); }},
        {"device link (OrvexSupply Cycle, poll 100 ms)", [&](const cycle::Plan &p) { return device_run(host, p); }},
        {"console, refresh 50 ms (the default)", [&](const cycle::Plan &p) { return console_run(host, p, 50); }},
        {"console, refresh 20 ms", [&](const cycle::Plan &p) { return console_run(host, p, 20); }},
    };

    QString table = QStringLiteral("# Cycling runs beside their ramps and holds, %1, %2 cores\n\n")
                        .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                        .arg(QThread::idealThreadCount());
    table += QStringLiteral("First ramp command to the slew-rate read after the arrival at the set-point, on the "
                            "simulator's wire record; median of %1 runs, each from 0 A. A leg counts as arrived "
                            "once the current is within the plan's tolerance (0.05 A) of its target, so a run may "
                            "take a little less than its ideal.\n\n")
                 .arg(RUNS);
    table += QStringLiteral("| plan | ideal: ramps at the slew rate and holds | run by | run [ms] | ratio |\n"
                            "|---|---|---|---|---|\n");
    for (const BenchPlan &p : plans) {
        const double ideal = ideal_ms(p.plan);
        for (const Path &path : paths) {
            std::vector<double> ms;
            for (int run = 0; run < RUNS; ++run) {
                const double t = path.run(p.plan);
                if (t >= 0)
                    ms.push_back(t);
            }
            // A single failed run marks the whole row as failed, so a median never rests on fewer
            // runs than the heading states.
            const double m = ms.size() == std::size_t(RUNS) ? kb::median(ms) : -1.0;
            // Each arg call fills the lowest place numbers still open, so the order of the calls
            // must follow the columns.
            table += QStringLiteral("| %1 | %2 A / %3 A/s + holds = %4 ms | %5 | %6 | %7 |\n")
                         .arg(QLatin1String(p.name), num(ramped_a(p.plan), 0))
                         .arg(*p.plan.slew_a_per_s)
                         .arg(num(ideal, 0), QLatin1String(path.name), num(m, 0), num(m < 0 ? -1 : m / ideal, 2));
            // The table ends in a newline, so its last section is empty and section -2 is the row
            // just added. Flushing shows each row as soon as it is measured, even through a pipe.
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
