#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "quiet_sim.h"
#include "sim_host.h"
#include "test_support.h"

namespace kt {

// A window and a simulated supply of its own on one loopback address. After
// connect() with `stop_polling`, the test runs every tick by hand.
struct WindowBench
{
    static constexpr int ROWS = 31;

    static sim::Options options_at(const QString &address) { return quiet_supply(address); }

    explicit WindowBench(const sim::Options &options)
        : host(options)
    {
    }
    explicit WindowBench(const QString &address)
        : host(options_at(address))
    {
    }

    // Starts the supply if needed and connects the window to it.
    bool connect(bool stop_polling = true)
    {
        QString error;
        if (!host.is_running() && !host.start(&error)) {
            qWarning("simulator did not start: %s", qPrintable(error));
            return false;
        }
        connect_window(window, host.options().address.toString(), host.port(), stop_polling);
        if (connected())
            return true;
        qWarning("not connected: %s", probe.socket() ? qPrintable(probe.socket()->errorString()) : "no socket");
        return false;
    }

    bool connected() const { return probe.socket() && probe.socket()->state() == QAbstractSocket::ConnectedState; }

    // Nothing queued, the next tick serves the queue, nothing recorded yet.
    void settle()
    {
        probe.set_queue({});
        probe.set_poll_toggle(false);
        host.clear_wire();
    }

    QPushButton *button(const char *name) { return find<QPushButton>(&window, name); }
    QTableWidget *table() { return find<QTableWidget>(&window, "tableWidget"); }
    QString message() { return window.statusBar()->currentMessage(); }

    // The value column: a null string for a cell without an item.
    QStringList values()
    {
        QStringList list;
        for (int row = 0; row < ROWS; ++row) {
            const QTableWidgetItem *item = table()->item(row, 1);
            list.append(item ? item->text() : QString());
        }
        return list;
    }

    // The supply lines received that begin with this prefix, in order.
    QList<QByteArray> lines_with(const QByteArray &prefix) const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : host.lines())
            if (line.startsWith(prefix))
                found.append(line);
        return found;
    }

    sim::Host host;
    Kestrane window;
    KestraneProbe probe{window};
};

} // namespace kt
