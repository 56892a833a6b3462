// Measures the OrvexSupply device server with many supplies: one server with
// N devices against N simulated supplies on loopback, each polled at 10 Hz.
// For each run: the cadence each supply saw (from its wire record), the
// server's CPU and memory, a client's attribute read latency and the latency
// from a supply's reply to the change event at the client.
//
// The driver (this process without --client) runs the simulators on threads
// of its own and the server as a child process. The Tango client is a child
// process too, started again every few seconds: without a database the
// 9.3.4 client library loses its events some 10 s after subscribing (it
// listens for the server's heartbeat under another name than the server sends).
//
// Usage: bench_orvex_supply [--server PATH] [--seconds S] [--out FILE]
//        bench_orvex_supply --client PORT FIRST COUNT SECONDS [--setup]

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tango.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include "bench_device_server.h"
#include "bench_measure.h"
#include "bench_process.h"
#include "sim_host.h"

namespace bench {

constexpr int POLL_PERIOD_MS = 100;
constexpr int CLIENT_LIFE_S = 7; // below the client library's 10 s heartbeat check
constexpr int READ_ROUND_MS = 250; // the client reads every device's Current this often
constexpr int SUBSCRIBED_SETTLE_MS = 1000; // the events queued while subscribing are delivered meanwhile

QString sim_address(int i)
{
    return QStringLiteral("127.48.%1.%2").arg(i / 200).arg(1 + i % 200);
}

// Microseconds since the epoch. The result is compared with Tango time stamps, which are
// wall-clock times too, so a monotonic clock would not do. A double still holds whole microseconds
// of this size exactly.
double wall_us()
{
    timeval t;
    gettimeofday(&t, nullptr);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

// ---- The client child -------------------------------------------------------

class EventLatency : public Tango::CallBack
{
public:
    void push_event(Tango::EventData *ev) override
    {
        const double now = wall_us();
        std::lock_guard<std::mutex> lock(mutex);
        if (ev->err) {
            ++errors;
            return;
        }
        // The first event of a subscription carries the value as it was.
        if (std::find(started.begin(), started.end(), ev->attr_name) == started.end()) {
            started.push_back(ev->attr_name);
            return;
        }
        // While the client subscribes to the other devices, the events of the
        // first ones wait for it: that measures the client, not the server.
        if (!counting)
            return;
        const Tango::TimeVal &t = ev->attr_value->get_date();
        samples.push_back(now - (t.tv_sec * 1e6 + t.tv_usec));
    }
    std::mutex mutex;
    bool counting = false; // under the mutex
    std::vector<std::string> started;
    std::vector<double> samples;
    int errors = 0;
};

int client_main(int port, int first, int count, int seconds, bool setup)
{
    std::vector<std::unique_ptr<Tango::DeviceProxy>> devices;
    for (int i = first; i < first + count; ++i) {
        std::string url
            = QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no").arg(port).arg(kb::bench_device_name(i)).toStdString();
        devices.push_back(std::make_unique<Tango::DeviceProxy>(url));
        devices.back()->set_timeout_millis(10000);
    }
    if (setup) {
        // A current through every load, so that each reading differs a little from the last.
        for (auto &d : devices) {
            Tango::DeviceAttribute ramp("RampEnabled", false);
            d->write_attribute(ramp);
            Tango::DeviceAttribute current("Current", 1.0);
            d->write_attribute(current);
            d->command_inout("On");
            // Every reading an event: the finest threshold a facility could set, the most load.
            Tango::AttributeInfoListEx config;
            config.push_back(d->get_attribute_config("Current"));
            config.back().events.ch_event.abs_change = "1e-9";
            d->set_attribute_config(config);
        }
        std::fflush(stdout);
        _exit(0);
    }
    EventLatency events;
    std::vector<int> ids;
    ids.reserve(devices.size());
    for (auto &d : devices)
        ids.push_back(d->subscribe_event("Current", Tango::CHANGE_EVENT, &events));
    // Until the events queued meanwhile have been delivered.
    QThread::msleep(SUBSCRIBED_SETTLE_MS);
    std::vector<double> reads;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        const qint64 round = clock.elapsed();
        for (auto &d : devices) {
            QElapsedTimer one;
            one.start();
            Tango::DeviceAttribute a = d->read_attribute("Current");
            reads.push_back(kb::elapsed_us(one));
        }
        // The first round of reads sets up each device's connection in the
        // client and holds up its event thread as well: counted from the second.
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            events.counting = true;
        }
        const qint64 left = READ_ROUND_MS - (clock.elapsed() - round);
        if (left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    }
    std::lock_guard<std::mutex> lock(events.mutex);
    for (double r : reads)
        std::printf("R %.1f\n", r);
    for (double e : events.samples)
        std::printf("E %.1f\n", e);
    std::printf("X %d\n", events.errors);
    std::fflush(stdout);
    // Without the library's exit path, which may crash after the subscriptions.
    _exit(0);
}

// ---- The driver ---------------------------------------------------------------

struct RunResult
{
    int devices = 0;
    int silent = 0;
    double cadence_min = 0, cadence_median = 0; // per cent of nominal, over the answering supplies
    double cpu_percent = 0;
    kb::ProcessUse end;
    kb::ClientFigures client;
    double seconds = 0;
    QString problem;
};

class Driver
{
public:
    Driver(QString server, int seconds)
        : server_(std::move(server))
        , seconds_(seconds)
    {
    }

