#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "link/command_codes.h"
#include "sim_host.h"
#include "test_support.h"

// A window and a simulated supply of its own on one loopback address. After
// connect() polling is stopped, so that the test runs every tick by hand.
struct MemBench
{
    static constexpr int ROWS = 31;

    static sim::Options options_at(const QString &address)
    {
        sim::Options options;
        options.address = QHostAddress(address);
        options.module = false;
        options.noise = 0.0;
        options.seed = 1;
        return options;
    }

    explicit MemBench(const sim::Options &options)
        : host(options)
    {
    }
    explicit MemBench(const QString &address)
        : host(options_at(address))
    {
    }

    bool connect()
    {
        QString error;
        if (!host.isRunning() && !host.start(&error)) {
            qWarning("simulator did not start: %s", qPrintable(error));
            return false;
        }
        kt::connect_window(window, host.options().address.toString(), host.port(), true);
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
        host.clearWire();
    }

    // Ticks until the queue is empty; a tick on an empty queue would refill it.
    void run_queue()
    {
        for (int guard = 0; guard < 1000 && !probe.queue().isEmpty(); ++guard)
            probe.tick();
    }

    // A full read run, started with the button.
    void read_all()
    {
        settle();
        button("read_mem_button")->click();
        run_queue();
    }

    // Types the password and runs the exchange.
    void unlock(const QString &password = QString::fromLatin1(sim::DEFAULT_PASSWORD))
    {
        kt::find<QLineEdit>(&window, "password_lineEdit")->setText(password);
        button("set_pass_button")->click();
        run_queue();
    }

    QPushButton *button(const char *name) { return kt::find<QPushButton>(&window, name); }
    QTableWidget *table() { return kt::find<QTableWidget>(&window, "tableWidget"); }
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
    bool has_item(int row) { return table()->item(row, 1) != nullptr; }

    // The supply lines received that begin with this prefix, in order.
    QList<QByteArray> lines_with(const QByteArray &prefix) const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : host.lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    sim::Host host;
    Kestrane window;
    KestraneProbe probe{window};
};
