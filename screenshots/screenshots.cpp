// The pictures of the documentation, made on the offscreen platform against a
// simulated supply on loopback, so that they can be made again whenever the
// window changes: scripts/screenshots.sh builds this program and runs it.
// Each shot of SHOTS sets the console up and writes docs/images/<name>.png.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include "app/high_dpi.h"
#include "app/kestrane.h"
#include "app/settings_store.h"
#include "commands/status_bits.h"
#include "hall/hall_row.h"
#include "hall/hall_window.h"
#include "sim_host.h"
#include "sim_magnet.h"

namespace {

// Where a shot takes its picture: a simulated supply and a console window
// (whose settings main() keeps in a folder of its own, never the user's).
class Studio
{
public:
    explicit Studio(QString out_folder)
        : out_folder_(std::move(out_folder))
    {
    }

    // Starts the simulated supply with these options (on 127.0.0.1, a free port).
    bool start_supply(const sim::Options &options = supply_options())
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
        QSettings store = settings_store();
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

    void show_page(const char *page)
    {
        find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>(page));
        QCoreApplication::processEvents();
    }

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

    // Waits until the event list holds `times` events that begin with this text.
    bool wait_for_event(const QString &start, int times = 1, int ms = 10000)
    {
        QAbstractItemModel *events = find<QTableView>("events_tableView")->model();
        const bool seen = wait_for(
            [&] {
                int found = 0;
                for (int row = 0; row < events->rowCount(); ++row)
                    if (events->index(row, 2).data().toString().startsWith(start))
                        ++found;
                return found >= times;
            },
            ms);
        if (!seen)
            std::fprintf(stderr, "no event \"%s\" in time\n", qPrintable(start));
        return seen;
    }

    bool save(const QString &name) { return save_widget(*window_, name); }

