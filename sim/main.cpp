/*
 * Runs one simulated supply, or a fleet of them, as a console program that takes text commands
 * while it runs. The options choose between the two, and either ends up behind one function that
 * turns a command line into the text to print, so the input code need not know which is running.
 * Signals and standard input are turned into work for the Qt event loop, and the supplies are
 * stopped after that loop has ended. The exit code is 2 for refused options or paths and 1 when a
 * start fails.
 */
#include <cstdio>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#else
#include <iostream>
#include <string>
#include <thread>
#endif

#include "kestrane_version.h"
#include "sim_control.h"
#include "sim_fleet.h"
#include "sim_host.h"
#include "system/descriptor_limit.h"

namespace {

// Empty text prints nothing, so a command without a reply leaves no blank line. The flush lets a
// program reading through a pipe see each reply at once.
void print(FILE *to, const QString &text)
{
    if (text.isEmpty())
        return;
    QByteArray out = text.toLocal8Bit();
    if (!out.endsWith('\n'))
        out += '\n';
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), to);
    std::fflush(to);
}

#ifdef Q_OS_UNIX
// Global because a signal handler is passed no context: the handler writes to [1] and the event
// loop watches [0].
int signal_pipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called but write() is allowed. The byte's value
// carries nothing; its arrival wakes the notifier in main().
void on_signal(int)
{
    const char c = 1;
    const ssize_t written = ::write(signal_pipe[1], &c, 1);
    (void)written;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANE_VERSION));

    sim::Options options;
    QString error;
    // mid(1) drops the program's name. Only Run goes on past the switch.
    switch (sim::parse_options(app.arguments().mid(1), &options, &error)) {
    case sim::ParseResult::Help:
        print(stdout, sim::usage_text());
        return 0;
    case sim::ParseResult::Version:
        print(stdout, QStringLiteral("kestrane-sim " KESTRANE_VERSION));
        return 0;
    case sim::ParseResult::Error:
        print(stderr, QStringLiteral("kestrane-sim: ") + error);
        return 2;
    case sim::ParseResult::Run:
        break;
    }
    if (!sim::check_paths(options, &error)) {
        print(stderr, QStringLiteral("kestrane-sim: ") + error);
        return 2;
    }

    QStringList offered;
    if (options.tcp)
        offered << QStringLiteral("TCP");
    if (options.udp)
        offered << QStringLiteral("UDP");
    const QString transports = offered.isEmpty() ? QStringLiteral("no transport") : offered.join(QStringLiteral(", "));

    // One supply, as always; or many in this process, each on its own address.
    std::unique_ptr<sim::Host> host;
    std::unique_ptr<sim::Fleet> fleet;
    // Refers to whichever of `host` and `fleet` gets built, so both are declared before it and
    // outlive it.
    std::function<QString(const QString &, bool *)> control;
    if (options.supplies <= 1) {
        host = std::make_unique<sim::Host>(options);
        if (!host->start(&error)) {
            print(stderr, QStringLiteral("kestrane-sim: ") + error);
            return 1;
        }
        // The port is asked of the started host, not of the options, since port 0 there means a
        // free one.
        QString banner = QStringLiteral("kestrane-sim: supply on %1 port %2 (%3)")
                             .arg(options.address.toString())
                             .arg(host->port())
                             .arg(transports);
        if (options.module)
            banner
                += QStringLiteral(", module menu %1, command port %2").arg(host->menu_port()).arg(host->command_port());
        print(stdout, banner + QStringLiteral("; type help for the control commands"));
        control = [&host](const QString &line, bool *quit) { return sim::run_control(*host, line, quit); };
    } else {
        // Each supply holds its endpoints and one descriptor per client: far
        // more than the usual soft limit, which is raised as far as allowed.
        const descriptors::Limit limit = descriptors::raise_to_hard();
        // Widened before multiplying, so that a large fleet cannot overflow an int.
        const quint64 needed = quint64(options.supplies) * quint64(sim::descriptors_per_supply(options));
        // Only a warning: the fleet is started all the same. Where the limit is not known there is
        // nothing to compare with.
        if (limit.known && needed + sim::FLEET_SPARE_DESCRIPTORS > limit.soft)
            print(stderr,
                QStringLiteral("kestrane-sim: %1 supplies hold %2 descriptors before any client, and the process may "
                               "open %3 (hard limit %4): some will not start or not take their clients")
                    .arg(options.supplies)
                    .arg(needed)
                    .arg(limit.soft)
                    .arg(limit.hard));
        fleet = std::make_unique<sim::Fleet>(options);
        if (!fleet->start(&error)) {
            print(stderr, QStringLiteral("kestrane-sim: ") + error);
            return 1;
        }
        // The two-string arg() fills %2 and %3 in one step, which leaves %4 for the port and %5
        // for the transports.
        QString banner = QStringLiteral("kestrane-sim: %1 supplies on %2 to %3 port %4 (%5)")
                             .arg(fleet->size())
                             .arg(fleet->address(0).toString(), fleet->address(fleet->size() - 1).toString())
                             .arg(fleet->supply(0).port())
                             .arg(transports);
        if (options.module)
            banner += QStringLiteral(", module menu %1, command port %2")
                          .arg(fleet->supply(0).menu_port())
                          .arg(fleet->supply(0).command_port());
        banner += QStringLiteral(", %1 thread(s), descriptor limit %2")
                      .arg(fleet->thread_count())
                      .arg(limit.known ? QString::number(limit.soft) : QStringLiteral("none"));
        print(stdout, banner + QStringLiteral("; type help for the control commands"));
        control = [&fleet](const QString &line, bool *quit) { return sim::run_fleet_control(*fleet, line, quit); };
    }

    // The reply is printed before quitting, and quit() only asks the event loop to end, so the
    // stop code after exec() still runs.
    auto run_line = [&control](const QString &line) {
        bool quit = false;
        print(stdout, control(line, &quit));
        if (quit)
            QCoreApplication::quit();
    };

