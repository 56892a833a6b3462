#pragma once

#include <QAbstractSocket>
#include <QHostAddress>

#include "sim_host.h"
#include "test_support.h"

// A window connected to a simulated supply of its own, with polling stopped
// so that the test runs the ticks and commands by hand.
struct SupplyBench
{
    static sim::Options options_at(const QString &address)
    {
        sim::Options options;
        options.address = QHostAddress(address);
        options.module = false;
        options.noise = 0.0;
        options.seed = 1;
        return options;
    }

    explicit SupplyBench(const sim::Options &options) : host(options) {}

    // Starts the supply and connects the window to it.
    bool connect(bool stop_polling = true)
    {
        QString error;
        if (!host.isRunning() && !host.start(&error)) {
            qWarning("simulator did not start: %s", qPrintable(error));
            return false;
        }
        kt::connect_window(window, host.options().address.toString(), host.port(), stop_polling);
        if (probe.socket() && probe.socket()->state() == QAbstractSocket::ConnectedState)
            return true;
        qWarning("not connected: %s", probe.socket() ? qPrintable(probe.socket()->errorString()) : "no socket");
        return false;
    }

    // Empty queue, next tick a queue tick, normal replies, nothing recorded yet.
    void settle()
    {
        probe.set_queue({});
        probe.set_poll_toggle(false);
        host.clearReplies();
        host.setDelayMs(0);
        host.setSilent(false);
        host.clearWire();
    }

    sim::Host host;
    Kestrane window;
    KestraneProbe probe{window};
};
