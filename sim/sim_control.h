#pragma once

#include <QString>

namespace sim {

class Host;

// The commands an operator types on the simulator's standard input.
QString control_help();

// Runs one typed line against the host and returns what to print (may be
// empty). Sets *quit when the operator asks to stop.
QString run_control(Host &host, const QString &line, bool *quit);

} // namespace sim
