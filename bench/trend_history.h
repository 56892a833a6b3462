#pragma once

#include <cmath>

#include "trend/trend_store.h"

namespace kb {

// Readings at the fastest poll (a tick every 10 ms, four current reads and
// one of each other quantity per nine ticks), for `hours` ending at
// `end_ms`; a fault that comes and goes every ten minutes.
inline void feed_history(TrendStore &store, qint64 end_ms, qint64 hours = 1)
{
    const qint64 cycle_ms = 90;
    const qint64 cycles = hours * 3600 * 1000 / cycle_ms;
    const qint64 start = end_ms - cycles * cycle_ms;
    for (qint64 c = 0; c < cycles; ++c) {
        const qint64 t = start + c * cycle_ms;
        const double i = 5.0 + 4.0 * std::sin(double(c) / 2000.0);
        store.add(Quantity::Voltage, t, i * 0.5);
        store.add_status(t + 10, (c / 6667) % 2 ? 0x09 : 0x01);
        store.add(Quantity::Current, t + 20, i);
        store.add(Quantity::DcLink, t + 30, 48.0 + 0.1 * std::sin(double(c)));
        store.add(Quantity::Current, t + 40, i);
        store.add(Quantity::TempMosfet, t + 50, 30.0 + i);
        store.add(Quantity::Current, t + 60, i);
        store.add(Quantity::TempShunt, t + 70, 28.0 + i / 2);
        store.add(Quantity::Current, t + 80, i);
    }
}

} // namespace kb
