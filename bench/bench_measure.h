#pragma once

// Small measuring helpers the benchmarks share: a stopwatch's reading in the
// unit a table shows, a percentile of samples, and a process's resident memory.

#include <algorithm>
#include <cmath>
#include <vector>

#include <QByteArray>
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

inline double kb_to_mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

} // namespace kb
