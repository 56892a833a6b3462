#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "link/command_codes.h"
#include "window_bench.h"

// The window and its supply for the parameter memory tests.
struct MemBench : kt::WindowBench
{
    using WindowBench::WindowBench;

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

    bool has_item(int row) { return table()->item(row, 1) != nullptr; }
};
