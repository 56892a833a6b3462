#pragma once

// Small measuring helpers the benchmarks share: a stopwatch's reading in the
// unit a table shows, and a process's resident memory.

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

// VmRSS of a process ("self" for this one), in kB; -1 when it cannot be read.
inline long resident_kb(const QString &pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

inline double kb_to_mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

} // namespace kb
