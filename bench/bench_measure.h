#pragma once

// Small measuring helpers the benchmarks share: a stopwatch's reading in the
// unit a table shows, a percentile of samples, a process's resident memory,
// and the table printed and kept.

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

namespace kb {

inline double elapsed_s(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

inline double elapsed_ms(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

inline double elapsed_us(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e3;
}

// CPU time (user and system) of this process (RUSAGE_SELF) or of the calling
// thread (RUSAGE_THREAD), in seconds.
inline double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The median of the samples (the mean of the middle two for an even count); -1 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The `p` per cent percentile of the samples (the nearest rank); NaN for none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t at
        = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1);
    return v[at];
}

// The number of a line of /proc/PID/status ("self" for this process), such as
// "VmRSS:" in kB or "Threads:"; -1 when it cannot be read.
inline long status_value(const QString &pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// VmRSS of a process ("self" for this one), in kB; -1 when it cannot be read.
inline long resident_kb(const QString &pid = QStringLiteral("self"))
{
    return status_value(pid, "VmRSS:");
}

// The descriptors a process ("self" for this one) holds open, from /proc/PID/fd.
inline int open_descriptors(const QString &pid = QStringLiteral("self"))
{
    const QDir fd_dir(QStringLiteral("/proc/%1/fd").arg(pid));
    return static_cast<int>(fd_dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

inline double kb_to_mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

// Prints a benchmark's table and writes it to `path` too when one is given;
// false when it could not be written there.
inline bool print_table(const QString &table, const QString &path)
{
    std::printf("%s", qPrintable(table));
    if (path.isEmpty())
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) && file.write(table.toUtf8()) >= 0;
}

} // namespace kb