    RunResult run(int count, int silent, int orb_port)
    {
        RunResult r;
        r.devices = count;
        r.silent = silent;
        std::printf("== %d devices, %d silent\n", count, silent);
        std::fflush(stdout);

        std::vector<std::unique_ptr<sim::Host>> sims;
        for (int i = 0; i < count; ++i) {
            sim::Options o;
            o.address = QHostAddress(sim_address(i));
            o.module = false;
            o.seed = static_cast<quint32>(i + 1);
            auto host = std::make_unique<sim::Host>(o);
            QString error;
            if (!host->start(&error)) {
                r.problem = QStringLiteral("simulator %1: %2").arg(sim_address(i), error);
                return r;
            }
            sims.push_back(std::move(host));
        }

        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("devices.db"));
        kb::write_device_file(db, count, sim_address, POLL_PERIOD_MS);
        QProcess server;
        kb::start_device_server(server, server_, db, dir.path(), orb_port);
        QByteArray output;
        if (!kb::wait_for_output(server, kb::DEVICE_SERVER_READY, output, 60000)) {
            r.problem = QStringLiteral("the server did not start: ") + QString::fromLocal8Bit(output.right(500));
            return r;
        }
        const qint64 pid = server.processId();

        // Every supply polled, then a current through each load.
        auto polled = [&sims](int at_least) {
            return std::all_of(sims.begin(), sims.end(), [at_least](const std::unique_ptr<sim::Host> &h) {
                const QList<QByteArray> lines = h->lines();
                return std::count(lines.begin(), lines.end(), QByteArray("MRI")) >= at_least;
            });
        };
        QElapsedTimer clock;
        clock.start();
        while (!polled(5) && clock.elapsed() < 60000)
            QThread::msleep(100);
        client(orb_port, 0, count, true);
        for (int i = count - silent; i < count; ++i)
            sims[i]->set_silent(true);
        // Time for the silent ones to be noticed and the others to settle.
        QThread::msleep(5000);

        for (auto &h : sims)
            h->clear_wire();
        const kb::ProcessUse start = kb::process_use(pid);
        QElapsedTimer window;
        window.start();
        kb::ClientSamples samples;
        while (window.elapsed() < seconds_ * 1000LL)
            kb::add_client_lines(client(orb_port, 0, count - silent, false), samples);
        r.seconds = kb::elapsed_s(window);
        r.end = kb::process_use(pid);
        const double nominal = r.seconds * 1000.0 / POLL_PERIOD_MS;
        std::vector<double> cadences;
        for (int i = 0; i < count - silent; ++i) {
            const QList<QByteArray> lines = sims[i]->lines();
            cadences.push_back(
                100.0 * static_cast<double>(std::count(lines.begin(), lines.end(), QByteArray("MRI"))) / nominal);
        }
        r.cadence_min = *std::min_element(cadences.begin(), cadences.end());
        r.cadence_median = kb::percentile(cadences, 50);
        r.cpu_percent = 100.0 * (r.end.cpu_s - start.cpu_s) / r.seconds;
        r.client = kb::client_figures(samples);

