#pragma once

#include <QStringList>

#include "sim_host.h"

// Bringing a simulated supply into the state a test starts from.
namespace kt {

// Long enough for a current to settle on a loaded machine, unless a test gives its own.
constexpr int SETTLE_MS = 10000;

// Waits up to `timeout_ms` until the simulated current is within 1 mA of `amperes`.
bool settled_at(const sim::Host &host, double amperes, int timeout_ms = SETTLE_MS);

// Puts the supply into a state through its own commands (slew rate, set-point,
// output), waits until the current is there and forgets the wire: what the
// supply receives next is the test's. False when a step failed.
bool put(sim::Host &host, bool on, double amperes, int slew, int timeout_ms = SETTLE_MS);

// The lines a supply received, without the current reads (MRI) that a wait
// for the current sends as often as it likes.
QStringList without_reads(const QStringList &lines);

} // namespace kt
