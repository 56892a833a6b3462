#pragma once

#include <QString>

namespace sim {

class Host;

// The longest line typed on standard input that is taken as a command.
constexpr int MAX_CONTROL_LINE = 4096;

// The commands an operator types on the simulator's standard input.
QString control_help();

// Runs one typed line against the host and returns what to print (may be
// empty). Sets *quit when the operator asks to stop.
QString run_control(Host &host, const QString &line, bool *quit);

} // namespace sim
