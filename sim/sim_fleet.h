#pragma once

#include <memory>
#include <vector>

#include <QHostAddress>
#include <QList>
#include <QString>

#include "sim_options.h"

class QThread;

namespace sim {

class Host;

// Supplies a busy host serves per thread when no thread count is given, and
// the most threads then taken.
constexpr int SUPPLIES_PER_THREAD = 250;
constexpr int MAX_DEFAULT_THREADS = 8;
// The physics tick of a supply among many: every reply brings the model up to
// date anyway, and thousands of 20 ms timers would keep the threads busy.
constexpr int FLEET_PHYSICS_TICK_MS = 1000;
// Descriptors kept free beyond the supplies' own: standard streams, the event
// loops' wake-ups, the first clients.
constexpr quint64 FLEET_SPARE_DESCRIPTORS = 64;

// The threads that `supplies` supplies share when `asked` (0: none asked) does not say.
int fleet_threads(int supplies, int asked);

// Descriptors one supply holds while no client is connected: its TCP and UDP
// endpoints, and the module's two ports when it has them.
int descriptors_per_supply(const Options &options);

// Many simulated supplies in one process, each a Host of its own on its own
// address, sharing a few threads. Every supply keeps all that a Host has:
// state, memory, faults and wire record.
class Fleet
{
public:
    // Hosts options.supplies supplies from options.address upwards.
    explicit Fleet(Options options);
    ~Fleet(); // stops them and ends the threads
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    // Starts them all, or none (the reason names the supply that failed).
    bool start(QString *error = nullptr);
    void stop();

    int size() const { return static_cast<int>(hosts_.size()); }
    // From 0 to size() - 1, in address order.
    Host &supply(int index) const { return *hosts_.at(static_cast<size_t>(index)); }
    QHostAddress address(int index) const { return addresses_.at(index); }
    int thread_count() const { return static_cast<int>(threads_.size()); }

private:
    Options options_;
    QList<QHostAddress> addresses_;
    std::vector<std::unique_ptr<QThread>> threads_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

// The commands typed on standard input of a process with many supplies: the
// single supply's commands, each after "@" and the supplies it is for
// ("@3", "@10-20", "@127.0.0.7", "@all"), and "list", "help", "quit" of their own.
QString fleet_control_help();
QString run_fleet_control(Fleet &fleet, const QString &line, bool *quit);

// The supplies a "@..." word names, as indexes from 0 into `count` supplies,
// in order. False, with the reason, when it names none of them.
bool parse_supply_selection(
    const QString &word, const QList<QHostAddress> &addresses, QList<int> *indexes, QString *error);

} // namespace sim
