#pragma once

#include <QProcessEnvironment>
#include <QStringList>

class QTextStream;
enum class Outcome;

// kestrane-cli: the console's supply commands from scripts. run() is the
// whole program but for the process set-up: it reads the arguments (without
// the program name) and the environment it is given, writes results to `out`
// and messages to `err`, and returns the exit code.
namespace cli {

enum ExitCode {
    EXIT_DONE = 0, // done
    EXIT_FAILED = 1, // the supply refused, gave no acknowledgement or reply, reported a fault, or files differ
    EXIT_USAGE = 2, // usage or refused input: nothing was sent
    EXIT_NO_LINK = 3, // no link, also when the link dropped during the command
};

// The worse of two exit codes: no link over a failure over done.
int worse_exit(int a, int b);

// The exit code that a supply client's outcome stands for.
int exit_code_of(Outcome outcome);

int run(const QStringList &arguments, const QProcessEnvironment &environment, QTextStream &out, QTextStream &err);

// Asks a running watch to stop after its present row, a cycling run to stop
// its ramp and end, or a parameter write to finish its cell, relock and end
// (it then exits with 128 + the signal's number); false when none of them
// runs (the caller then ends the program as the signal would). Safe to call
// from a signal handler.
bool request_stop(int signal_number);

} // namespace cli