        if (!kb::stop_process(server, 30000)) {
            r.problem = QStringLiteral("the server did not stop on SIGTERM");
        } else if (server.exitCode() != 0) {
            r.problem = QStringLiteral("the server ended with %1").arg(server.exitCode());
        }
        for (auto &h : sims)
            h->stop();
        return r;
    }

private:
    static QStringList client(int port, int first, int count, bool setup)
    {
        return kb::run_device_client(
            QCoreApplication::applicationFilePath(), port, first, count, CLIENT_LIFE_S, setup, 120000);
    }

    QString server_;
    int seconds_;
};

// "model name" is not present on every architecture, hence the fallback text. The core count is
// that of logical processors, so hyperthreads are included.
QString machine()
{
    QString cpu = QStringLiteral("unknown CPU");
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (f.open(QIODevice::ReadOnly)) {
        for (const QString &line : QString::fromLatin1(f.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("model name"))) {
                cpu = line.section(QLatin1Char(':'), 1).trimmed();
                break;
            }
    }
    return QStringLiteral("%1, %2 cores, %3")
        .arg(cpu)
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::prettyProductName());
}

int driver_main(const QString &server, int seconds, const QString &out_path)
{
    Driver driver(server, seconds);
    struct Plan
    {
        int devices;
        int silent;
    };
    const Plan plans[] = {{1, 0}, {10, 0}, {50, 0}, {50, 5}};
    QList<RunResult> results;
    int port = 28800;
    for (const Plan &plan : plans)
        results << driver.run(plan.devices, plan.silent, port++);

    QString table;
    QTextStream t(&table);
    t << "# OrvexSupply with many supplies, " << QDateTime::currentDateTime().toString(Qt::ISODate) << "\n\n";
    t << "Machine: " << machine() << ". Each device polled every " << POLL_PERIOD_MS
      << " ms; a client reads every device's Current every " << READ_ROUND_MS
      << " ms and takes its change events; windows of " << seconds << " s.\n\n";
    t << "| devices | silent | cadence min / median [% of 10 Hz] | server CPU [% of a core] | RSS (peak) [MiB] | "
         "threads | read p50 / p99 [ms] | reply to event p50 / p99 [ms] | reads / events | note |\n";
    t << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const RunResult &r : results) {
        t << "| " << r.devices << " | " << r.silent << " | "
          << QStringLiteral("%1 / %2").arg(r.cadence_min, 0, 'f', 1).arg(r.cadence_median, 0, 'f', 1) << " | "
          << QString::number(r.cpu_percent, 'f', 1) << " | "
          << QStringLiteral("%1 (%2)").arg(r.end.rss_mib, 0, 'f', 1).arg(r.end.peak_rss_mib, 0, 'f', 1) << " | "
          << r.end.threads << " | " << kb::client_cells(r.client, r.problem) << " |\n";
    }
    t.flush();
    kb::print_table(table, out_path);
    for (const RunResult &r : results)
        if (!r.problem.isEmpty())
            return 1;
    return 0;
}

} // namespace bench

int main(int argc, char *argv[])
{
    // Decided before the QCoreApplication is made, so a client runs without one. Six arguments are
    // the program name, --client and four numbers; --setup counts only as the seventh.
    if (argc >= 6 && std::string(argv[1]) == "--client")
        return bench::client_main(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
            argc >= 7 && std::string(argv[6]) == "--setup");

    QCoreApplication app(argc, argv);
    QString server = QStringLiteral(ORVEX_SUPPLY_PATH);
    QString out;
    int seconds = 30;
    const QStringList args = app.arguments();
    // Stops one short of the end because each option takes a value: an option without one at the
    // end is ignored, as are unknown words.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--server"))
            server = args.at(++i);
        else if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--out"))
            out = args.at(++i);
    }
    // The window is at least one client's life long. A value that is not a number reads as 0 and
    // so becomes 7 as well.
    return bench::driver_main(server, std::max(seconds, bench::CLIENT_LIFE_S), out);
}
