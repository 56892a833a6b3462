#pragma once

// The device server OrvexSupply as the benchmarks run it: instance "bench" on
// a file database of its own, its ORB on a loopback port, and orvex-supply-bench
// in its --client mode as the Tango client that reads and takes events.

#include <functional>
#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kb {

// What the server prints once it serves its devices.
constexpr const char *DEVICE_SERVER_READY = "Ready to accept request";

// The name of the device `index` (from 0): bench/orvex/1 upwards.
QString bench_device_name(int index);

// Writes a file database of `count` devices of the instance "bench", device
// `index` at the supply address_of(index), each polled every `poll_ms`.
bool write_device_file(const QString &path, int count, const std::function<QString(int)> &address_of, int poll_ms);

// Starts the server `program` on that database, its ORB on 127.0.0.1:`orb_port`,
// HOME in `home` and without TANGO_HOST; standard output and error merged.
void start_device_server(QProcess &server, const QString &program, const QString &database, const QString &home,
    int orb_port, const QString &cpus = QString());

// Runs the client `program` --client for the devices first .. first + count - 1
// for `life_s` seconds (only setting them up with `setup`) and gives the lines it printed.
QStringList run_device_client(const QString &program, int orb_port, int first, int count, int life_s, bool setup,
    int limit_ms, const QString &cpus = QString());

// The client's samples: read latencies ("R"), reply-to-event latencies ("E"),
// both in µs, and the events that came as errors ("X").
struct ClientSamples
{
    std::vector<double> reads;
    std::vector<double> events;
    int event_errors = 0;
};
void add_client_lines(const QStringList &lines, ClientSamples &samples);

// What the tables show of them: the medians and 99th percentiles in ms.
struct ClientFigures
{
    double read_p50 = 0, read_p99 = 0;
    double event_p50 = 0, event_p99 = 0;
    size_t reads = 0, events = 0;
    int event_errors = 0;
};
ClientFigures client_figures(const ClientSamples &samples);

// A table row's last cells: read p50 / p99, reply to event p50 / p99, reads /
// events, and the note (`problem`, or else the events that came as errors).
QString client_cells(const ClientFigures &figures, const QString &problem);

} // namespace kb