    bool save_widget(QWidget &widget, const QString &name)
    {
        const QString path = QDir(out_folder_).filePath(name + QStringLiteral(".png"));
        if (!widget.grab().save(path, "PNG")) {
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

// Starts a supply and a window with these settings, connects, switches the
// output on and sets this current at once.
bool drive(Studio &studio, double amperes, const QVariantMap &settings = {{QStringLiteral("ramp"), false}})
{
    if (!studio.start_supply())
        return false;
    studio.open_window(settings);
    studio.click("connect_button");
    if (!studio.wait_for([&] { return studio.find<QPushButton>("on_button")->isEnabled(); }, 10000))
        return false;
    studio.click("on_button");
    studio.find<QDoubleSpinBox>("current_spin")->setValue(amperes);
    studio.click("setcurrent_button");
    auto *current = studio.find<QLabel>("current_display_label");
    auto *output = studio.find<QLabel>("on_off_label");
    if (!studio.wait_for(
            [&] { return output->text() == QLatin1String("ON") && shown_number(current) > amperes - 0.05; }, 15000)) {
        std::fprintf(stderr, "the supply did not reach %g A (shows %s, output %s)\n", amperes,
            qPrintable(current->text()), qPrintable(output->text()));
        return false;
    }
    return true;
}

// The Main page while the supply drives 12.5 A into its magnet.
bool shot_main(Studio &studio)
{
    if (!drive(studio, 12.5,
            {{QStringLiteral("ramp"), false}, {QStringLiteral("max_current"), QStringLiteral("20")},
                {QStringLiteral("min_current"), QStringLiteral("-20")}}))
        return false;
    studio.wait(1500); // every other readback once more
    return studio.save(QStringLiteral("main"));
}

// The Main page just after the supply went away: the readouts keep what was
// last read, dimmed, on the window's own background.
bool shot_main_stale(Studio &studio)
{
    if (!drive(studio, 2.5))
        return false;
    studio.wait(1500); // every other readback once more
    studio.supply().stop();
    if (!studio.wait_for([&] { return !studio.find<QPushButton>("on_button")->isEnabled(); }, 10000))
        return false;
    return studio.save(QStringLiteral("main_stale"));
}

// The Main page while the supply, output on at 7.5 A, has stopped answering:
// the notice above the page, the readouts kept as last read, stale.
bool shot_main_silent(Studio &studio)
{
    if (!drive(studio, 7.5))
        return false;
    studio.wait(1500); // every other readback once more
    studio.supply().set_silent(true);
    auto *notice = studio.find<QLabel>("answer_notice_label");
    if (!studio.wait_for([&] { return notice && notice->isVisible(); }, 15000)) {
        std::fprintf(stderr, "no notice of the silence\n");
        return false;
    }
    studio.wait(2500); // every readout has gone without its reply
    return studio.save(QStringLiteral("main_silent"));
}

// A short session: a ramp, a trip and its reset, a refused password, a
// memory read and a link drop and its return.
bool session(Studio &studio)
{
    if (!drive(studio, 2.0))
        return false;
    studio.find<QCheckBox>("ramp_checkBox")->setChecked(true);
    studio.find<QDoubleSpinBox>("slewrate_spin")->setValue(5);
    studio.click("setslewrate_button");
    studio.find<QDoubleSpinBox>("current_spin")->setValue(4.0);
    studio.click("setcurrent_button");
    if (!studio.wait_for_event(QStringLiteral("Ramp to")))
        return false;
    studio.wait(800);
    studio.supply().trip(STATUS_OVER_CURRENT);
    if (!studio.wait_for_event(QStringLiteral("Over Current appeared")))
        return false;
    studio.click("reset_button");
    if (!studio.wait_for_event(QStringLiteral("Over Current cleared")))
        return false;
    studio.find<QLineEdit>("password_lineEdit")->setText(QStringLiteral("not-the-password"));
    studio.click("set_pass_button");
    if (!studio.wait_for_event(QStringLiteral("Password")))
        return false;
    // The connect read the memory once already.
    studio.click("read_mem_button");
    if (!studio.wait_for_event(QStringLiteral("Memory read"), 2, 20000))
        return false;
    studio.supply().drop_client();
    if (!studio.wait_for_event(QStringLiteral("link down")))
        return false;
    studio.wait(1500);
    studio.click("connect_button");
    return studio.wait_for_event(QStringLiteral("link up"), 2)
        && studio.wait_for_event(QStringLiteral("Memory read"), 3, 20000);
}

bool shot_events(Studio &studio)
{
    if (!session(studio))
        return false;
    studio.show_page("tab_Events");
    return studio.save(QStringLiteral("events"));
}

// The Trend page after the same session: the ramp, the fault and the link
// marked on the time axis.
bool shot_trend(Studio &studio)
{
    if (!session(studio))
        return false;
    studio.wait(2000);
    studio.show_page("tab_Trend");
    studio.wait(200);
    return studio.save(QStringLiteral("trend"));
}

// A standardisation run: two cycles between 8 and -8 A, holding 2 s at
// each, then 3 A from below, at 10 A/s.
bool cycling_run(Studio &studio, const std::function<bool()> &done)
{
    if (!drive(studio, 0.0))
        return false;
    studio.find<QDoubleSpinBox>("cycle_upper_spin")->setValue(8.0);
    studio.find<QDoubleSpinBox>("cycle_lower_spin")->setValue(-8.0);
    studio.find<QSpinBox>("cycle_cycles_spin")->setValue(2);
    studio.find<QDoubleSpinBox>("cycle_hold_upper_spin")->setValue(2.0);
    studio.find<QDoubleSpinBox>("cycle_hold_lower_spin")->setValue(2.0);
    studio.find<QDoubleSpinBox>("cycle_final_spin")->setValue(3.0);
    studio.find<QComboBox>("cycle_approach_comboBox")->setCurrentIndex(0);
    studio.find<QDoubleSpinBox>("cycle_tolerance_spin")->setValue(0.05);
    studio.find<QSpinBox>("cycle_slew_spin")->setValue(10);
    studio.show_page("tab_Cycling");
    studio.click("cycle_start_button");
    if (!studio.wait_for(done, 60000)) {
        std::fprintf(stderr, "the cycling run did not get there: %s\n",
            qPrintable(studio.find<QLabel>("cycle_state_label")->text()));
        return false;
    }
    return true;
}

// The Cycling page while the second cycle holds at the lower current.
bool shot_cycling(Studio &studio)
{
    const auto state = [&] { return studio.find<QLabel>("cycle_state_label")->text(); };
    if (!cycling_run(studio, [&] { return state().startsWith(QLatin1String("leg 4 of 5 (cycle 2 of 2): holding")); }))
        return false;
    return studio.save(QStringLiteral("cycling"));
}

// The Trend page after the run: the current through the legs, the run's
// start and end marked on the time axis.
bool shot_cycling_trend(Studio &studio)
{
    const auto done = [&] {
        return studio.find<QPushButton>("cycle_start_button")->isEnabled()
            && studio.find<QLabel>("cycle_state_label")->text().contains(QLatin1String("reached"));
    };
    if (!cycling_run(studio, done))
        return false;
    studio.wait(2000);
    studio.show_page("tab_Trend");
    studio.wait(200);
    return studio.save(QStringLiteral("cycling_trend"));
}

// The Main page while a run holds the upper current of its first cycle: the
// banner names the leg and the cycle and offers to abort the run.
bool shot_main_cycling(Studio &studio)
{
    const auto state = [&] { return studio.find<QLabel>("cycle_state_label")->text(); };
    if (!cycling_run(studio, [&] { return state().startsWith(QLatin1String("leg 1 of 5 (cycle 1 of 2): holding")); }))
        return false;
    studio.show_page("Main");
    studio.wait(300);
    return studio.save(QStringLiteral("main_cycling"));
}

// The Main page with 12 typed into the Current field under a limit of 10 A:
// the number stays as typed, marked, and SET CURRENT would refuse it.
bool shot_setpoint_out_of_range(Studio &studio)
{
    if (!drive(studio, 2.5))
        return false;
    studio.show_page("Main");
    QApplication::setActiveWindow(studio.find<QWidget>("Main")->window());
    auto *spin = studio.find<QDoubleSpinBox>("current_spin");
    spin->setFocus();
    spin->selectAll();
    for (const QChar c : QStringLiteral("12")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + c.digitValue(), Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + c.digitValue(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(spin, &press);
        QApplication::sendEvent(spin, &release);
    }
    // The focus goes on, as when the operator reaches for the button.
    studio.find<QPushButton>("setcurrent_button")->setFocus();
    studio.wait(300);
    return studio.save(QStringLiteral("setpoint_out_of_range"));
}

// Why the run exists: the simulated magnet's field against its current for
// the same run ending at 3 A from below and from above. Drawn from the
// simulator's magnet model alone, no window needed.
bool shot_hysteresis(Studio &studio)
{
    using namespace QtCharts;
    // Ramps the magnet through these currents; every leg but the last is drawn
    // into `loop` (when given), the last into `last`. Returns the final field.
    const auto trace = [](const QList<double> &targets, QLineSeries *loop, QLineSeries *last) {
        sim::MagnetIron iron;
        double current = 0.0;
        for (int leg = 0; leg < targets.size(); ++leg) {
            const double target = targets.at(leg);
            const double step = target > current ? 0.02 : -0.02;
            QLineSeries *series = leg + 1 == targets.size() ? last : loop;
            if (series)
                series->append(current, iron.field_t());
            while (std::abs(target - current) > 1e-9) {
                current = std::abs(target - current) <= std::abs(step) ? target : current + step;
                iron.follow(current);
                if (series)
                    series->append(current, iron.field_t());
            }
        }
        return iron.field_t();
    };
    auto *loop = new QLineSeries();
    loop->setName(QStringLiteral("the cycles"));
    loop->setPen(QPen(QColor(170, 170, 170), 1.5));
    auto *below = new QLineSeries();
    below->setName(QStringLiteral("last leg from below"));
    below->setPen(QPen(QColor(0, 80, 200), 3));
    auto *above = new QLineSeries();
    above->setName(QStringLiteral("last leg from above"));
    above->setPen(QPen(QColor(220, 110, 0), 3));
    const double field_below = trace({8.0, -8.0, 8.0, -8.0, 3.0}, loop, below);
    const double field_above = trace({-8.0, 8.0, -8.0, 8.0, 3.0}, nullptr, above);
    auto *ends = new QScatterSeries();
    ends->setName(QStringLiteral("the set-point, 3 A"));
    ends->setMarkerSize(10.0);
    ends->setColor(Qt::black);
    ends->append(3.0, field_below);
    ends->append(3.0, field_above);

    auto *chart = new QChart();
    chart->addSeries(loop);
    chart->addSeries(below);
    chart->addSeries(above);
    chart->addSeries(ends);
    auto *x = new QValueAxis();
    x->setTitleText(QStringLiteral("current [A]"));
    x->setRange(-9.0, 9.0);
    x->setTickCount(7);
    auto *y = new QValueAxis();
    y->setTitleText(QStringLiteral("field [T]"));
    y->setRange(-0.45, 0.45);
    y->setTickCount(7);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    chart->setTitle(QStringLiteral("The simulated magnet at 3 A: %1 T approached from below, %2 T from above")
                        .arg(field_below, 0, 'f', 4)
                        .arg(field_above, 0, 'f', 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(640, 480);
    view.show();
    QCoreApplication::processEvents();
    return studio.save_widget(view, QStringLiteral("hysteresis"));
}

// The hall with a dozen supplies on loopback addresses of their own: some on,
// one above its warning and one above its alarm level, one tripped, one silent.
bool shot_hall(Studio &studio)
{
    constexpr int count = 12;
    std::vector<std::unique_ptr<sim::Host>> hosts;
    QList<HallSupply> supplies;
    const char *const names[count]
        = {"QF1", "QD1", "QF2", "QD2", "BEND-A", "BEND-B", "SX1", "SY1", "CH1", "CV1", "SOL1", "SOL2"};
    const char *const currents[count] = {
        "4.812", "-4.797", "6.530", "-3.904", "9.214", "9.209", "0.000", "1.250", "0.312", "-0.275", "2.000", "0.000"};
    for (int i = 0; i < count; ++i) {
        sim::Options o;
        o.address = QHostAddress(QStringLiteral("127.0.231.%1").arg(i + 1));
        o.module = false;
        o.noise = 0.0;
        o.seed = 1;
        auto host = std::make_unique<sim::Host>(o);
        if (!host->start())
            return false;
        host->set_reply("MRI", QByteArray("#MRI:") + currents[i] + "\r\n");
        // The load of 0.5 ohm.
        host->set_reply("MRV", "#MRV:" + QByteArray::number(QByteArray(currents[i]).toDouble() * 0.5, 'f', 3) + "\r\n");
        if (QByteArray(currents[i]) != "0.000")
            host->set_status_bits(STATUS_OUTPUT_ON, true);
        supplies.append({QLatin1String(names[i]), o.address.toString(), host->port(), 0});
        hosts.push_back(std::move(host));
    }
    {
        QSettings settings(
            QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brelloc"), QStringLiteral("kestrane-hall"));
        settings.setValue(QStringLiteral("poll_ms"), 200);
        settings.setValue(QStringLiteral("levels/current_warn_high"), QStringLiteral("6"));
        settings.setValue(QStringLiteral("levels/current_alarm_high"), QStringLiteral("9.21"));
    }
    HallWindow window;
    window.resize(1240, 640);
    window.show_supplies(supplies);
    window.show();
    QAbstractItemModel *model = window.findChild<QTableView *>(QStringLiteral("supply_table"))->model();
    const auto all_up = [model] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (!model->index(r, COL_LINK).data().toString().startsWith(QStringLiteral("up")))
                return false;
        return true;
    };
    if (!studio.wait_for(all_up, 20000))
        return false;
    hosts[6]->trip(STATUS_MOSFET_OVERTEMP);
    hosts[9]->set_silent(true);
    if (!studio.wait_for(
            [model] {
                return model->index(9, COL_NOT_ANSWERING).data().toString().startsWith(QStringLiteral("since"));
            },
            20000))
        return false;
    studio.wait(1000);
    window.findChild<QTableView *>(QStringLiteral("supply_table"))->resizeColumnsToContents();
    studio.wait(300);
    return studio.save_widget(window, QStringLiteral("hall"));
}

struct Shot
{
    const char *name;
    const char *what;
    bool (*take)(Studio &);
};

const Shot SHOTS[] = {
    {"main", "the Main page against the simulator, output on at 12.5 A", shot_main},
    {"main_stale", "the Main page just after the link dropped: readouts stale, without their colours", shot_main_stale},
    {"main_silent", "the Main page while the supply does not answer: the notice, readouts stale", shot_main_silent},
    {"events", "the Events page after a short session with a trip and a link drop", shot_events},
    {"trend", "the Trend page after the same session, its events marked", shot_trend},
    {"cycling", "the Cycling page during a standardisation run", shot_cycling},
    {"cycling_trend", "the Trend page after the run, its start and end marked", shot_cycling_trend},
    {"main_cycling", "the Main page during a cycling run: its banner with leg, cycle and abort", shot_main_cycling},
    {"setpoint_out_of_range", "the Main page with a set-point typed above the limit, marked",
        shot_setpoint_out_of_range},
    {"hysteresis", "the simulated magnet's field against its current, approached from both sides", shot_hysteresis},
    {"hall", "kestrane-hall with a dozen supplies: alarms, a fault, a silent supply", shot_hall},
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
