/*
 * Starts a child process, optionally under taskset, gathers its output until a marker appears,
 * samples its /proc figures and ends it. No function here keeps state: the caller owns the
 * QProcess and the output buffer, and has to sample before stopping, because the /proc entry goes
 * away with the process.
 */
#include "bench_process.h"

#include <unistd.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include "bench_measure.h"

namespace kb {

namespace {

// User and system CPU time from /proc/PID/stat, in seconds; 0 when it cannot be read.
double cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(stat.readAll());
    // The fields after the program's name, which may hold spaces: utime and
    // stime are fields 14 and 15 of the file, 12 and 13 after the name.
    const QStringList f = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    return (f.value(11).toDouble() + f.value(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessUse process_use(qint64 pid)
{
    const QString id = QString::number(pid);
    ProcessUse u;
    u.cpu_s = cpu_seconds(pid);
    u.rss_mib = std::max(0.0, kb_to_mb(status_value(id, "VmRSS:")));
    u.peak_rss_mib = std::max(0.0, kb_to_mb(status_value(id, "VmHWM:")));
    u.threads = static_cast<int>(std::max(0L, status_value(id, "Threads:")));
    u.descriptors = open_descriptors(id);
    return u;
}

void start_pinned(QProcess &process, const QString &cpus, const QString &program, const QStringList &args)
{
    if (cpus.isEmpty())
        process.start(program, args);
    else
        process.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), cpus, program} + args);
}

bool wait_for_output(QProcess &process, const QByteArray &text, QByteArray &seen, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(text) && clock.elapsed() < limit_ms) {
        // Taken before the wait: a process that ends during it gets one more pass, which collects
        // its last output.
        const bool running = process.state() != QProcess::NotRunning;
        process.waitForReadyRead(20);
        seen += process.readAll();
        if (!running)
            break;
    }
    return seen.contains(text);
}

bool stop_process(QProcess &process, int limit_ms, const QByteArray &quit_line)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    if (quit_line.isEmpty())
        process.terminate();
    else
        process.write(quit_line);
    if (process.waitForFinished(limit_ms))
        return true;
    process.kill();
    // Waits for the killed child too, so that the caller is not left with a running QProcess.
    process.waitForFinished();
    return false;
}

} // namespace kb
