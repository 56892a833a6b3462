// kestrane-hall with many supplies: the hall runs in this process at its
// default poll, the simulated supplies in a child process (this program again,
// with --supplies), so that the CPU time and memory measured are the hall's.
//
// Measured per case, over a window of --seconds:
// - the hall's CPU time, as a share of one core, and its resident memory;
// - the longest block of the GUI thread: the largest lateness of a 5 ms timer;
// - the time from a change in a simulator (a new current reply) to the new
//   text in that supply's cell, for one change every half second, median and
//   longest;
// - the time one look at all the links (the refresh) takes.
//
// Usage: kestrane-bench-hall [--count N] [--seconds S] [--out FILE]
//        kestrane-bench-hall --supplies N   (the child: N simulators, driven by stdin)
// Run it in a network namespace of its own (scripts/bench_hall.sh does).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include "bench_measure.h"
#include "hall/hall_link.h"
#include "hall/hall_row.h"
#include "hall/hall_window.h"
#include "sim_host.h"

namespace {

QString address_of(int i)
{
    return QStringLiteral("127.47.%1.%2").arg(i / 250).arg(i % 250 + 1);
}

double cpu_s()
{
    return kb::cpu_seconds(RUSAGE_SELF);
}

int threads_now()
{
    return static_cast<int>(kb::status_value(QStringLiteral("self"), "Threads:"));
}

// The child: N simulators; stdin lines "current I VALUE", "silent I 0|1", "stop I".
int run_supplies(int count)
{
    std::vector<std::unique_ptr<sim::Host>> hosts;
    for (int i = 0; i < count; ++i) {
        sim::Options o;
        o.address = QHostAddress(address_of(i));
        o.module = false;
        o.noise = 0.0;
        o.seed = 1;
        auto host = std::make_unique<sim::Host>(o);
        QString error;
        if (!host->start(&error)) {
            std::fprintf(stderr, "simulator %d did not start: %s\n", i, qPrintable(error));
            return 1;
        }
        hosts.push_back(std::move(host));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const QStringList words = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        const int i = words.value(1).toInt();
        if (i < 0 || i >= count)
            continue;
        if (words.value(0) == QLatin1String("current"))
            hosts[i]->set_reply("MRI", "#MRI:" + words.value(2).toLatin1() + "\r\n");
        else if (words.value(0) == QLatin1String("silent"))
            hosts[i]->set_silent(words.value(2) == QLatin1String("1"));
        else if (words.value(0) == QLatin1String("stop"))
            hosts[i]->stop();
    }
    return 0;
}

struct Case
{
    QString name;
    int silent = 0;
    int stopped = 0;
};

struct Figures
{
    double cpu_percent = 0.0;
    double rss_mb = 0.0;
    int threads = 0;
    double longest_block_ms = 0.0;
    double change_median_ms = 0.0;
    double change_longest_ms = 0.0;
    int changes = 0;
    double refresh_median_ms = 0.0;
    double refresh_longest_ms = 0.0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until `done` or the time-out.
template <class Done> bool spin_until(Done done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

Figures run_case(const Case &c, int count, int seconds, QProcess &sims, const QString &hall_path)
{
    Figures f;
    HallWindow window;
    window.show();
    window.open_hall(hall_path);
    QAbstractItemModel *model = window.findChild<QTableView *>(QStringLiteral("supply_table"))->model();
    const auto text = [model](int supply, int column) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, COL_NAME).data().toString() == QStringLiteral("S%1").arg(supply))
                return model->index(r, column).data().toString();
        return QString();
    };
    const auto all_up = [&] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (!model->index(r, COL_LINK).data().toString().startsWith(QStringLiteral("up")))
                return false;
        return true;
    };
    if (!spin_until(all_up, 60000))
        std::fprintf(stderr, "%s: not every supply came up\n", qPrintable(c.name));
    for (int i = 0; i < c.silent; ++i)
        sims.write(QStringLiteral("silent %1 1\n").arg(count - 1 - i).toLatin1());
    for (int i = 0; i < c.stopped; ++i)
        sims.write(QStringLiteral("stop %1\n").arg(count - 1 - c.silent - i).toLatin1());
    sims.waitForBytesWritten(1000);
    // Let the silences and drops settle into their steady state first.
    if (c.silent + c.stopped > 0)
        spin_until([] { return false; }, 5000);

    // The GUI thread's lateness: a 5 ms timer that notes how late each timeout is.
    double longest_block = 0.0;
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest_block = std::max(longest_block, kb::elapsed_ms(since_tick) - 5.0);
        since_tick.restart();
    });
    probe.start(5);

    std::vector<double> changes;
    const double cpu0 = cpu_s();
    QElapsedTimer window_clock;
    window_clock.start();
    int step = 0;
    while (window_clock.elapsed() < qint64(seconds) * 1000) {
        const int supply = (step * 37) % (count - c.silent - c.stopped);
        const QString value = QString::number(1 + step % 9) + QStringLiteral(".") + QString::number(100 + step % 900);
        const QString expected = format_fixed(value.toDouble(), 3);
        ++step;
        if (text(supply, COL_CURRENT) == expected)
            continue;
        QElapsedTimer change;
        change.start();
        sims.write(QStringLiteral("current %1 %2\n").arg(supply).arg(value).toLatin1());
        sims.waitForBytesWritten(1000);
        if (spin_until([&] { return text(supply, COL_CURRENT) == expected; }, 10000))
            changes.push_back(kb::elapsed_ms(change));
        spin_until([] { return false; }, 500 - std::min<int>(499, static_cast<int>(change.elapsed())));
    }
    const double cpu = cpu_s() - cpu0;
    probe.stop();
    f.cpu_percent = 100.0 * cpu / kb::elapsed_s(window_clock);
    f.rss_mb = kb::kb_to_mb(kb::resident_kb());
    f.threads = threads_now();
    f.longest_block_ms = std::max(0.0, longest_block);
    f.changes = static_cast<int>(changes.size());
    f.change_median_ms = median(changes);
    f.change_longest_ms = changes.empty() ? 0.0 : *std::max_element(changes.begin(), changes.end());

    std::vector<double> refreshes;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer r;
        r.start();
        window.refresh();
        refreshes.push_back(kb::elapsed_ms(r));
    }
    f.refresh_median_ms = median(refreshes);
    f.refresh_longest_ms = *std::max_element(refreshes.begin(), refreshes.end());
    // The silent and stopped ones again, for the next case.
    for (int i = 0; i < c.silent; ++i)
        sims.write(QStringLiteral("silent %1 0\n").arg(count - 1 - i).toLatin1());
    sims.waitForBytesWritten(1000);
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--supplies") {
            QCoreApplication core(argc, argv);
            return run_supplies(QByteArray(argv[i + 1]).toInt());
        }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption count_option(
        QStringLiteral("count"), QString(), QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption seconds_option(
        QStringLiteral("seconds"), QString(), QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption out_option(QStringLiteral("out"), QString(), QStringLiteral("file"));
    parser.addOptions({count_option, seconds_option, out_option});
    parser.process(app);
    const int count = parser.value(count_option).toInt();
    const int seconds = parser.value(seconds_option).toInt();

    // The hall's own settings in a folder of their own, at their defaults.
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());

    QList<HallSupply> supplies;
    for (int i = 0; i < count; ++i)
        supplies.append({QStringLiteral("S%1").arg(i), address_of(i), 10001, 0});
    const QString hall_path = settings_dir.filePath(QStringLiteral("hall.csv"));
    QFile hall(hall_path);
    hall.open(QIODevice::WriteOnly);
    hall.write(hall_file_text(supplies));
    hall.close();

    QProcess sims;
    sims.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sims.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--supplies"), QString::number(count)});
    if (!sims.waitForReadyRead(120000) || !sims.readAll().contains("ready")) {
        std::fprintf(stderr, "the simulators did not start\n");
        return 1;
    }

    const QList<Case> cases = {
        {QStringLiteral("every supply answers"), 0, 0},
        {QStringLiteral("10% silent, 5% gone"), count / 10, count / 20},
    };
    QString table;
    QTextStream out(&table);
    out << "# kestrane-hall with " << count << " supplies, " << QDateTime::currentDateTime().toString(Qt::ISODate)
        << "\n\n"
        << "Poll " << HALL_DEFAULT_POLL_MS << " ms per supply (the default), the window looks every "
        << HallWindow::REFRESH_MS << " ms; windows of " << seconds << " s; " << QThread::idealThreadCount()
        << " CPUs. The simulators run in a process of their own.\n\n"
        << "| case | hall CPU [% of a core] | RSS [MiB] | threads | longest GUI-thread block [ms] (goal < 20) "
           "| change to cell text median / longest [ms] | changes | one refresh median / longest [ms] |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    out.flush();
    std::printf("%s", qPrintable(table));
    std::fflush(stdout);
    for (const Case &c : cases) {
        const Figures f = run_case(c, count, seconds, sims, hall_path);
        const QString row
            = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 / %7 | %8 | %9 / %10 |\n")
                  .arg(c.name, QString::number(f.cpu_percent, 'f', 1), QString::number(f.rss_mb, 'f', 1))
                  .arg(f.threads)
                  .arg(QString::number(f.longest_block_ms, 'f', 1), QString::number(f.change_median_ms, 'f', 0),
                      QString::number(f.change_longest_ms, 'f', 0))
                  .arg(f.changes)
                  .arg(QString::number(f.refresh_median_ms, 'f', 2), QString::number(f.refresh_longest_ms, 'f', 2));
        table += row;
        std::printf("%s", qPrintable(row));
        std::fflush(stdout);
    }
    if (parser.isSet(out_option)) {
        QFile file(parser.value(out_option));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(table.toUtf8());
    }
    sims.closeWriteChannel();
    sims.terminate();
    sims.waitForFinished(10000);
    return 0;
}
