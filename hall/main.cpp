/*
 * Starts the hall program in stages: the command line is parsed first, then a given hall file is
 * checked, and only then is the window built. An outcome other than Run ends with the parser's
 * exit code, a bad hall file with 1. Without a file the window tries its last one and is shown
 * whether or not that opens.
 */
#include <cstdio>

#include <QApplication>
#include <QIcon>

#include "app/high_dpi.h"
#include "app/program_version.h"
#include "hall/hall_rules.h"
#include "hall/hall_window.h"
#include "link/hall_file.h"

namespace {
void print(FILE *to, const QString &text)
{
    // Writing by length involves no format string, so a percent sign in a file name prints as it
    // stands.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fflush(to);
}
} // namespace

int main(int argc, char *argv[])
{
    // The arguments are gathered by hand because no QApplication exists yet to supply them.
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    // --help and --version need no display.
    const hall_command_line::Outcome outcome = hall_command_line::parse(given, program_version());
    if (outcome.action != hall_command_line::Action::Run) {
        print(outcome.action == hall_command_line::Action::Error ? stderr : stdout, outcome.text);
        return outcome.exit_code;
    }

    // A hall file given that is none ends the program before it needs a display.
    if (!outcome.hall_file.isEmpty()) {
        const HallFile file = read_hall_file(outcome.hall_file);
        if (!file.problem.isEmpty()) {
            print(stderr, QStringLiteral("kestrane-hall: ") + file.problem + QLatin1Char('\n'));
            return 1;
        }
    }

    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    // Qt needs this explicit call when resources are linked from a static library, and the icon
    // path below resolves only once they are registered.
    Q_INIT_RESOURCE(hall);
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/kestrane-hall.png")));
    HallWindow window;
    if (!outcome.hall_file.isEmpty()) {
        QString problem;
        // The file is read anew here and may have changed since the first check, so failure is
        // still handled.
        if (!window.open_hall(outcome.hall_file, &problem)) {
            print(stderr, QStringLiteral("kestrane-hall: ") + problem + QLatin1Char('\n'));
            return 1;
        }
    } else {
        window.open_last();
    }
    window.show();
    return app.exec();
}
