// Measures the simulator hosting many supplies in one process: for each count,
// the program kestrane-sim --supplies N as an operator starts it, its start
// time, memory, threads and descriptors once listening, and again once every
// supply has served a client enough lines to fill its wire record to its
// bound (the most a supply's record holds). The cost per supply is the
// difference to one supply, divided by the others.
//
// Usage: kestrane-bench-sim-fleet [--counts 1,100,500,2000] [--lines N] [--out FILE]

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include "bench_measure.h"
#include "bench_process.h"

namespace {

constexpr const char *FIRST_ADDRESS = "127.45.0.1";
constexpr int WIRE_LIMIT = 2000; // the default bound of each supply's record with --supplies

QHostAddress address_of(int index)
{
    return QHostAddress(QHostAddress(QLatin1String(FIRST_ADDRESS)).toIPv4Address() + static_cast<quint32>(index));
}

// One line of the table. When the start or the filling fails, `problem` says why and the figures
// not reached keep their zeros.
struct Row
{
    int supplies = 0;
    double start_ms = 0;
    kb::ProcessUse idle;
    kb::ProcessUse full;
    double fill_s = 0;
    qint64 lines = 0;
    QString problem;
};

// Every supply gets one client that sends `lines` status reads at once and
// reads every reply; a few hundred clients at a time.
bool fill_records(int supplies, int lines, QString *problem)
{
    QByteArray burst;
    for (int i = 0; i < lines; ++i)
        burst += "MST\r\n";
    // Replies are checked by their byte count alone, 9 for each line: the default 2300 lines make
    // 20700 bytes per supply.
    const qint64 expected = qint64(lines) * 9; // "#MST:00\r\n"
    constexpr int BATCH = 200;
    for (int first = 0; first < supplies; first += BATCH) {
        // Owned by the batch: the sockets close at the end of each pass, so at most 200 are open
        // at once, and 2000 supplies take ten passes.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        const int last = std::min(supplies, first + BATCH);
        for (int i = first; i < last; ++i) {
            auto c = std::make_unique<QTcpSocket>();
            c->connectToHost(address_of(i), 10001);
            if (!c->waitForConnected(10000)) {
                *problem = QStringLiteral("supply %1 refused the client: %2").arg(i + 1).arg(c->errorString());
                return false;
            }
            // Only queues the burst. No event loop runs in this program, so the bytes leave during
            // the waitFor calls further down.
            c->write(burst);
            clients.push_back(std::move(c));
        }
        std::vector<qint64> got(clients.size(), 0);
        QElapsedTimer clock;
        // One clock for the whole batch: its clients share the 120 s, they do not get 120 s each.
        clock.start();
        for (size_t k = 0; k < clients.size(); ++k) {
            while (got[k] < expected && clock.elapsed() < 120000) {
                // The rest of the burst has to go out before all replies can come back, so sending
                // and reading alternate in short waits.
                if (clients[k]->bytesToWrite() > 0)
                    clients[k]->waitForBytesWritten(10);
                if (clients[k]->bytesAvailable() == 0)
                    clients[k]->waitForReadyRead(100);
                got[k] += clients[k]->readAll().size();
                // Keep the others' buffers moving too.
                for (size_t j = k + 1; j < clients.size(); ++j)
                    got[j] += clients[j]->readAll().size();
            }
            // Reached with too few bytes only when the batch's time is up; the first such supply
            // ends the whole fill.
            if (got[k] < expected) {
                *problem = QStringLiteral("supply %1 answered %2 of %3 bytes")
                               .arg(first + int(k) + 1)
                               .arg(got[k])
                               .arg(expected);
                return false;
            }
        }
    }
    return true;
}

Row measure(const QString &program, int supplies, int lines)
{
    Row r;
    r.supplies = supplies;
    QProcess sim;
    // The simulator's stderr goes straight to the terminal, which leaves only its standard output
    // in the banner.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    sim.start(program,
        {QStringLiteral("--supplies"), QString::number(supplies), QStringLiteral("--address"),
            QLatin1String(FIRST_ADDRESS), QStringLiteral("--no-module"), QStringLiteral("--wire-limit"),
            QString::number(WIRE_LIMIT)});
    QByteArray banner;
    // The result is not needed: on a timeout or an early exit the banner lacks the expected words,
    // and the check below turns that into the row's problem. The first newline ends the wait, so
    // the start time runs from launching the process to its first line.
    kb::wait_for_output(sim, "\n", banner, 60000);
    r.start_ms = kb::elapsed_ms(clock);
    // Both forms are accepted, since the counts normally include a single supply.
    if (!banner.contains("supply on") && !banner.contains("supplies on")) {
        r.problem = QStringLiteral("did not start: ") + QString::fromLocal8Bit(banner);
        return r;
    }
    // Work that the simulator still does just after its banner falls into this pause and thus into
    // the idle sample.
    QThread::msleep(500);
    r.idle = kb::process_use(sim.processId());
    clock.restart();
    // A failed fill leaves fill_s at 0, which the table shows as "-" for the rate; the simulator
    // is still stopped in the ordinary way.
    if (fill_records(supplies, lines, &r.problem)) {
        r.fill_s = kb::elapsed_s(clock);
        r.lines = qint64(supplies) * lines;
        QThread::msleep(500);
        // The clients were destroyed when fill_records returned, so this sample is taken after
        // their connections were closed on this side.
        r.full = kb::process_use(sim.processId());
    }
    kb::stop_process(sim, 60000, "quit\n");
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString program = QStringLiteral(KESTRANE_SIM_PROGRAM);
    QList<int> counts{1, 100, 500, 2000};
    // With a limit of 2000 this is 2000 + 200 + 100 = 2300 lines.
    int lines = WIRE_LIMIT + WIRE_LIMIT / 10 + 100; // past the bound and its trimming slack
    QString out;
    const QStringList args = app.arguments();
    // Stops one short of the end because every option takes a value: an option given last, without
    // one, is ignored. The ++i in each branch steps over the value.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &c : args.at(++i).split(QLatin1Char(',')))
                counts << c.toInt();
        } else if (args.at(i) == QLatin1String("--lines")) {
            lines = args.at(++i).toInt();
        } else if (args.at(i) == QLatin1String("--out")) {
            out = args.at(++i);
        } else if (args.at(i) == QLatin1String("--sim")) {
            program = args.at(++i);
        }
    }
    QList<Row> rows;
    for (int n : counts) {
        std::printf("== %d supplies\n", n);
        std::fflush(stdout);
        rows << measure(program, n, lines);
    }
    // The baseline of the per-supply columns is whichever count came first, so the list should
    // begin with its smallest. There is a row even for an empty list, as split() then still yields
    // one element.
    const Row &one = rows.constFirst();
    QString table;
    QTextStream t(&table);
    t << "# kestrane-sim hosting many supplies, " << QDateTime::currentDateTime().toString(Qt::ISODate) << "\n\n";
    t << "Machine: " << QThread::idealThreadCount() << " cores, " << QSysInfo::prettyProductName()
      << ". One process, `--supplies N --no-module --wire-limit " << WIRE_LIMIT << "`; \"full\" once every supply "
      << "has answered a client " << lines << " status reads, so that its wire record is at its bound. Per supply: "
      << "the difference to the first row, divided by the supplies added.\n\n";
    t << "| supplies | start [ms] | idle RSS [MiB] | full RSS [MiB] | threads | descriptors | idle per supply [KiB] | "
         "full per supply [KiB] | lines served [1/s] | note |\n";
    t << "|---|---|---|---|---|---|---|---|---|---|\n";
    int failed = 0;
    for (const Row &r : rows) {
        const int added = r.supplies - one.supplies;
        // MiB to KiB, spread over the supplies added: from 1 to 100 supplies, 9.9 MiB more is 9.9
        // * 1024 / 99 = 102.4 KiB each. The first row, and any count not above it, gets "-".
        auto per = [&](double a, double b) {
            return added > 0 ? QString::number((a - b) * 1024.0 / added, 'f', 1) : QStringLiteral("-");
        };
        t << "| " << r.supplies << " | " << QString::number(r.start_ms, 'f', 0) << " | "
          << QString::number(r.idle.rss_mib, 'f', 1) << " | " << QString::number(r.full.rss_mib, 'f', 1) << " | "
          << r.idle.threads << " | " << r.idle.descriptors << " | " << per(r.idle.rss_mib, one.idle.rss_mib) << " | "
          << per(r.full.rss_mib, one.full.rss_mib) << " | "
          << (r.fill_s > 0 ? QString::number(double(r.lines) / r.fill_s, 'f', 0) : QStringLiteral("-")) << " | "
          << r.problem << " |\n";
        // A failed count does not end the run; the other rows are still measured and printed, and
        // the exit code becomes 1.
        if (!r.problem.isEmpty())
            ++failed;
    }
    t.flush();
    kb::print_table(table, out);
    return failed ? 1 : 0;
}
