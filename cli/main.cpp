#include <csignal>

#include <QCoreApplication>
#include <QTextStream>

#include "cli/cli.h"

namespace {
// An interrupt, a termination or a hang-up lets a running watch end its row
// and exit as done, a cycling run stop its ramp and end, and a parameter
// write finish its cell and relock; a second one, or one during any other
// command, ends the program as usual.
extern "C" void on_interrupt(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    if (!cli::request_stop(signal_number))
        std::raise(signal_number);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-cli"));
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGHUP, on_interrupt);
    // A closed stdout is a failed write that the command handles, never a
    // signal that kills it midway (the sockets' writes ignore it anyway).
    std::signal(SIGPIPE, SIG_IGN);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    return cli::run(app.arguments().mid(1), QProcessEnvironment::systemEnvironment(), out, err);
}
