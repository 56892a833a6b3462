#include <csignal>

#include <QCoreApplication>
#include <QTextStream>

#include "cli/cli.h"

namespace {
// An interrupt lets a running watch end its row and exit as done; a second
// one, or one during any other command, ends the program as usual.
extern "C" void on_interrupt(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    if (!cli::request_stop())
        std::raise(signal_number);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-cli"));
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    return cli::run(app.arguments().mid(1), QProcessEnvironment::systemEnvironment(), out, err);
}
