// Measures kestrane-cli end to end, process start to exit, against the
// simulator on loopback: one "status" beside a minimal socket program of ours
// that makes the same exchanges, one "params read" of the 31 cells beside
// its lower bound, and one cycling run beside the time its ramps and holds take. Prints a table and writes it to the
// file given with --out. Run it inside a network namespace of its own (scripts/bench.sh does).

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "bench_measure.h"
#include "link/supply_client.h"
#include "link/supply_protocol.h"
#include "sim_host.h"

namespace {
const QString ADDRESS = QStringLiteral("127.0.81.1");
constexpr int STATUS_RUNS = 30;
constexpr int PARAMS_RUNS = 3;
constexpr int CYCLE_RUNS = 3;

// Wall time of one run of a program, in milliseconds; negative when it failed.
double run_ms(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    const double ms = kb::elapsed_ms(clock);
    if (out)
        *out = p.readAllStandardOutput();
    return ms;
}

QString num(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString out_path;
    const QStringList args = app.arguments();
    const int out_at = args.indexOf(QStringLiteral("--out"));
    if (out_at >= 0 && out_at + 1 < args.size())
        out_path = args.at(out_at + 1);

    sim::Options options;
    options.address = QHostAddress(ADDRESS);
    options.module = false;
    options.noise = 0.0;
    options.seed = 1;
    sim::Host host(options);
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    const QString port = QString::number(host.port());
    const QString dir = QCoreApplication::applicationDirPath();
    const QString cli = dir + QStringLiteral("/../cli/kestrane-cli");
    const QString minimal = dir + QStringLiteral("/kestrane-minimal-status");

    // Both programs read the same seven replies; each run is one process, start to exit.
    std::vector<double> cli_ms;
    std::vector<double> minimal_ms;
    QByteArray cli_out;
    QByteArray minimal_out;
    for (int run = 0; run < STATUS_RUNS; ++run) {
        // Alternating, so that a slow spell of the machine weighs on both.
        const double m = run_ms(minimal, {ADDRESS, port}, &minimal_out);
        const double c = run_ms(
            cli, {QStringLiteral("status"), QStringLiteral("-a"), ADDRESS, QStringLiteral("--port"), port}, &cli_out);
        if (m < 0 || c < 0)
            return 1;
        minimal_ms.push_back(m);
        cli_ms.push_back(c);
    }

    // The same exchanges in process: what the program's start and output cost on top.
    std::vector<double> in_process_ms;
    for (int run = 0; run < STATUS_RUNS; ++run) {
        QElapsedTimer clock;
        clock.start();
        SupplyClient client;
        if (!client.connect_to(ADDRESS, host.port(), Transport::Tcp).ok() || !client.read_status().ok()
            || !client.read_current().ok() || !client.read_voltage().ok() || !client.read_dc_link().ok()
            || !client.read_temp_mosfet().ok() || !client.read_temp_shunt().ok() || !client.read_version().ok())
            return 1;
        in_process_ms.push_back(kb::elapsed_ms(clock));
    }

    std::vector<double> params_ms;
    for (int run = 0; run < PARAMS_RUNS; ++run) {
        QByteArray text;
        const double ms = run_ms(cli,
            {QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("-a"), ADDRESS, QStringLiteral("--port"),
                port},
            &text);
        if (ms < 0 || text.count('\n') != supply::CELL_COUNT)
            return 1;
        params_ms.push_back(ms);
    }
    const double bound_ms = supply::CELL_COUNT * 2.0 * supply::CELL_READ_PAUSE_MS;

    // Two cycles between 3 and -3 A at 30 A/s holding 0.2 s, then 1 A from
    // below: 25 A of ramps (0 to 3, three legs of 6 A, -3 to 1) and four
    // holds, from 0 A each time.
    std::vector<double> cycle_ms;
    const QStringList cycle_args{QStringLiteral("cycle"), QStringLiteral("-a"), ADDRESS, QStringLiteral("--port"), port,
        QStringLiteral("--upper"), QStringLiteral("3"), QStringLiteral("--lower"), QStringLiteral("-3"),
        QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--hold"), QStringLiteral("0.2"),
        QStringLiteral("--final"), QStringLiteral("1"), QStringLiteral("--slew"), QStringLiteral("30")};
    const QStringList to_zero{
        QStringLiteral("set"), QStringLiteral("0"), QStringLiteral("-a"), ADDRESS, QStringLiteral("--port"), port};
    if (run_ms(cli, {QStringLiteral("on"), QStringLiteral("-a"), ADDRESS, QStringLiteral("--port"), port}) < 0)
        return 1;
    for (int run = 0; run < CYCLE_RUNS; ++run) {
        if (run_ms(cli, to_zero) < 0)
            return 1;
        while (host.state().current_a != 0.0)
            QThread::msleep(5);
        const double ms = run_ms(cli, cycle_args);
        if (ms < 0)
            return 1;
        cycle_ms.push_back(ms);
    }
    const double cycle_bound_ms = 25.0 / 30.0 * 1000.0 + 4 * 200.0;

    const double cli_status = kb::median(cli_ms);
    const double minimal_status = kb::median(minimal_ms);
    const double params = kb::median(params_ms);
    QString table = QStringLiteral("# kestrane-cli benchmarks, %1, %2 cores\n\n")
                        .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                        .arg(QThread::idealThreadCount());
    table += QStringLiteral("| measure | kestrane-cli | baseline | ratio |\n|---|---|---|---|\n");
    table += QStringLiteral(
        "| `status`, process start to exit [ms] (median of %1) | %2 | %3 (minimal socket program) | %4 |\n")
                 .arg(STATUS_RUNS)
                 .arg(num(cli_status, 2), num(minimal_status, 2), num(cli_status / minimal_status, 2));
    table += QStringLiteral("| `status` exchanges in process, same client [ms] (median of %1) | %2 |  |  |\n")
                 .arg(STATUS_RUNS)
                 .arg(num(kb::median(in_process_ms), 2));
    table += QStringLiteral(
        "| `params read`, 31 cells, start to exit [ms] (median of %1) | %2 | %3 (31 x 100 ms of pauses) | %4 |\n")
                 .arg(PARAMS_RUNS)
                 .arg(num(params), num(bound_ms, 0), num(params / bound_ms, 3));
    const double cycle = kb::median(cycle_ms);
    table += QStringLiteral("| `cycle`, 2 cycles of 5 legs, start to exit [ms] (median of %1) | %2 | %3 (the ramps at "
                            "the slew rate and the holds, 25 A / 30 A/s + 4 x 0.2 s) | %4 |\n")
                 .arg(CYCLE_RUNS)
                 .arg(num(cycle), num(cycle_bound_ms, 0), num(cycle / cycle_bound_ms, 3));
    return kb::print_table(table, out_path) ? 0 : 1;
}
