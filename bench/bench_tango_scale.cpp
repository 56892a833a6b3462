// Measures servers of hundreds of OrvexSupply devices against one simulator
// process that hosts every supply (kestrane-sim --supplies N), on loopback:
// the start-up time (to the server's ready line, and until every supply has
// its client), and, with a current through every load, the server's CPU and
// memory, a client's read latency and the latency from a supply's reply to
// the change event at the client. The server may be pinned to cores of its
// own (--server-cpus), the simulator and the clients to the others.
//
// The Tango client is orvex-supply-bench in its --client mode, a process
// started again every few seconds (see there why).
//
// Usage: kestrane-bench-tango-scale [--counts 100,250,500] [--seconds S]
//        [--server-cpus 0-3 --other-cpus 4-14] [--out FILE]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include "bench_device_server.h"
#include "bench_measure.h"
#include "bench_process.h"

namespace {

constexpr const char *FIRST_ADDRESS = "127.46.0.1";
constexpr int POLL_PERIOD_MS = 100;
// Passed to each client run, and also the shortest measuring window that main() allows.
constexpr int CLIENT_LIFE_S = 7;

QString address_of(int index)
{
    // Adds to the address as a number, so that indexes past the last octet carry over: index 255
    // gives 127.46.1.0.
    return QHostAddress(QHostAddress(QLatin1String(FIRST_ADDRESS)).toIPv4Address() + static_cast<quint32>(index))
        .toString();
}

struct Paths
{
    QString server;
    QString sim;
    QString client;
    QString server_cpus;
    QString other_cpus;
};

// One line of the table. A run that fails early leaves the later figures at zero, and main()
// relies on that for ready_s when it works out the growth.
struct Row
{
    int devices = 0;
    double ready_s = 0; // to the server's ready line
    double connected_s = 0; // until every supply has its client
    double cpu_percent = 0;
    kb::ProcessUse end;
    kb::ClientFigures client;
    QString problem;
};

// Runs one client to its end and returns its output lines, on the cores set aside for everything
// but the server.
QStringList run_client(const Paths &paths, int port, int count, bool setup)
{
    return kb::run_device_client(paths.client, port, 0, count, CLIENT_LIFE_S, setup, 300000, paths.other_cpus);
}

// The supplies that have a client now, from the simulator's own list.
int connected(QProcess &sim)
{
    // Drops output left from before, such as the tail of an earlier listing, which would otherwise
    // be counted again.
    sim.readAllStandardOutput();
    sim.write("list\nlist-end\n");
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Reads on until the closing marker, since a listing of hundreds of supplies can arrive in
    // pieces and a partial one would count too few.
    while (!out.contains("list-end") && clock.elapsed() < 30000) {
        sim.waitForReadyRead(100);
        out += sim.readAllStandardOutput();
    }
    // Counts supplies with exactly one client; the comma keeps "clients 10," from matching.
    return static_cast<int>(out.count("clients 1,"));
}

Row measure(const Paths &paths, int count, int seconds, int port)
{
    Row r;
    r.devices = count;
    std::printf("== %d devices\n", count);
    std::fflush(stdout);
    QProcess sim;
    kb::start_pinned(sim, paths.other_cpus, paths.sim,
        {QStringLiteral("--supplies"), QString::number(count), QStringLiteral("--address"),
            QLatin1String(FIRST_ADDRESS), QStringLiteral("--no-module"), QStringLiteral("--seed"), QStringLiteral("1"),
            QStringLiteral("--wire-limit"), QStringLiteral("100")});
    QByteArray banner;
    kb::wait_for_output(sim, "\n", banner, 60000);
    if (!banner.contains("supplies on")) {
        r.problem = QStringLiteral("simulator: ") + QString::fromLocal8Bit(banner);
        return r;
    }

    // Declared before the server's QProcess and so destroyed after it: the directory with the
    // database outlives the process that uses it, on the early returns too.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("devices.db"));
    kb::write_device_file(db, count, address_of, POLL_PERIOD_MS);
    QProcess server;
    QElapsedTimer clock;
    // Started just before the launch, so ready_s includes creating the process and, when pinned,
    // going through taskset.
    clock.start();
    kb::start_device_server(server, paths.server, db, dir.path(), port, paths.server_cpus);
    QByteArray output;
    const bool ready = kb::wait_for_output(server, kb::DEVICE_SERVER_READY, output, 300000);
    r.ready_s = kb::elapsed_s(clock);
    if (!ready) {
        r.problem = QStringLiteral("the server did not start: ") + QString::fromLocal8Bit(output.right(300));
        return r;
    }
    // The clock is not restarted: connected_s includes ready_s, and the 300 s are counted from the
    // server's launch. Each check asks the simulator for a full listing, hence the pause in
    // between.
    while (connected(sim) < count && clock.elapsed() < 300000)
        QThread::msleep(50);
    r.connected_s = kb::elapsed_s(clock);
    // The server's pid, through taskset's exec.
    const qint64 pid = server.processId();

    // The setup run and the pause after it come before the first CPU sample, which keeps their
    // cost out of the measured window.
    run_client(paths, port, count, true);
    QThread::msleep(3000);
    const kb::ProcessUse start = kb::process_use(pid);
    QElapsedTimer window;
    window.start();
    kb::ClientSamples samples;
    // Clients run one after another, and the last may end past the window. With 21 s and lives of
    // 7 s that is about three runs, all gathered into the same samples.
    while (window.elapsed() < seconds * 1000LL)
        kb::add_client_lines(run_client(paths, port, count, false), samples);
    // The time really taken, not `seconds`, because the last client can overrun and the CPU time
    // covers that stretch as well.
    const double span = kb::elapsed_s(window);
    r.end = kb::process_use(pid);
    // Relative to one core: 6.3 s of CPU time over 21 s is 30 %, and a server busy on several
    // cores can exceed 100 %.
    r.cpu_percent = 100.0 * (r.end.cpu_s - start.cpu_s) / span;
    r.client = kb::client_figures(samples);

    // The server goes first, while its supplies are still there, so the simulator's end does not
    // disturb its shutdown. The server gets SIGTERM, as no quit line is passed; a kill after 60 s
    // is noted in the row, whose figures stay.
    if (!kb::stop_process(server, 60000))
        r.problem = QStringLiteral("the server did not stop on SIGTERM");
    kb::stop_process(sim, 60000, "quit\n");
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Filled in the order of the fields; the two empty core lists mean no pinning unless the
    // options set them.
    Paths paths{QStringLiteral(ORVEX_SUPPLY_PATH), QStringLiteral(KESTRANE_SIM_PROGRAM),
        QStringLiteral(ORVEX_CLIENT_PATH), QString(), QString()};
    QList<int> counts{100, 250, 500};
    int seconds = 21;
    QString out;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &c : args.at(++i).split(QLatin1Char(',')))
                counts << c.toInt();
        } else if (a == QLatin1String("--seconds")) {
            seconds = args.at(++i).toInt();
        } else if (a == QLatin1String("--server-cpus")) {
            paths.server_cpus = args.at(++i);
        } else if (a == QLatin1String("--other-cpus")) {
            paths.other_cpus = args.at(++i);
        } else if (a == QLatin1String("--out")) {
            out = args.at(++i);
        }
    }
    QList<Row> rows;
    int port = 28860;
    // At least one client life per window, even for a shorter or unreadable --seconds. Every count
    // gets a port of its own, 28860, 28861 and so on, so a server does not depend on its
    // predecessor's port being free again.
    for (int n : counts)
        rows << measure(paths, n, std::max(seconds, CLIENT_LIFE_S), port++);

    QString table;
    QTextStream t(&table);
    t << "# OrvexSupply servers of hundreds of devices, " << QDateTime::currentDateTime().toString(Qt::ISODate)
      << "\n\n";
    t << "Machine: " << QThread::idealThreadCount() << " cores, " << QSysInfo::prettyProductName()
      << ". One simulator process hosts every supply; file database; each device polled every " << POLL_PERIOD_MS
      << " ms, a current through every load; a client reads every device's Current every 250 ms and takes its "
         "change events. Server on cores "
      << (paths.server_cpus.isEmpty() ? QStringLiteral("shared with the rest") : paths.server_cpus)
      << ", simulator and clients on " << (paths.other_cpus.isEmpty() ? QStringLiteral("any") : paths.other_cpus)
      << ". The growth exponent compares the start with the row before: 1 is linear.\n\n";
    t << "| devices | ready [s] | every supply connected [s] | per device [ms] | growth exponent | server CPU [% of a "
         "core] | RSS [MiB] | threads | read p50 / p99 [ms] | reply to event p50 / p99 [ms] | reads / events | note "
         "|\n";
    t << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    int failed = 0;
    for (int k = 0; k < rows.size(); ++k) {
        const Row &r = rows.at(k);
        QString growth = QStringLiteral("-");
        // Needs two start times above zero, so a row whose simulator failed gives "-" here and in
        // the row after it. From 100 to 250 devices, 2 s growing to 5 s gives log 2.5 / log 2.5 =
        // 1, while 12.5 s gives log 6.25 / log 2.5 = 2, which is quadratic.
        if (k > 0 && rows.at(k - 1).ready_s > 0 && r.ready_s > 0)
            growth = QString::number(
                std::log(r.ready_s / rows.at(k - 1).ready_s) / std::log(double(r.devices) / rows.at(k - 1).devices),
                'f', 2);
        // The time per device is taken from ready_s, not connected_s: 5 s for 250 devices is 20
        // ms.
        t << "| " << r.devices << " | " << QString::number(r.ready_s, 'f', 2) << " | "
          << QString::number(r.connected_s, 'f', 2) << " | " << QString::number(1000.0 * r.ready_s / r.devices, 'f', 2)
          << " | " << growth << " | " << QString::number(r.cpu_percent, 'f', 1) << " | "
          << QString::number(r.end.rss_mib, 'f', 1) << " | " << r.end.threads << " | "
          << kb::client_cells(r.client, r.problem) << " |\n";
        // Any note counts as a failure, a server that had to be killed included, and makes the
        // exit code 1 after the whole table is out.
        if (!r.problem.isEmpty())
            ++failed;
    }
    t.flush();
    kb::print_table(table, out);
    return failed ? 1 : 0;
}
