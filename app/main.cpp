#include <QApplication>

#include "app/kestrane.h"

#ifdef _WIN32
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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Kestrane window;
    window.show();
    return app.exec();
}
