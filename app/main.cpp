#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/command_line.h"
#include "app/gl_integration.h"
#include "app/high_dpi.h"
#include "app/kestrane.h"
#include "app/program_version.h"

#ifdef _WIN32
// windows.h first, in a block of its own: shellapi.h needs its types.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int main(int argc, char *argv[]);

// GUI entry point: splits the process command line into arguments, converts
// each to the local 8-bit code page and hands them to main().
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return main(0, nullptr);
    std::vector<std::string> storage(static_cast<size_t>(count));
    std::vector<char *> args;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string &arg = storage[static_cast<size_t>(i)];
        arg.resize(size > 0 ? static_cast<size_t>(size) : 1u);
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    LocalFree(wide);
    return main(count, args.data());
}
#endif

namespace {

void print(FILE *to, const QString &text)
{
#ifdef _WIN32
    // A GUI program has no console of its own: write to the one it was started from.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fflush(to);
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version answer before there is an application object, so
    // they need no display; Qt's own options stay in argv for QApplication.
    const command_line::Outcome outcome = command_line::parse(command_line::arguments(argc, argv), program_version());
    if (outcome.action != command_line::Action::Run) {
        print(outcome.action == command_line::Action::Error ? stderr : stdout, outcome.text);
        return outcome.exit_code;
    }

    enable_high_dpi_scaling();
    skip_unused_gl_integration();
    QApplication app(argc, argv);
    Kestrane window;
    if (!outcome.address.isEmpty())
        window.use_address_for_this_run(outcome.address, outcome.port);
    window.show();
    // For the benchmarks alone: say when the window is up and, with "connect", press CONNECT once.
    const QByteArray bench_hook = qgetenv("KESTRANE_BENCH_HOOK");
    if (!bench_hook.isEmpty())
        QTimer::singleShot(0, &window, [&window, bench_hook] {
            print(stdout, QStringLiteral("kestrane: window shown\n"));
            if (bench_hook == "connect") {
                window.findChild<QPushButton *>(QStringLiteral("connect_button"))->click();
                print(stdout, QStringLiteral("kestrane: connect pressed\n"));
            }
        });
    return app.exec();
}
