// The pictures of the documentation, made on the offscreen platform against a
// simulated supply on loopback, so that they can be made again whenever the
// window changes: scripts/screenshots.sh builds this program and runs it.
// Each shot of SHOTS sets the console up and writes docs/images/<name>.png.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include "app/high_dpi.h"
#include "app/kestrane.h"
#include "sim_host.h"

namespace {

// Where a shot takes its picture: a simulated supply and a console window
// (whose settings main() keeps in a folder of its own, never the user's).
class Studio
{
public:
    explicit Studio(const QString &out_folder) : out_folder_(out_folder) {}

    // Starts the simulated supply with these options (on 127.0.0.1, a free port).
    bool start_supply(sim::Options options = supply_options())
    {
        host_ = std::make_unique<sim::Host>(options);
        QString error;
        if (host_->start(&error))
            return true;
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(error));
        return false;
    }

    static sim::Options supply_options()
    {
        sim::Options options;
        options.address = QHostAddress(QStringLiteral("127.0.0.1"));
        options.port = 0;
        options.module = false;
        options.seed = 1; // the same readings every time
        return options;
    }

    sim::Host &supply() { return *host_; }

    // A new console window, its settings first set to these values and to the
    // supply's address, as an operator would have saved them.
    Kestrane &open_window(const QVariantMap &settings = {})
    {
        window_.reset();
        QSettings store(QStringLiteral("Brelloc"), QStringLiteral("Kestrane"));
        store.clear();
        if (host_) {
            store.setValue(QStringLiteral("ip_address"), host_->options().address.toString());
            store.setValue(QStringLiteral("ip_port"), QString::number(host_->port()));
        }
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();
        window_ = std::make_unique<Kestrane>();
        window_->show();
        QCoreApplication::processEvents();
        return *window_;
    }

    template <class T> T *find(const char *name) { return window_->findChild<T *>(QString::fromLatin1(name)); }

    void click(const char *button) { find<QPushButton>(button)->click(); }

    // Runs the event loop until `done` holds, for at most `ms`.
    bool wait_for(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    void wait(int ms)
    {
        wait_for([] { return false; }, ms);
    }

    bool save(const QString &name)
    {
        const QString path = QDir(out_folder_).filePath(name + QStringLiteral(".png"));
        if (!window_->grab().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
        std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(path)));
        return true;
    }

private:
    QString out_folder_;
    std::unique_ptr<sim::Host> host_;
    std::unique_ptr<Kestrane> window_;
};

double shown_number(QLabel *label)
{
    bool ok = false;
    const double value = label->text().toDouble(&ok);
    return ok ? value : -1.0;
}

// The Main page while the supply drives 12.5 A into its magnet.
bool shot_main(Studio &studio)
{
    if (!studio.start_supply())
        return false;
    studio.open_window({{QStringLiteral("ramp"), false}, {QStringLiteral("max_current"), QStringLiteral("20")},
        {QStringLiteral("min_current"), QStringLiteral("-20")}});
    studio.click("connect_button");
    auto *current = studio.find<QLabel>("current_display_label");
    auto *output = studio.find<QLabel>("on_off_label");
    if (!studio.wait_for([&] { return studio.find<QPushButton>("on_button")->isEnabled(); }, 10000))
        return false;
    studio.click("on_button");
    studio.find<QDoubleSpinBox>("current_spin")->setValue(12.5);
    studio.click("setcurrent_button");
    if (!studio.wait_for(
            [&] { return output->text() == QLatin1String("ON") && shown_number(current) > 12.4; }, 15000)) {
        std::fprintf(stderr, "the supply did not reach 12.5 A (shows %s, output %s)\n", qPrintable(current->text()),
            qPrintable(output->text()));
        return false;
    }
    studio.wait(1500); // every other readback once more
    return studio.save(QStringLiteral("main"));
}

struct Shot
{
    const char *name;
    const char *what;
    bool (*take)(Studio &);
};

const Shot SHOTS[] = {
    {"main", "the Main page against the simulator, output on at 12.5 A", shot_main},
};

} // namespace

int main(int argc, char *argv[])
{
    // No display needed, and the size of a 96 dpi desktop with Qt's usual
    // 9-point font (the offscreen platform has none and would take 12).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes the documentation's screenshots of the console."));
    parser.addHelpOption();
    const QCommandLineOption out_option(QStringLiteral("out"), QStringLiteral("folder for the pictures"),
        QStringLiteral("DIR"), QStringLiteral("docs/images"));
    const QCommandLineOption list_option(QStringLiteral("list"), QStringLiteral("list the shots and exit"));
    parser.addOption(out_option);
    parser.addOption(list_option);
    parser.addPositionalArgument(
        QStringLiteral("shot"), QStringLiteral("the shots to take (default: all)"), QStringLiteral("[shot...]"));
    parser.process(app);

    if (parser.isSet(list_option)) {
        for (const Shot &shot : SHOTS)
            std::printf("%-16s %s\n", shot.name, shot.what);
        return 0;
    }
    const QStringList wanted = parser.positionalArguments();
    for (const QString &name : wanted) {
        if (std::none_of(std::begin(SHOTS), std::end(SHOTS),
                [&](const Shot &shot) { return name == QLatin1String(shot.name); })) {
            std::fprintf(stderr, "no shot named %s (see --list)\n", qPrintable(name));
            return 2;
        }
    }
    const QString out = parser.value(out_option);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
        return 1;
    }

    int failed = 0;
    for (const Shot &shot : SHOTS) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(shot.name)))
            continue;
        Studio studio(out);
        if (!shot.take(studio)) {
            std::fprintf(stderr, "shot %s failed\n", shot.name);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
