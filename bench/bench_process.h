#pragma once

// A server or simulator that a benchmark measures as a process of its own:
// waiting for what it prints when it is up, what /proc says it uses, and
// stopping it.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kb {

// What a process uses, from /proc/PID: its CPU time so far (user and
// system), resident memory now and at its peak, threads and open descriptors.
struct ProcessUse
{
    double cpu_s = 0;
    double rss_mib = 0;
    double peak_rss_mib = 0;
    int threads = 0;
    int descriptors = 0;
};
ProcessUse process_use(qint64 pid);

// Starts `program`, pinned to the cores `cpus` (as taskset -c takes them) when
// they are given; the process's id is then the program's, through taskset's exec.
void start_pinned(QProcess &process, const QString &cpus, const QString &program, const QStringList &args);

// Reads the process's output (its current read channel, or both with merged
// channels) into `seen` until it holds `text`. False after `limit_ms` or once
// the process has ended without printing it.
bool wait_for_output(QProcess &process, const QByteArray &text, QByteArray &seen, int limit_ms);

// Stops the process: with `quit_line` on its standard input, or with SIGTERM
// when there is none. False, and the process killed, when it has not ended
// within `limit_ms`; true for a process that had ended already.
bool stop_process(QProcess &process, int limit_ms, const QByteArray &quit_line = QByteArray());

} // namespace kb
