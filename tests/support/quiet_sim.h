#pragma once

#include <memory>

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include "sim_host.h"

// The one way tests start a simulated supply whose readings are exact and the
// same on every run: no measurement noise and a fixed noise seed.
namespace kt {

// A quiet supply at `address`, with or without its network module (without
// by default: most tests talk to the supply alone). Every other option keeps
// the simulator's default; a test adjusts the copy it gets.
inline sim::Options quiet_supply(const QString &address, bool module = false)
{
    sim::Options o;
    o.address = QHostAddress(address);
    o.module = module;
    o.noise = 0.0;
    o.seed = 1;
    return o;
}

// A started simulator, or null (with a warning that says why) when it cannot
// listen; the test checks the pointer.
inline std::unique_ptr<sim::Host> start_quiet(const sim::Options &options)
{
    auto host = std::make_unique<sim::Host>(options);
    QString error;
    if (!host->start(&error)) {
        qWarning("simulator did not start: %s", qPrintable(error));
        return nullptr;
    }
    return host;
}

inline std::unique_ptr<sim::Host> start_quiet(const QString &address)
{
    return start_quiet(quiet_supply(address));
}

} // namespace kt
