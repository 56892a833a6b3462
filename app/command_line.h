#pragma once

#include <QString>
#include <QStringList>

// The console's own command line: --help and --version, which answer and end
// the program before any window or display is needed. Every option of Qt's
// (-platform, -style, ...) is let through for the application object to read;
// without options the program just opens its window.
namespace command_line {

enum class Action { Run, Help, Version, Error };

struct Outcome
{
    Action action = Action::Run;
    QString text; // what to print: the help or version on standard output, an error on standard error
    int exit_code = 0; // for every action but Run: 0, or 2 for a command-line error
    // --address ADDRESS[:PORT]: the supply for this run only; empty without the option.
    QString address;
    int port = -1; // -1: the port the settings give
};

// Reads ADDRESS[:PORT]: an address (numeric or a host name) without spaces,
// and a port from 1 to 65535 after the last colon. False with the reason.
bool parse_address(const QString &text, QString *address, int *port, QString *error);

// The arguments as the process got them, the program name first. Works
// before the application object exists.
QStringList arguments(int argc, char *argv[]);

// Reads the arguments (the program name first). Pure: prints nothing.
Outcome parse(const QStringList &arguments, const QString &version);

// The text that --help prints.
QString usage_text();

} // namespace command_line
