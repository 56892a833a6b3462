/*
 * Brings a simulated supply to a known output through a short-lived TCP client, then judges the
 * result by the simulator's own state, not by a reading over the link.
 */
#include "supply_state.h"

#include <cmath>

#include <QElapsedTimer>
#include <QThread>

#include "link/supply_client.h"

namespace kt {

bool settled_at(const sim::Host &host, double amperes, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        if (std::fabs(host.state().current_a - amperes) < 0.001)
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool put(sim::Host &host, bool on, double amperes, int slew, int timeout_ms)
{
    SupplyClient client;
    if (!client.connect_to(host.options().address.toString(), host.port(), Transport::Tcp).ok())
        return false;
    // Stops at the first step that fails. With the output off the current to wait for is 0 A,
    // whatever set-point was just sent: put(host, false, 5.0, ...) sends 5 A and waits for 0.
    const bool done = client.write_slew_rate(slew).ok() && client.set_current(amperes).ok()
        && (on ? client.output_on() : client.output_off()).ok() && settled_at(host, on ? amperes : 0.0, timeout_ms);
    client.disconnect();
    host.clear_wire();
    return done;
}

QStringList without_reads(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines)
        if (line != QLatin1String("MRI"))
            kept << line;
    return kept;
}

} // namespace kt
