// Measures the console against the simulator on loopback, beside a baseline
// client that makes the same exchanges with the same waits but no window.
// Prints a table and writes it to the file given with --out.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include "commands/reply.h"
#include "link/command_codes.h"
#include "link/exchange.h"
#include "memory/param_file.h"
#include "sim_host.h"
#include "test_support.h"
#include "trend/trend_tab.h"
#include "trend_history.h"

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

void add(
    const QString &what, const QString &console, const QString &baseline = QString(), const QString &note = QString())
{
    rows.append({what, console, baseline, note});
    std::printf(
        "  %-58s %-18s %-18s %s\n", qPrintable(what), qPrintable(console), qPrintable(baseline), qPrintable(note));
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
        probe.set_queue({}); // the connect's memory read is measured on its own below
        int ticks = 0;
        QObject::connect(probe.poll_timer(), &QTimer::timeout, [&ticks] { ++ticks; });
        host.clear_wire();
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
            num(base_ticks / base_seconds, 1) + QStringLiteral(" (")
                + num(100.0 * base_ticks / base_seconds / nominal_ticks, 1) + "%)",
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
    const Query queries[] = {{"MRI (current)", -1, "MRI\r\n"}, {"MST (status)", CMD_READ_STATUS, "MST\r\n"},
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

    host.set_silent(true);
    double longest = 0;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        probe.tick();
        longest = std::max(longest, clock.nsecsElapsed() / 1e6);
    }
    host.set_silent(false);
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
        QStringLiteral("%1 of 31 cells filled; %2% above the bound")
            .arg(filled)
            .arg(num(100 * (seconds / 3.1 - 1), 1)));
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

double gui_cpu_percent(int ms)
{
    const double cpu = thread_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    spin_events(ms);
    return 100.0 * (thread_cpu_seconds() - cpu) / (clock.elapsed() / 1000.0);
}

void bench_trend(sim::Host &host)
{
    std::printf("\nTrend and logging at the default refresh (GUI thread; rounds of 10 s, without and with in turn)\n");
    QTemporaryDir dir;
    Kestrane window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (window not exposed)\n");
    KestraneProbe probe(window);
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
        if (log_button->isChecked())
            log_button->click();
        tabs->setCurrentIndex(0);
        tab.store().clear();
        spin_events(500);
    };
    double feed_ms = 0;
    const auto with = [&](int window_index) {
        without();
        QElapsedTimer clock;
        clock.start();
        // Times never go back in the store: the fed hour ends now, before the
        // next live reading.
        tab.store().clear();
        kb::feed_history(tab.store(), tab.now_ms());
        feed_ms = clock.nsecsElapsed() / 1e6;
        kt::find<QComboBox>(&window, "trend_window_comboBox")->setCurrentIndex(window_index);
        tabs->setCurrentWidget(&tab);
        log_button->click();
        spin_events(500);
    };

    without();
    const double rss_without = resident_mb();
    const char *const windows[] = {"1 min", "10 min", "1 h"};
    constexpr int ROUNDS = 3;
    QList<double> cpu_without;
    QList<double> cpu_with[3];
    int intervals[3] = {};
    double rss_with = 0;
    int readbacks = 0;
    qint64 rows = 0;
    double logged_s = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < 3; ++i) {
            without();
            cpu_without << gui_cpu_percent(10000);
            with(i);
            const qint64 rows_before = tab.log().rows_written();
            const int lines_before = count_lines(host, "MRI");
            cpu_with[i] << gui_cpu_percent(10000);
            logged_s += 10;
            rows += tab.log().rows_written() - rows_before;
            readbacks += count_lines(host, "MRI") - lines_before;
            intervals[i] = tab.redraw_interval_ms();
            rss_with = std::max(rss_with, resident_mb());
        }
    }
    std::size_t points = 0;
    for (TrendQuantity q : ALL_TREND_QUANTITIES)
        points += tab.store().points(q).size();

    // One redraw of the hour, timed alone.
    kt::find<QComboBox>(&window, "trend_window_comboBox")->setCurrentIndex(2);
    QList<double> redraws;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        tab.redraw();
        redraws << clock.nsecsElapsed() / 1e6;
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
    probe.poll_timer()->stop();
    tab.store().clear();
    kb::feed_history(tab.store(), tab.now_ms() - 23 * 3600 * 1000);
    const double rss_hour = resident_mb();
    kb::feed_history(tab.store(), tab.now_ms(), 23);
    const double rss_day = resident_mb();
    std::size_t day_points = 0;
    for (TrendQuantity q : ALL_TREND_QUANTITIES)
        day_points += tab.store().points(q).size();
    add(QStringLiteral("resident memory after 1 h / 24 h fed at the fastest poll [MB]"),
        QStringLiteral("%1 / %2").arg(num(rss_hour, 1), num(rss_day, 1)), QString(),
        QStringLiteral("%1 points kept after the day").arg(day_points));
    tab.store().clear();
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

void bench_param_file()
{
    std::printf("\nParameter file reader, inputs at the size bound\n");
    const int bound = static_cast<int>(param_file::MAX_FILE_BYTES);
    QByteArray row_lines;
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
            ms.append(clock.nsecsElapsed() / 1e6);
            Q_UNUSED(read)
        }
        add(QStringLiteral("decode %1 (median of 5)").arg(QLatin1String(input.what)), num(median(ms), 1) + " ms");
    }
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

} // namespace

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

    // --only NAME runs one group.
    const int only_at = args.indexOf(QStringLiteral("--only"));
    const QString only = only_at >= 0 && only_at + 1 < args.size() ? args.at(only_at + 1) : QString();
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("simulator"))
        bench_simulator(host);
    if (wanted("cadence"))
        bench_cadence(host);
    if (wanted("exchange"))
        bench_exchange(host);
    if (wanted("blocking"))
        bench_blocking(host);
    if (wanted("memory"))
        bench_memory_read(host);
    if (wanted("cpu"))
        bench_cpu(host);
    if (wanted("trend"))
        bench_trend(host);
    if (wanted("startup"))
        bench_startup(app.applicationFilePath());
    if (wanted("param-file"))
        bench_param_file();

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