#ifdef Q_OS_UNIX
    // Ctrl-C and kill end the event loop, so that the host stops cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        auto *signal_notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
        // The byte has to be taken out, or the notifier would fire again for the same signal.
        QObject::connect(signal_notifier, &QSocketNotifier::activated, &app, [] {
            char c = 0;
            const ssize_t got = ::read(signal_pipe[0], &c, 1);
            (void)got;
            QCoreApplication::quit();
        });
        // Installed only once the socket pair exists; if it could not be made, both signals keep
        // their default action.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
    }

    // Control commands on standard input; end of input just stops reading.
    // A line longer than any command is skipped up to its end, so that it
    // neither fills the memory nor holds up the commands after it.
    QByteArray pending;
    // True while the rest of an overlong line is being thrown away; `pending` is empty then.
    bool skipping = false;
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&pending, &skipping, input, run_line] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input the descriptor stays readable, so a notifier left enabled would fire
        // without pause.
        if (got <= 0) {
            input->setEnabled(false);
            return;
        }
        QByteArray chunk(buffer, static_cast<int>(got));
        // A read may hold several lines or part of one: with "he" pending, the chunk
        // "lp\nhelp\nhe" runs "help" twice and leaves "he" pending.
        while (!chunk.isEmpty()) {
            const int end = chunk.indexOf('\n');
            if (skipping) {
                // No line end yet, so the whole chunk belongs to the overlong line and the next
                // read goes on skipping.
                if (end < 0)
                    return;
                chunk.remove(0, end + 1);
                skipping = false;
                continue;
            }
            if (end < 0) {
                pending += chunk;
                // Checked before the line end has come, which bounds what is kept. The message
                // appears once, as the skipped remainder is dropped silently.
                if (pending.size() > sim::MAX_CONTROL_LINE) {
                    pending.clear();
                    skipping = true;
                    print(
                        stdout, QStringLiteral("control line longer than %1 bytes ignored").arg(sim::MAX_CONTROL_LINE));
                }
                return;
            }
            const QByteArray line = pending + chunk.left(end);
            pending.clear();
            chunk.remove(0, end + 1);
            // A line can also pass the limit in the very chunk that ends it; its end is already
            // removed, so no skipping is needed.
            if (line.size() > sim::MAX_CONTROL_LINE)
                print(stdout, QStringLiteral("control line longer than %1 bytes ignored").arg(sim::MAX_CONTROL_LINE));
            else
                run_line(QString::fromLocal8Bit(line));
        }
    });
#else
    // getline() blocks, so it gets a thread of its own; the queued call hands each line to the
    // thread of `app`, where the supplies are controlled as on Unix.
    std::thread([&app, run_line] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line);
            QMetaObject::invokeMethod(
                &app, [run_line, text] { run_line(text); }, Qt::QueuedConnection);
        }
    }).detach();
#endif

    // Returns after quit(), whether a command or a signal asked for it; just one of the two
    // pointers below is set.
    const int code = app.exec();
    if (host)
        host->stop();
    if (fleet)
        fleet->stop();
    return code;
}
