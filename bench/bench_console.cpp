// Measures the console against the simulator on loopback, beside a baseline
// client that makes the same exchanges with the same waits but no window.
// Prints a table and writes it to the file given with --out.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include "link/command_codes.h"
#include "commands/reply.h"
#include "link/exchange.h"
#include "sim_host.h"
#include "test_support.h"

namespace {

const QString ADDRESS = QStringLiteral("127.0.80.1");
constexpr quint16 PORT = 10001;

struct Row
{
    QString what;
    QString console;
    QString baseline;
    QString note;
};
QList<Row> rows;

void add(const QString &what, const QString &console, const QString &baseline = QString(),
         const QString &note = QString())
{
    rows.append({what, console, baseline, note});
    std::printf("  %-58s %-18s %-18s %s\n", qPrintable(what), qPrintable(console), qPrintable(baseline),
                qPrintable(note));
    std::fflush(stdout);
}

QString num(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

double thread_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void spin_events(int ms)
{
    // Runs the event loop, idle between events, for this long.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int count_lines(const sim::Host &host, const QByteArray &line)
{
    const QList<QByteArray> lines = host.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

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
    bool open()
    {
        socket.connectToHost(QHostAddress(ADDRESS), PORT);
        return socket.waitForConnected(3000);
    }
    QByteArray query(const QByteArray &command, int wait_ms)
    {
        socket.readAll();
        socket.write(command);
        socket.flush();
        QByteArray reply;
        for (int pass = 0; pass < 20; ++pass) {
            if (socket.waitForReadyRead(wait_ms)) {
                reply += socket.readAll();
                if (reply.contains('\r'))
                    break;
            } else if (!reply.isEmpty()) {
                break;
            }
        }
        return reply;
    }
    QTcpSocket socket;
};

void bench_cadence(sim::Host &host)
{
    std::printf("\nPoll cadence (ticks/s and current readbacks/s, achieved / nominal)\n");
    for (const int refresh : {20, 50, 200}) {
        const int tick_ms = refresh / 2;
        const double nominal_ticks = 1000.0 / tick_ms;
        const int run_ms = refresh >= 200 ? 9000 : 4000;

        Kestrane window;
        KestraneProbe probe(window);
        kt::find<QLineEdit>(&window, "refresh_lineEdit")->setText(QString::number(refresh));
        kt::connect_window(window, ADDRESS, PORT, true);
        probe.set_queue({});  // the connect's memory read is measured on its own below
        int ticks = 0;
        QObject::connect(probe.poll_timer(), &QTimer::timeout, [&ticks] { ++ticks; });
        host.clearWire();
        QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
        QElapsedTimer clock;
        clock.start();
        spin_events(run_ms);
        const double seconds = clock.elapsed() / 1000.0;
        const int mri = count_lines(host, "MRI");
        const int exchanges = host.lines().size();
        probe.poll_timer()->stop();

        // Baseline: a plain timer loop of the same period making one exchange per tick.
        Baseline baseline;
        baseline.open();
        int base_ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++base_ticks;
            baseline.query("MRI\r\n", 50);
        });
        timer.start(tick_ms);
        clock.restart();
        spin_events(run_ms);
        const double base_seconds = clock.elapsed() / 1000.0;
        timer.stop();

        const double tick_rate = exchanges / seconds;
        add(QStringLiteral("refresh %1 ms: ticks/s (nominal %2)").arg(refresh).arg(num(nominal_ticks, 1)),
            num(tick_rate, 1) + QStringLiteral(" (") + num(100.0 * tick_rate / nominal_ticks, 1) + "%)",
            num(base_ticks / base_seconds, 1) + QStringLiteral(" (") +
                num(100.0 * base_ticks / base_seconds / nominal_ticks, 1) + "%)",
            QStringLiteral("timer timeouts seen: %1/s").arg(num(ticks / seconds, 1)));
        // Four of every nine ticks read the current (the other five serve
        // the refill and the four routine reads), so that is the nominal rate.
        const double nominal_mri = nominal_ticks * 4.0 / 9.0;
        add(QStringLiteral("refresh %1 ms: current readbacks/s (nominal %2)").arg(refresh).arg(num(nominal_mri, 1)),
            num(mri / seconds, 1) + QStringLiteral(" (") + num(100.0 * mri / seconds / nominal_mri, 1) + "%)");
    }
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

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
        int code;
        QByteArray line;
    };
    const Query queries[] = {{"MRI (current)", -1, "MRI\r\n"},
                             {"MST (status)", CMD_READ_STATUS, "MST\r\n"},
                             {"MRP (DC link)", CMD_READ_DC_LINK, "MRP\r\n"}};
    Baseline baseline;
    baseline.open();
    constexpr int ROUNDS = 15;
    constexpr int PER_ROUND = 300;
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
            console_us << clock.nsecsElapsed() / 1000.0 / PER_ROUND;
            clock.restart();
            for (int i = 0; i < PER_ROUND; ++i)
                baseline.query(q.line, 50);
            base_us << clock.nsecsElapsed() / 1000.0 / PER_ROUND;
        }
        const double c = median(console_us);
        const double b = median(base_us);
        add(QStringLiteral("%1: time per exchange [us]").arg(QLatin1String(q.name)), num(c, 1), num(b, 1),
            QStringLiteral("overhead %1 us").arg(num(c - b, 1)));
    }

    // From the reply's arrival to the label: the parse, the formatting and the
    // label's new text, on a reply as the supply sends it.
    const QByteArray reply = baseline.query("MRI\r\n", 50);
    auto *label = kt::find<QLabel>(&window, "current_display_label");
    constexpr int N = 100000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < N; ++i)
        label->setText(current_display(reply_text(reply, TextCodec::Latin1)));
    add(QStringLiteral("MRI reply arrival to label text [us]"), num(clock.nsecsElapsed() / 1000.0 / N, 2), QString(),
        QStringLiteral("'%1' shown as '%2'").arg(QString::fromLatin1(reply.trimmed()), label->text()));
}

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
        prompt << clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
    }
    std::sort(prompt.begin(), prompt.end());
    Baseline baseline;
    baseline.open();
    QList<double> round_trips;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer clock;
        clock.start();
        baseline.query("MRI\r\n", 50);
        round_trips << clock.nsecsElapsed() / 1e6;
    }
    std::sort(round_trips.begin(), round_trips.end());
    add(QStringLiteral("prompt supply: longest / median tick [ms]"),
        num(prompt.last(), 3) + " / " + num(prompt.at(prompt.size() / 2), 3),
        num(round_trips.last(), 3) + " / " + num(round_trips.at(round_trips.size() / 2), 3),
        QStringLiteral("baseline: one loopback round trip"));

    host.setSilent(true);
    double longest = 0;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        probe.tick();
        longest = std::max(longest, clock.nsecsElapsed() / 1e6);
    }
    host.setSilent(false);
    add(QStringLiteral("silent supply: longest tick [ms] (limit 20 x 50 ms)"), num(longest, 1), QString(),
        QStringLiteral("a tick never blocks for more than its waits"));
}

