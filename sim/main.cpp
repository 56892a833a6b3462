/*
 * Runs the simulated supply as a console program: it reads the options, starts the host, prints
 * where it listens and stays in the Qt event loop until told to quit. Control lines from standard
 * input go through run_line to sim::run_control, whose quit flag ends the loop. On Unix, input and
 * signals both reach the loop through socket notifiers; elsewhere a thread reads the lines and
 * queues them. The exit code is 2 for bad options or paths and 1 when the host does not start.
 */
#include <cstdio>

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
#include "sim_host.h"

namespace {

// Ends the text with exactly one added newline if it has none, and flushes so that a reader on a
// pipe sees it at once.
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
int signal_pipe[2] = {-1, -1};

// A signal can interrupt any code, so the handler calls only write(), which is async-signal-safe.
// The byte wakes the notifier in main(), which quits from within the event loop.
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

    sim::Host host(options);
    if (!host.start(&error)) {
        print(stderr, QStringLiteral("kestrane-sim: ") + error);
        return 1;
    }
    QStringList offered;
    if (options.tcp)
        offered << QStringLiteral("TCP");
    if (options.udp)
        offered << QStringLiteral("UDP");
    // The ports are asked of the host, not taken from the options: with port 0 the number is known
    // only after start().
    QString banner = QStringLiteral("kestrane-sim: supply on %1 port %2 (%3)")
                         .arg(options.address.toString())
                         .arg(host.port())
                         .arg(offered.isEmpty() ? QStringLiteral("no transport") : offered.join(QStringLiteral(", ")));
    if (options.module)
        banner += QStringLiteral(", module menu %1, command port %2").arg(host.menu_port()).arg(host.command_port());
    print(stdout, banner + QStringLiteral("; type help for the control commands"));

    auto run_line = [&host](const QString &line) {
        bool quit = false;
        print(stdout, sim::run_control(host, line, &quit));
        if (quit)
            QCoreApplication::quit();
    };

#ifdef Q_OS_UNIX
    // Ctrl-C and kill end the event loop, so that the host stops cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        auto *signal_notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(signal_notifier, &QSocketNotifier::activated, &app, [] {
            char c = 0;
            const ssize_t got = ::read(signal_pipe[0], &c, 1);
            (void)got;
            QCoreApplication::quit();
        });
        // Installed only once the socket pair and its notifier exist; if socketpair() fails, the
        // signals keep their default action.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
    }

    // Control commands on standard input; end of input just stops reading.
    // A line longer than any command is skipped up to its end, so that it
    // neither fills the memory nor holds up the commands after it.
    QByteArray pending;
    // Both variables outlive a single read: pending holds a line still without its newline,
    // skipping marks an overlong one being dropped. Reads of "ab" and "c\nde\nf" run "abc" and
    // "de" and leave "f" pending.
    bool skipping = false;
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&pending, &skipping, input, run_line] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input the descriptor stays readable, so an enabled notifier would fire again
        // and again.
        if (got <= 0) {
            input->setEnabled(false);
            return;
        }
        QByteArray chunk(buffer, static_cast<int>(got));
        while (!chunk.isEmpty()) {
            const int end = chunk.indexOf('\n');
            if (skipping) {
                if (end < 0)
                    return;
                chunk.remove(0, end + 1);
                skipping = false;
                continue;
            }
            if (end < 0) {
                pending += chunk;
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
            // A line can pass the limit in the same read that brings its newline; the check on
            // pending does not see that case.
            if (line.size() > sim::MAX_CONTROL_LINE)
                print(stdout, QStringLiteral("control line longer than %1 bytes ignored").arg(sim::MAX_CONTROL_LINE));
            else
                run_line(QString::fromLocal8Bit(line));
        }
    });
#else
    // getline() blocks while the input stays open, so joining this thread could hold up the exit.
    std::thread([&app, run_line] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line);
            // The queued call runs the line in the event loop's thread, in the order read, so the
            // host is not used from two threads.
            QMetaObject::invokeMethod(
                &app, [run_line, text] { run_line(text); }, Qt::QueuedConnection);
        }
    }).detach();
#endif

    const int code = app.exec();
    host.stop();
    return code;
}
