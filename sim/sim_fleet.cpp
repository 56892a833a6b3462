/*
 * Runs many simulated supplies in one process and passes typed commands on to them. start() works
 * out an address for each supply, starts a small set of threads and deals the hosts out over them;
 * stop() takes the hosts down before the threads and also cleans up after a failed start. A
 * command line goes through run_fleet_control(), which turns its "@" word into indexes with
 * parse_supply_selection(), runs the rest on those hosts one after another and merges the answers.
 * Users see supplies numbered from 1, while the code counts from 0.
 */
#include "sim_fleet.h"

#include <algorithm>
#include <utility>

#include <QStringList>
#include <QThread>

#include "sim_control.h"
#include "sim_host.h"

namespace sim {

// Without a request the count is rounded up to whole threads: 251 supplies give (251 + 249) / 250
// = 2, 5000 would give 20 and are held to 8, and 0 still gives 1. A requested count may exceed
// that maximum, but is cut down to the number of supplies, or to 1 when there are none.
int fleet_threads(int supplies, int asked)
{
    if (asked > 0)
        return std::min(asked, std::max(1, supplies));
    return std::clamp((supplies + SUPPLIES_PER_THREAD - 1) / SUPPLIES_PER_THREAD, 1, MAX_DEFAULT_THREADS);
}

int descriptors_per_supply(const Options &options)
{
    return (options.tcp ? 1 : 0) + (options.udp ? 1 : 0) + (options.module ? 2 : 0);
}

Fleet::Fleet(Options options)
    : options_(std::move(options))
{
}

Fleet::~Fleet()
{
    stop();
}

bool Fleet::start(QString *error)
{
    if (!hosts_.empty())
        return true;
    QString why;
    // Comes before the first thread is started, so a failure here leaves no thread or host to
    // undo.
    if (!supply_addresses(options_.address, options_.supplies, &addresses_, &why)) {
        if (error)
            *error = why;
        return false;
    }
    const int thread_total = fleet_threads(options_.supplies, options_.threads);
    for (int t = 0; t < thread_total; ++t) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("kestrane-sim-%1").arg(t + 1));
        thread->start();
        threads_.push_back(std::move(thread));
    }
    hosts_.reserve(static_cast<size_t>(addresses_.size()));
    for (int i = 0; i < addresses_.size(); ++i) {
        // Round robin: with 3 threads, indexes 0, 3 and 6 share the first one, so the threads
        // differ by one supply at most.
        QThread *thread = threads_.at(static_cast<size_t>(i % thread_total)).get();
        Options o = supply_options(options_, i, addresses_.at(i));
        // A tick equal to the default counts as not chosen and becomes the slower fleet tick;
        // another value is kept.
        if (o.physics_tick_ms == Options().physics_tick_ms)
            o.physics_tick_ms = FLEET_PHYSICS_TICK_MS;
        auto host = std::make_unique<Host>(o, thread);
        if (!host->start(&why)) {
            // The failed host goes while its thread still exists; stop() then takes down the hosts
            // started before it and ends the threads, so start() can be tried again.
            host.reset();
            stop();
            if (error)
                *error = QStringLiteral("supply %1 of %2: %3").arg(i + 1).arg(addresses_.size()).arg(why);
            return false;
        }
        hosts_.push_back(std::move(host));
    }
    return true;
}

void Fleet::stop()
{
    // Hosts go first, since closing one runs work on its thread and waits for it; with the event
    // loop already ended, that wait would not return. Once both lists are empty a further call
    // does nothing, so the destructor can follow an explicit stop().
    for (auto &host : hosts_)
        host->stop();
    hosts_.clear();
    for (auto &thread : threads_) {
        thread->quit();
        thread->wait();
    }
    threads_.clear();
}