void bench_memory_read(sim::Host &host)
{
    std::printf("\nFull memory read run\n");
    Kestrane window;
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "on_read_mem_button_clicked");
    {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!probe.queue().contains(CMD_READ_MEM) || clock.elapsed() > 60000)
                loop.quit();
        });
        check.start(1);
        loop.exec();
    }
    const double seconds = clock.elapsed() / 1000.0;
    probe.poll_timer()->stop();
    auto *table = kt::find<QTableWidget>(&window, "tableWidget");
    int filled = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        filled += table->item(row, 1) != nullptr;
    Q_UNUSED(host)
    add(QStringLiteral("31 cells read [s] (lower bound 31 x 100 ms = 3.1 s)"), num(seconds, 3), QString(),
        QStringLiteral("%1 of 31 cells filled; %2% above the bound").arg(filled).arg(num(100 * (seconds / 3.1 - 1), 1)));
}

void bench_cpu(sim::Host &host)
{
    std::printf("\nCPU and memory of the console (GUI thread only; the simulator runs on its own thread)\n");
    Kestrane window;
    window.show();
    KestraneProbe probe(window);
    kt::connect_window(window, ADDRESS, PORT, true);
    probe.set_queue({});
    QMetaObject::invokeMethod(&window, "on_apply_timing_button_clicked");
    spin_events(1000);
    double cpu = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    spin_events(10000);
    const double polling = 100.0 * (thread_cpu_seconds() - cpu) / (clock.elapsed() / 1000.0);
    probe.poll_timer()->stop();
    cpu = thread_cpu_seconds();
    clock.restart();
    spin_events(5000);
    const double idle = 100.0 * (thread_cpu_seconds() - cpu) / (clock.elapsed() / 1000.0);
    add(QStringLiteral("CPU, polling at the default refresh [% of a core]"), num(polling, 2));
    add(QStringLiteral("CPU, connected, polling stopped [% of a core]"), num(idle, 2));
    add(QStringLiteral("resident memory of the process [MB]"), num(resident_mb(), 1), QString(),
        QStringLiteral("includes the in-process simulator"));
    Q_UNUSED(host)
}

void bench_startup(const QString &self)
{
    std::printf("\nStart to first shown window\n");
    QList<double> times;
    for (int i = 0; i < 5; ++i) {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(self, {QStringLiteral("--startup-child")});
        child.waitForReadyRead(10000);
        times << clock.nsecsElapsed() / 1e6;
        child.waitForFinished(10000);
    }
    std::sort(times.begin(), times.end());
    add(QStringLiteral("process start to window exposed [ms] (median of 5)"), num(times.at(2), 1), QString(),
        QStringLiteral("platform %1").arg(QGuiApplication::platformName()));
}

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
    add(QStringLiteral("commands answered per second, one at a time"), num(n / (clock.nsecsElapsed() / 1e9), 0));
}

int startup_child(int argc, char *argv[])
{
    kt::isolate_settings_store();
    QApplication app(argc, argv);
    Kestrane window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--startup-child") == 0)
            return startup_child(argc, argv);

    kt::isolate_settings_store();
    QApplication app(argc, argv);
    QString out;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--out"));
    if (at >= 0 && at + 1 < args.size())
        out = args.at(at + 1);

    sim::Host host(sim_options());
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    const QString header = QStringLiteral("Kestrane benchmarks, %1, %2 cores, platform %3")
                               .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                               .arg(QThread::idealThreadCount())
                               .arg(QGuiApplication::platformName());
    std::printf("%s\n  %-58s %-18s %-18s %s\n", qPrintable(header), "measure", "console", "baseline", "note");

    bench_simulator(host);
    bench_cadence(host);
    bench_exchange(host);
    bench_blocking(host);
    bench_memory_read(host);
    bench_cpu(host);
    bench_startup(app.applicationFilePath());

    if (!out.isEmpty()) {
        QFile file(out);
        if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream stream(&file);
            stream << "# " << header << "\n\n| measure | console | baseline | note |\n|---|---|---|---|\n";
            for (const Row &row : rows)
                stream << "| " << row.what << " | " << row.console << " | " << row.baseline << " | " << row.note
                       << " |\n";
        }
    }
    return 0;
}
