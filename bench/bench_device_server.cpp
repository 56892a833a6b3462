/*
 * Runs the device server and its client as child processes and turns the client's output into
 * table cells. The file database has to be written before the server starts, since the server is
 * given its path, and the client must get the same ORB port as the server. The client's lines are
 * gathered into a ClientSamples, reduced to percentiles and then formatted. Both processes run
 * without TANGO_HOST.
 */
#include "bench_device_server.h"

#include <cstdio>

#include <QFile>
#include <QProcessEnvironment>
#include <QTextStream>

#include "bench_measure.h"
#include "bench_process.h"

namespace kb {

namespace {

// The environment of the server and its clients: no database of the facility's.
QProcessEnvironment without_tango_host()
{
    // The variable is removed from a copy, so the benchmark's own environment stays as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TANGO_HOST"));
    return env;
}

} // namespace

QString bench_device_name(int index)
{
    return QStringLiteral("bench/orvex/%1").arg(index + 1);
}

bool write_device_file(const QString &path, int count, const std::function<QString(int)> &address_of, int poll_ms)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&f);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("\"%1\"").arg(bench_device_name(i));
    out << "OrvexSupply/bench/DEVICE/OrvexSupply: " << names.join(QStringLiteral(", ")) << "\n";
    for (int i = 0; i < count; ++i) {
        out << bench_device_name(i) << "->Address: " << address_of(i) << "\n";
        out << bench_device_name(i) << "->PollPeriodMs: " << poll_ms << "\n";
    }
    // QTextStream buffers its output, so a failed write may show in status() only after the flush.
    out.flush();
    return out.status() == QTextStream::Ok;
}

void start_device_server(QProcess &server, const QString &program, const QString &database, const QString &home,
    int orb_port, const QString &cpus)
{
    // The channel mode and the environment take effect when the process starts, so both are set
    // before start_pinned.
    server.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = without_tango_host();
    env.insert(QStringLiteral("HOME"), home);
    server.setProcessEnvironment(env);
    start_pinned(server, cpus, program,
        {QStringLiteral("bench"), QStringLiteral("-file=") + database, QStringLiteral("-ORBendPoint"),
            QStringLiteral("giop:tcp:127.0.0.1:%1").arg(orb_port)});
}

QStringList run_device_client(const QString &program, int orb_port, int first, int count, int life_s, bool setup,
    int limit_ms, const QString &cpus)
{
    QProcess p;
    QStringList args{QStringLiteral("--client"), QString::number(orb_port), QString::number(first),
        QString::number(count), QString::number(life_s)};
    if (setup)
        args << QStringLiteral("--setup");
    p.setProcessEnvironment(without_tango_host());
    start_pinned(p, cpus, program, args);
    // When limit_ms runs out, the lines printed so far are still returned, and QProcess's
    // destructor kills a client that is still running.
    p.waitForFinished(limit_ms);
    QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QByteArray errors = p.readAllStandardError();
    if (p.exitCode() != 0 && !errors.isEmpty())
        std::fprintf(stderr, "client: %s\n", errors.constData());
    return lines;
}

// Appends to samples, so several clients' lines can be gathered in one set. Lines with other
// prefixes are skipped. An X line carries a count, so "X 3" adds 3.
void add_client_lines(const QStringList &lines, ClientSamples &samples)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("R ")))
            samples.reads.push_back(line.mid(2).toDouble());
        else if (line.startsWith(QLatin1String("E ")))
            samples.events.push_back(line.mid(2).toDouble());
        else if (line.startsWith(QLatin1String("X ")))
            samples.event_errors += line.mid(2).toInt();
    }
}

// Samples are in µs and the figures in ms: a median of 850 becomes 0.850.
ClientFigures client_figures(const ClientSamples &samples)
{
    ClientFigures f;
    f.read_p50 = percentile(samples.reads, 50) / 1000.0;
    f.read_p99 = percentile(samples.reads, 99) / 1000.0;
    f.event_p50 = percentile(samples.events, 50) / 1000.0;
    f.event_p99 = percentile(samples.events, 99) / 1000.0;
    f.reads = samples.reads.size();
    f.events = samples.events.size();
    f.event_errors = samples.event_errors;
    return f;
}

QString client_cells(const ClientFigures &figures, const QString &problem)
{
    // A problem takes precedence over the event errors; with neither, the cell stays empty.
    const QString note = problem.isEmpty()
        ? (figures.event_errors ? QStringLiteral("%1 event errors").arg(figures.event_errors) : QString())
        : problem;
    // The note goes in last, so a percent sign and digit within it cannot be taken for a place
    // still to be filled.
    return QStringLiteral("%1 / %2 | %3 / %4 | %5 / %6 | %7")
        .arg(figures.read_p50, 0, 'f', 3)
        .arg(figures.read_p99, 0, 'f', 3)
        .arg(figures.event_p50, 0, 'f', 3)
        .arg(figures.event_p99, 0, 'f', 3)
        .arg(static_cast<qulonglong>(figures.reads))
        .arg(static_cast<qulonglong>(figures.events))
        .arg(note);
}

} // namespace kb
