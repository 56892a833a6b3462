#pragma once

#include "window_bench.h"

// The window and its supply for the command tests: settle() also puts the
// supply's replies back to normal.
struct SupplyBench : kt::WindowBench
{
    using WindowBench::WindowBench;

    // Empty queue, next tick a queue tick, normal replies, nothing recorded yet.
    void settle()
    {
        WindowBench::settle();
        host.clear_replies();
        host.set_delay_ms(0);
        host.set_silent(false);
    }
};