bool parse_supply_selection(
    const QString &word, const QList<QHostAddress> &addresses, QList<int> *indexes, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    const int count = addresses.size();
    indexes->clear();
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("all")) {
        for (int i = 0; i < count; ++i)
            indexes->append(i);
        return count > 0;
    }
    // Three dots mark an address. Text that does not parse as one gets the same refusal as an
    // address that no supply has.
    if (w.count(QLatin1Char('.')) == 3) {
        const QHostAddress wanted(w);
        const int at = wanted.isNull() ? -1 : addresses.indexOf(wanted);
        if (at < 0) {
            *error = QStringLiteral("no supply on %1").arg(word);
            return false;
        }
        indexes->append(at);
        return true;
    }
    const QStringList ends = w.split(QLatin1Char('-'));
    int low = 0;
    int high = 0;
    bool ok_low = false;
    bool ok_high = false;
    // "3" has one end, which serves as both low and high. "1-2-3" has three, so both flags stay
    // false and the check below refuses it, as it does "-3", whose first end is empty.
    if (ends.size() == 1 || ends.size() == 2) {
        low = ends.at(0).toInt(&ok_low, 10);
        high = ends.size() == 2 ? ends.at(1).toInt(&ok_high, 10) : low;
        ok_high = ends.size() == 2 ? ok_high : ok_low;
    }
    if (!ok_low || !ok_high || low < 1 || high < low || high > count) {
        *error = QStringLiteral("\"%1\" names no supplies: give all, a number or a range from 1 to %2, or an address")
                     .arg(word)
                     .arg(count);
        return false;
    }
    // "10-20" becomes the indexes 9 to 19.
    for (int i = low; i <= high; ++i)
        indexes->append(i - 1);
    return true;
}

QString fleet_control_help()
{
    return QStringLiteral("Commands for many supplies:\n"
                          "  list                     every supply: number, address, clients, output, status word\n"
                          "  @SUPPLIES COMMAND        run a supply's command below on these supplies:\n"
                          "                           @3, @10-20, @127.0.0.7 or @all\n"
                          "  help                     this text\n"
                          "  quit                     stop the simulator\n"
                          "\n")
        + control_help();
}

QString run_fleet_control(Fleet &fleet, const QString &line, bool *quit)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return {};
    const int space = trimmed.indexOf(QLatin1Char(' '));
    const QString first = space < 0 ? trimmed : trimmed.left(space);
    const QString rest = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    const QString word = first.toLower();
    if (word == QLatin1String("help") || word == QLatin1String("?"))
        return fleet_control_help();
    if (word == QLatin1String("quit") || word == QLatin1String("exit")) {
        if (quit)
            *quit = true;
        return QStringLiteral("stopping");
    }
    if (word == QLatin1String("list")) {
        QStringList out;
        for (int i = 0; i < fleet.size(); ++i) {
            const State s = fleet.supply(i).state();
            // The status word takes at least two hexadecimal digits: 5 shows as 05, while 0x1A3
            // stays 1A3.
            out << QStringLiteral("%1 %2 clients %3, output %4, status %5")
                       .arg(i + 1)
                       .arg(fleet.address(i).toString())
                       .arg(s.tcp_clients)
                       .arg(s.output_on ? QStringLiteral("ON") : QStringLiteral("OFF"))
                       .arg(QString::number(s.status_word, 16).toUpper().rightJustified(2, QLatin1Char('0')));
        }
        return out.join(QLatin1Char('\n'));
    }
    if (!first.startsWith(QLatin1Char('@')))
        return QStringLiteral("say which supplies \"%1\" is for: @N, @FROM-TO, @ADDRESS or @all before it (type help)")
            .arg(trimmed);
    QList<QHostAddress> addresses;
    addresses.reserve(fleet.size());
    // Built in index order, so a position found in this list is also the index that fleet.supply()
    // takes.
    for (int i = 0; i < fleet.size(); ++i)
        addresses.append(fleet.address(i));
    QList<int> chosen;
    QString why;
    if (!parse_supply_selection(first.mid(1), addresses, &chosen, &why))
        return why;
    if (rest.isEmpty())
        return QStringLiteral("no command after %1 (type help)").arg(first);

    // The same answer from every supply is printed once; different ones
    // each with the supply's address before every line.
    QStringList replies;
    replies.reserve(chosen.size());
    for (int i : chosen) {
        // A request to stop from one supply sets the caller's flag, but the remaining chosen
        // supplies still run the command.
        bool stop = false;
        replies << run_control(fleet.supply(i), rest, &stop);
        if (stop && quit)
            *quit = true;
    }
    if (chosen.size() == 1)
        return replies.constFirst();
    if (std::all_of(replies.cbegin(), replies.cend(), [&](const QString &r) { return r == replies.constFirst(); }))
        return QStringLiteral("%1 supplies: %2").arg(chosen.size()).arg(replies.constFirst());
    QStringList out;
    for (int k = 0; k < chosen.size(); ++k) {
        const QString who = fleet.address(chosen.at(k)).toString();
        for (const QString &text : replies.at(k).split(QLatin1Char('\n')))
            out << who + QStringLiteral(": ") + text;
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace sim
