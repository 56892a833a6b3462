// The Cycling page of the console against the simulator: the run's commands
// go through the command queue one exchange per tick, every way a run ends
// is shown and marked, and a press on a set-point control aborts it.
#include <functional>
#include <memory>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include "app/label_color.h"
#include "commands/reply.h"
#include "commands/status_bits.h"
#include "link/command_codes.h"
#include "trend/event_page.h"
#include "trend/trend_csv.h"
#include "trend/trend_tab.h"
#include "window_bench.h"

namespace {
// The simulator starts at 10 A/s while set_plan asks for 20, so a run that left its own rate
// behind would show. The tests look for this 10 again as MWSR:10.0 and as "10.0 A/s" in the page's
// report.
sim::Options cycle_options(const char *address)
{
    sim::Options options = kt::WindowBench::options_at(QLatin1String(address));
    options.slew_a_per_s = 10.0;
    return options;
}

// The bench the tests share. The window, the simulator (host) and the access to the poll and its
// queue (probe) come from WindowBench. Tests press widgets in the window, drive the poll through
// probe, and then compare what the page says with the lines and state held by host.
struct CycleBench : kt::WindowBench
{
    explicit CycleBench(const char *address)
        : WindowBench(cycle_options(address))
    {
    }

    // Widgets are looked up by object name, so a renamed widget still compiles and shows up only
    // when the test runs.
    template <class T> T *widget(const char *name) { return kt::find<T>(&window, name); }
    QPushButton *start() { return widget<QPushButton>("cycle_start_button"); }
    QPushButton *abort() { return widget<QPushButton>("cycle_abort_button"); }
    QString state() { return widget<QLabel>("cycle_state_label")->text(); }

    // A short run: one cycle between 2 and -2 A at 20 A/s, then 0.5 A from below.
    void set_plan(double hold_s = 0.3, int cycles = 1)
    {
        // One cycle makes three legs: up to 2 A, down to -2 A, then up to 0.5 A, which is how the
        // set-point comes to be reached from below. The values lie well inside the default
        // operator limits of -10 to 10 A.
        widget<QDoubleSpinBox>("cycle_upper_spin")->setValue(2.0);
        widget<QDoubleSpinBox>("cycle_lower_spin")->setValue(-2.0);
        widget<QSpinBox>("cycle_cycles_spin")->setValue(cycles);
        widget<QDoubleSpinBox>("cycle_hold_upper_spin")->setValue(hold_s);
        widget<QDoubleSpinBox>("cycle_hold_lower_spin")->setValue(hold_s);
        widget<QDoubleSpinBox>("cycle_final_spin")->setValue(0.5);
        auto *approach = widget<QComboBox>("cycle_approach_comboBox");
        // Chosen by its text, not by a fixed index, so the order of the list doesn't matter here.
        // findText gives -1 for a missing text, and the box would then be left with no choice.
        approach->setCurrentIndex(approach->findText(QStringLiteral("below")));
        widget<QDoubleSpinBox>("cycle_tolerance_spin")->setValue(0.05);
        // Different from the 10 A/s in force, so the run has to write its own rate first and put
        // the old one back at the end.
        widget<QSpinBox>("cycle_slew_spin")->setValue(20);
    }

    // Connected, the output on, every poll tick run by hand from here on.
    bool ready()
    {
        // Callers rely on a quiet bench afterwards: reached_one_exchange_per_tick compares the
        // whole queue and the whole record of lines right after this. The result is read from the
        // simulator again at the end, so a wait that timed out also comes back as false.
        if (!connect())
            return false;
        settle();
        button("on_button")->click();
        tick_until([&] { return host.state().output_on; }, 5000);
        settle();
        return host.state().output_on;
    }

    // Runs the poll's ticks as the timer would, until `done` holds.
    bool tick_until(const std::function<bool()> &done, int ms = 20000)
    {
        // The condition is tested before the first tick, so one that already holds sends nothing,
        // and before the clock, so one met late still counts. qWait runs the event loop between
        // ticks; without it, events for the window and the sockets would not be handled while this
        // loops.
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            probe.tick();
            QTest::qWait(2);
        }
        return true;
    }

    // Taken from the Abort button, so the tests judge a run by what the operator can press and not
    // by an internal flag.
    bool running() { return abort()->isEnabled(); }

    // A run with 30 s holds started, and holding the upper current.
    bool holding_run()
    {
        // The 30 s hold outlasts the 20 s default limit of tick_until, so the run can't move on to
        // its next leg while a test waits for the upper current or acts on it.
        set_plan(30.0);
        start()->click();
        return holding_at_the_upper();
    }

    // The run holds the upper current, and the supply's ramp has got there.
    bool holding_at_the_upper()
    {
        // Both sides have to agree: the page's text and the simulator's own current. The tests
        // that stop the ramp expect "stopped at 2.000 A", which needs the ramp to be complete. The
        // comparison is exact, so the simulator has to end a ramp on the target value itself.
        return tick_until(
            [&] { return state().contains(QLatin1String("holding 2.0000 A")) && host.state().current_a == 2.0; });
    }

    // The supply lines that set something: ramps, stops and slew rates.
    QList<QByteArray> settings_sent() const
    {
        // Reads such as MRSR and MRI fall through the prefixes, so polling between two commands
        // doesn't disturb the comparisons. The order of sending is kept, and the tests depend on
        // it: a stop has to come before the restore of the slew rate.
        QList<QByteArray> found;
        for (const QByteArray &line : host.lines())
            if (line.startsWith("MRM") || line.startsWith("MWSR") || line.startsWith("MWI"))
                found << line;
        return found;
    }

    // Entries keep the order of the event list, so a run's start comes before its end; tests take
    // the end with last().
    QStringList event_texts(EventKind kind)
    {
        QStringList list;
        for (const EventEntry &entry : probe.event_page()->events().entries())
            if (entry.kind == kind)
                list << entry.text;
        return list;
    }

    // Other kinds of trend event are left out, so a complete run gives exactly one start followed
    // by one end, whatever else was marked meanwhile.
    QList<TrendEventKind> cycle_marks()
    {
        QList<TrendEventKind> marks;
        for (const TrendEvent &event : probe.trend_tab()->store().events())
            if (event.kind == TrendEventKind::CycleStart || event.kind == TrendEventKind::CycleEnd)
                marks << event.kind;
        return marks;
    }
};

// The share of a widget's pixels in this colour.
double color_share(QWidget *widget, const QColor &color)
{
    // Only exact matches count, so text, borders and smoothed edges lower the share; that is why
    // callers ask for more than 0.3 or 0.5 and not for 1. In a 100 by 20 image, 1200 matching
    // pixels give 0.6. An empty image gives 0.0 and avoids a division by zero.
    const QImage image = widget->grab().toImage();
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            found += image.pixelColor(x, y) == color;
    return image.isNull() ? 0.0 : double(found) / (image.width() * image.height());
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. Each test builds its own bench, so no run,
// queue or link carries over from one test or row to the next; only the stored settings outlive a
// bench.
class TestCycling : public QObject
{
    Q_OBJECT

private slots:
    void page_after_the_events();
    void reached_one_exchange_per_tick();
    void aborted_by_the_operator();
    void unanswered_stop_is_not_confirmed();
    void set_point_controls_abort_data();
    void set_point_controls_abort();
    void endings_data();
    void endings();
    void drop_removes_the_runs_codes();
    void refused_plan_sends_nothing();
    void parameters_kept_in_the_settings();
    void quit_stops_the_run_first();
    void main_page_during_and_after_a_run_data();
    void main_page_during_and_after_a_run();
    void typed_fields_refused_at_start_data();
    void typed_fields_refused_at_start();
    void current_fields_follow_the_operator_limits();
};

void TestCycling::page_after_the_events()
{
    CycleBench b("127.0.222.1");
    auto *tabs = b.widget<QTabWidget>("tabWidget");
    const int events = tabs->indexOf(b.widget<QWidget>("tab_Events"));
    QCOMPARE(tabs->indexOf(b.widget<QWidget>("tab_Cycling")), events + 1);
    QCOMPARE(tabs->tabText(events + 1), QStringLiteral("Cycling"));
    // Start waits for a link; Abort for a run.
    QVERIFY(!b.start()->isEnabled());
    QVERIFY(!b.abort()->isEnabled());
    QVERIFY(b.ready());
    // The link is what frees Start, not the output: the "output off at the start" row of endings
    // presses it with the output off and gets the refusal as the ending of a run.
    QVERIFY(b.start()->isEnabled());
    QVERIFY(!b.abort()->isEnabled());
}

// Follows a whole run from the press on Start to the marks on the trend, with the first two ticks
// checked one by one and the rest counted.
void TestCycling::reached_one_exchange_per_tick()
{
    CycleBench b("127.0.222.2");
    QVERIFY(b.ready());
    b.set_plan();
    b.start()->click();

    // Pressing Start only queues the run's first exchange.
    QCOMPARE(b.probe.queue(), QList<int>{CMD_CYCLE_STEP});
    QVERIFY(b.host.lines().isEmpty());
    QVERIFY(!b.start()->isEnabled());
    QVERIFY(b.abort()->isEnabled());
    b.probe.tick();
    // The slew rate is read first because the run's own MWSR:20.0 is about to replace it; read any
    // later, the 10.0 A/s to be restored would be lost.
    QCOMPARE(b.host.lines(), QList<QByteArray>{"MRSR"});
    // The next tick reads the current, as after any queued command.
    b.probe.tick();
    QCOMPARE(b.host.lines().mid(1), QList<QByteArray>{"MRI"});

    int most_per_tick = 0;
    // The predicate makes a tick of its own so that it can count the lines around it: 40 before
    // and 41 after give 1. The run itself needs about 1 s, with ramps of 0.1, 0.2 and 0.125 s at
    // 20 A/s and two holds of 0.3 s, so the 30 s limit is ample.
    QVERIFY(b.tick_until(
        [&] {
            const int before = b.host.lines().size();
            b.probe.tick();
            most_per_tick = std::max(most_per_tick, b.host.lines().size() - before);
            return !b.running();
        },
        30000));
    // Compared with exactly 1, so the check also fails if no counted tick sent anything at all.
    QCOMPARE(most_per_tick, 1);
    QVERIFY2(b.state().contains(QLatin1String("the set-point 0.5000 A was reached from below")), qPrintable(b.state()));
    // The full order matters: the run's rate before the first ramp, one ramp for each leg, and the
    // old rate only after the last ramp. Currents go out with ten decimals and slew rates with
    // one.
    QCOMPARE(b.settings_sent(),
        (QList<QByteArray>{"MWSR:20.0", "MRM:2.0000000000", "MRM:-2.0000000000", "MRM:0.5000000000", "MWSR:10.0"}));
    // The line sent is not enough; the simulator must also have taken the rate over.
    QCOMPARE(b.host.state().slew_a_per_s, 10.0);
    QVERIFY(!b.probe.queue().contains(CMD_CYCLE_STEP));

    QCOMPARE(
        b.widget<QProgressBar>("cycle_progressBar")->value(), b.widget<QProgressBar>("cycle_progressBar")->maximum());
    // With one cycle the legs are the upper current, the lower current and the approach, so the
    // approach is leg 3 and belongs to no cycle.
    QCOMPARE(b.widget<QLabel>("cycle_leg_label")->text(), QStringLiteral("Leg 3 of 3"));
    QCOMPARE(b.widget<QLabel>("cycle_cycle_label")->text(), QStringLiteral("Approach to the set-point"));
    QVERIFY(b.start()->isEnabled());

    // The run's start and end: in the event list and on the trend's time axis.
    const QStringList events = b.event_texts(EventKind::Cycle);
    QCOMPARE(events.size(), 2);
    QVERIFY2(events.at(0).startsWith(QLatin1String("Cycling started: 1 cycle(s) between -2.0000 and 2.0000 A")),
        qPrintable(events.at(0)));
    QVERIFY2(events.at(1).startsWith(QLatin1String("Cycling ended: the set-point 0.5000 A was reached")),
        qPrintable(events.at(1)));
    QCOMPARE(b.cycle_marks(), (QList<TrendEventKind>{TrendEventKind::CycleStart, TrendEventKind::CycleEnd}));
    // Read through the model of the table the operator sees, where column 1 carries the kind as
    // text, so the kind's displayed name is checked along with the count.
    QAbstractItemModel *shown = b.widget<QTableView>("events_tableView")->model();
    int cycling_rows = 0;
    for (int row = 0; row < shown->rowCount(); ++row)
        cycling_rows += shown->index(row, 1).data().toString() == QLatin1String("Cycling");
    QCOMPARE(cycling_rows, 2);
    // The tab is brought to the front and redrawn by hand, so the marks are on the trend before
    // their texts are read, without waiting for a refresh.
    b.widget<QTabWidget>("tabWidget")->setCurrentWidget(b.probe.trend_tab());
    b.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.window));
    b.probe.trend_tab()->redraw();
    const QStringList marks = b.probe.trend_tab()->event_mark_texts();
    QVERIFY2(marks.contains(QStringLiteral("cycling started")) && marks.contains(QStringLiteral("cycling ended")),
        qPrintable(marks.join(QLatin1String(", "))));
}

void TestCycling::aborted_by_the_operator()
{
    CycleBench b("127.0.222.3");
    QVERIFY(b.ready());
    QVERIFY(b.holding_run());
    // Puts another command and a further step of the run into the queue, so the abort has
    // something to sort out: its stop must overtake the DC link read, and the older step must not
    // remain behind as a second one.
    b.probe.set_queue(b.probe.queue() + QList<int>{CMD_READ_DC_LINK, CMD_CYCLE_STEP});
    b.abort()->click();
    // The stop goes first, and only once.
    QCOMPARE(b.probe.queue().first(), int(CMD_CYCLE_STEP));
    QCOMPARE(b.probe.queue().count(CMD_CYCLE_STEP), 1);
    // Ticks alternate between a queued command and a read of the current. This sets the next tick
    // to serve the queue, so the single tick below has to be the one that sends the stop.
    b.probe.set_poll_toggle(false);
    const int sent = b.host.lines().size();
    b.probe.tick();
    QCOMPARE(b.host.lines().mid(sent), QList<QByteArray>{"MRM:STOP"});
    QVERIFY(b.tick_until([&] { return !b.running(); }));
    QVERIFY2(b.state().startsWith(QLatin1String("aborted by the operator; the ramp was stopped at 2.000 A")),
        qPrintable(b.state()));
    QVERIFY2(b.state().contains(QLatin1String("the slew rate 10.0 A/s in force before was restored")),
        qPrintable(b.state()));
    // Taken from the stop onwards, the list must hold these two and nothing more; a further ramp
    // after the stop would show here as an extra entry.
    QCOMPARE(
        b.settings_sent().mid(b.settings_sent().indexOf("MRM:STOP")), (QList<QByteArray>{"MRM:STOP", "MWSR:10.0"}));
    // An abort stops the ramp where it stands and leaves the output on.
    QVERIFY(b.host.state().output_on);
    QVERIFY(b.event_texts(EventKind::Cycle).last().startsWith(QLatin1String("Cycling ended: aborted by the operator")));
}

void TestCycling::unanswered_stop_is_not_confirmed()
{
    // The supply stops answering while the run holds; the operator aborts.
    CycleBench b("127.0.222.20");
    QVERIFY(b.ready());
    QVERIFY(b.holding_run());
    // The link stays up and the simulator goes on recording lines, as the checks at the end of
    // this test need; only the answers are missing.
    b.host.set_silent(true);
    b.abort()->click();
    // The longer limit leaves room for exchanges that go out and get no answer.
    QVERIFY(b.tick_until([&] { return !b.running(); }, 60000));
    const QString state = b.state();
    QVERIFY2(state.startsWith(QLatin1String("aborted by the operator; the stop of the ramp is not confirmed: the "
                                            "supply did not acknowledge it; where the current stands is unknown")),
        qPrintable(state));
    QVERIFY2(state.contains(QLatin1String("the restore of the slew rate 10.0 A/s in force before is not confirmed")),
        qPrintable(state));
    // The report must not claim a success beside the doubt: neither the wording of a restored rate
    // nor that of a stopped ramp may appear.
    QVERIFY2(!state.contains(QLatin1String("was restored")) && !state.contains(QLatin1String("stopped at")),
        qPrintable(state));
    // Both went out all the same, the slew rate read before the restore.
    const QList<QByteArray> lines = b.host.lines();
    const int stop = lines.indexOf("MRM:STOP");
    QVERIFY(stop >= 0);
    // The search starts at the stop because the run's very first exchange was also an MRSR. A
    // missing line gives -1, so the comparison with stop fails for that as well.
    QVERIFY(lines.indexOf("MRSR", stop) > stop);
    QVERIFY(lines.indexOf("MWSR:10.0", stop) > lines.indexOf("MRSR", stop));
}

// Each row gives the line the press itself must send: 1.25 A goes out with ten decimals, 7 A/s
// with one. For STOP RAMP this is the same text as the run's own stop, so MRM:STOP is then
// expected twice, with the restore between them.
void TestCycling::set_point_controls_abort_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("operator_command");
    QTest::addColumn<QString>("reason");

    QTest::newRow("SET CURRENT") << "setcurrent_button" << QByteArray("MRM:1.2500000000") << "aborted by SET CURRENT";
    QTest::newRow("STOP RAMP") << "stopramp_button" << QByteArray("MRM:STOP") << "aborted by STOP RAMP";
    QTest::newRow("SET SLEW RATE") << "setslewrate_button" << QByteArray("MWSR:7.0") << "aborted by SET SLEW RATE";
}

void TestCycling::set_point_controls_abort()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, operator_command);
    QFETCH(QString, reason);

    CycleBench b("127.0.222.4");
    QVERIFY(b.ready());
    // Filled in before the run starts. A press on SET CURRENT in the middle of the run still has
    // to send this 1.25 A and not the 2 A the run is holding.
    b.widget<QDoubleSpinBox>("current_spin")->setValue(1.25);
    // The run leaves the operator's slew-rate field as it was typed.
    b.widget<QDoubleSpinBox>("slewrate_spin")->setValue(7);
    QVERIFY(b.holding_run());
    // The controls stay usable while a run goes on.
    QPushButton *pressed = b.button(qPrintable(control));
    QVERIFY(pressed->isEnabled());
    const int before = b.settings_sent().size();
    pressed->click();
    // The end of the run alone is too early, since the operator's command follows the run's own
    // two. MWSR:20.0 and the ramp to 2 A went out before the press, so before is 2 and the wait
    // ends at 5 settings.
    QVERIFY(b.tick_until([&] { return !b.running() && b.settings_sent().size() >= before + 3; }));
    // The run's stop and restore first, then what the operator asked for.
    QList<QByteArray> after = b.settings_sent().mid(before);
    // The restore has to precede the operator's command: in the SET SLEW RATE row, a restore sent
    // last would overwrite the 7.0 just asked for.
    QCOMPARE(after, (QList<QByteArray>{"MRM:STOP", "MWSR:10.0", operator_command}));
    QVERIFY2(b.state().startsWith(reason), qPrintable(b.state()));
}

void TestCycling::endings_data()
{
    QTest::addColumn<QString>("upset");
    QTest::addColumn<QString>("report");
    // True where the run had already set its rate and ramped, so that a stop and a restore are
    // due.
    QTest::addColumn<bool>("stopped");

    QTest::newRow("fault") << "trip"
                           << "the supply reports: Over Current" << true;
    QTest::newRow("output off") << "off"
                                << "the output went off" << true;
    QTest::newRow("readback out of the path") << "readback"
                                              << "the readback 9.000 A left the held 2.0000 A" << true;
    QTest::newRow("output off at the start") << "off first"
                                             << "the output is off: switch it on before cycling" << false;
}

void TestCycling::endings()
{
    QFETCH(QString, upset);
    QFETCH(QString, report);
    QFETCH(bool, stopped);

    CycleBench b("127.0.222.5");
    QVERIFY(b.ready());
    // The click alone doesn't switch the output off; ticks have to carry the command out before
    // Start is pressed, or the run would find the output still on.
    if (upset == QLatin1String("off first")) {
        b.button("off_button")->click();
        QVERIFY(b.tick_until([&] { return !b.host.state().output_on; }));
    }
    b.set_plan(30.0);
    b.start()->click();
    // The upsets strike while the run holds 2 A. The readback row changes only the answer to MRI,
    // so the page is told 9 A while the simulator's own current is left alone.
    if (upset != QLatin1String("off first")) {
        QVERIFY(b.holding_at_the_upper());
        if (upset == QLatin1String("trip"))
            b.host.trip(STATUS_OVER_CURRENT);
        else if (upset == QLatin1String("off"))
            b.button("off_button")->click();
        else
            b.host.set_reply("MRI", "#MRI:9.0\r\n");
    }
    QVERIFY(b.tick_until([&] { return !b.running(); }));
    QVERIFY2(b.state().startsWith(report), qPrintable(b.state()));
    // With the output off from the start nothing was set, not even the slew rate, so there is
    // nothing to stop or restore and the list has to stay empty.
    QCOMPARE(b.settings_sent().contains("MRM:STOP"), stopped);
    if (stopped)
        QCOMPARE(
            b.settings_sent().mid(b.settings_sent().indexOf("MRM:STOP")), (QList<QByteArray>{"MRM:STOP", "MWSR:10.0"}));
    else
        QVERIFY(b.settings_sent().isEmpty());
    QCOMPARE(b.host.state().slew_a_per_s, 10.0);
    QVERIFY(!b.probe.queue().contains(CMD_CYCLE_STEP));
    // Even the run that found the output off gets its start and end marks, unlike a refused plan,
    // which leaves no event at all.
    QCOMPARE(b.cycle_marks(), (QList<TrendEventKind>{TrendEventKind::CycleStart, TrendEventKind::CycleEnd}));
}

void TestCycling::drop_removes_the_runs_codes()
{
    CycleBench b("127.0.222.6");
    QVERIFY(b.ready());
    QVERIFY(b.holding_run());
    // The run's next exchange waits in the queue when the link drops.
    b.probe.set_queue({CMD_CYCLE_STEP, CMD_READ_DC_LINK, CMD_CYCLE_STEP});
    b.host.drop_client();
    // The window has to notice the drop by itself while the poll goes on; the run must be over by
    // the time it counts as disconnected.
    QVERIFY(b.tick_until([&] { return !b.connected(); }));
    QVERIFY(!b.running());
    QVERIFY(!b.probe.queue().contains(CMD_CYCLE_STEP));
    // Only the run's codes are taken out; what others had queued stays for the next connection.
    QVERIFY(b.probe.queue().contains(CMD_READ_DC_LINK));
    QVERIFY2(b.state().startsWith(QLatin1String("the link dropped: the link went down; the ramp could not be stopped, "
                                                "the link is down")),
        qPrintable(b.state()));
    QVERIFY2(b.state().contains(QLatin1String("the slew rate 10.0 A/s in force before could not be restored")),
        qPrintable(b.state()));
    QVERIFY(!b.start()->isEnabled());

    // Nothing of the run goes out at the next connection.
    b.host.clear_wire();
    QVERIFY(b.connect());
    // Connecting queues memory reads of its own. They are let through first, and the 50 ticks
    // after them give a leftover step of the run ample chance to show itself.
    QVERIFY(b.tick_until([&] { return !b.probe.queue().contains(CMD_READ_MEM); }));
    for (int i = 0; i < 50; ++i)
        b.probe.tick();
    QCOMPARE(b.settings_sent(), QList<QByteArray>());
    QVERIFY(b.start()->isEnabled());
}

void TestCycling::refused_plan_sends_nothing()
{
    CycleBench b("127.0.222.7");
    QVERIFY(b.ready());
    b.set_plan();
    // The operator limits of the Settings page bound the run: -10 to 10 A by default.
    b.widget<QDoubleSpinBox>("cycle_upper_spin")->setValue(12.0);
    // Set up before the press, because the message box opens during the click and has to be dealt
    // with for the click to return.
    kt::DialogWatcher watcher({QStringLiteral("The cycling run cannot start")});
    b.start()->click();
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().title, QStringLiteral("Kestrane"));
    QVERIFY2(watcher.boxes().first().text.contains(
                 QLatin1String("12.0000 A is outside the operator limits -10.0000 to 10.0000 A")),
        qPrintable(watcher.boxes().first().text));
    QVERIFY(b.probe.queue().isEmpty());
    // An empty queue right after the press doesn't rule out a later start. MRSR is the first thing
    // a run sends, so ten ticks without it show that none began.
    for (int i = 0; i < 10; ++i)
        b.probe.tick();
    QVERIFY(!b.host.lines().contains("MRSR"));
    QVERIFY(b.event_texts(EventKind::Cycle).isEmpty());
    QVERIFY(!b.running());
}

void TestCycling::parameters_kept_in_the_settings()
{
    // An empty store makes the first window show its defaults, whatever earlier tests have saved.
    kt::seed_settings({});
    {
        // The bench lives in a scope of its own, so its window is gone before the store is read
        // and a second window is built from it.
        CycleBench b("127.0.222.8");
        // A fresh store: the page's own defaults, which are a plan that runs.
        QCOMPARE(b.widget<QDoubleSpinBox>("cycle_upper_spin")->value(), 5.0);
        QCOMPARE(b.widget<QDoubleSpinBox>("cycle_lower_spin")->value(), -5.0);
        QVERIFY(b.ready());
        // These values differ from the defaults of 5 and -5 A, so finding them later proves they
        // were stored and not merely defaulted again.
        b.set_plan(0.2, 2);
        b.widget<QComboBox>("cycle_approach_comboBox")->setCurrentIndex(1);
        b.widget<QDoubleSpinBox>("cycle_final_spin")->setValue(-0.75);
        // 0 is a value of its own: the field shows it as "in force", and it has to come back from
        // the store as 0.
        b.widget<QSpinBox>("cycle_slew_spin")->setValue(0);
        b.start()->click();
        QVERIFY(b.running());
        b.abort()->click();
        QVERIFY(b.tick_until([&] { return !b.running(); }));
    }
    const QVariantMap stored = kt::stored_settings();
    QCOMPARE(stored.value("cycle_upper").toDouble(), 2.0);
    QCOMPARE(stored.value("cycle_lower").toDouble(), -2.0);
    QCOMPARE(stored.value("cycle_cycles").toInt(), 2);
    QCOMPARE(stored.value("cycle_hold_upper").toDouble(), 0.2);
    QCOMPARE(stored.value("cycle_final").toDouble(), -0.75);
    // The approach is stored as its word and not as its place in the list, so a reordered list
    // would still restore the right choice.
    QCOMPARE(stored.value("cycle_approach").toString(), QStringLiteral("above"));
    QCOMPARE(stored.value("cycle_slew").toInt(), 0);

    // A second window, never connected, which must fill its fields from the store while it is
    // being built.
    Kestrane again;
    QCOMPARE(kt::find<QDoubleSpinBox>(&again, "cycle_upper_spin")->value(), 2.0);
    QCOMPARE(kt::find<QDoubleSpinBox>(&again, "cycle_final_spin")->value(), -0.75);
    QCOMPARE(kt::find<QSpinBox>(&again, "cycle_cycles_spin")->value(), 2);
    QCOMPARE(kt::find<QComboBox>(&again, "cycle_approach_comboBox")->currentText(), QStringLiteral("above"));
    QCOMPARE(kt::find<QSpinBox>(&again, "cycle_slew_spin")->value(), 0);
    QCOMPARE(kt::find<QSpinBox>(&again, "cycle_slew_spin")->text(), QStringLiteral("in force"));
    // Leaves the store empty, so the tests that follow don't inherit this plan.
    kt::seed_settings({});
}

void TestCycling::quit_stops_the_run_first()
{
    CycleBench b("127.0.222.9");
    QVERIFY(b.ready());
    QVERIFY(b.holding_run());
    const int before = b.settings_sent().size();
    // No tick follows by hand, so the stop and the restore have to go out while the window closes
    // and can't be left to the poll. The bench still owns the window object, which is why its
    // events can be read afterwards.
    kt::find<QAction>(&b.window, "actionQuit")->trigger();
    QVERIFY(!b.window.isVisible());
    // The ramp is stopped and the slew rate restored before the link goes with the window.
    QCOMPARE(b.settings_sent().mid(before), (QList<QByteArray>{"MRM:STOP", "MWSR:10.0"}));
    QCOMPARE(b.host.state().slew_a_per_s, 10.0);
    QVERIFY2(b.event_texts(EventKind::Cycle)
                 .last()
                 .startsWith(QLatin1String("Cycling ended: the console was closed; the ramp was stopped at 2.000 A")),
        qPrintable(b.event_texts(EventKind::Cycle).last()));
}

void TestCycling::main_page_during_and_after_a_run_data()
{
    QTest::addColumn<QString>("end"); // how the run ends
    QTest::addColumn<bool>("reached");
    // The words the red banner quotes after an early end. A run that reached its set-point hides
    // the banner, so that row leaves them empty.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<double>("field"); // the Current field's value after it

    // The first leg ramps to the upper 2 A; the last approaches 0.5 A.
    QTest::newRow("reached") << "reached" << true << QString() << 0.5;
    QTest::newRow("aborted from the Main page") << "banner" << false << "aborted from the Main page" << 2.0;
    QTest::newRow("aborted on the Cycling page") << "page" << false << "aborted by the operator" << 2.0;
    QTest::newRow("fault") << "trip" << false << "the supply reports: Over Current" << 2.0;
}

void TestCycling::main_page_during_and_after_a_run()
{
    QFETCH(QString, end);
    QFETCH(bool, reached);
    QFETCH(QString, reason);
    QFETCH(double, field);

    CycleBench b("127.26.2.20");
    QVERIFY(b.ready());
    b.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.window));
    auto *current = b.widget<QDoubleSpinBox>("current_spin");
    // Neither 2 nor 0.5, so the field's value after the run shows that the run wrote to it.
    current->setValue(7.5);
    auto *banner = b.widget<QFrame>("run_banner");
    auto *text = b.widget<QLabel>("run_banner_label");
    auto *abort = b.widget<QPushButton>("run_banner_abort_button");
    auto *result = b.widget<QLabel>("cycle_result_label");
    QVERIFY(banner && text && abort && result);
    QVERIFY(banner->isHidden());
    // Added below the form's own items of the Main page, which keep their places.
    auto *main_layout = b.widget<QVBoxLayout>("verticalLayout_10");
    QVERIFY(main_layout->indexOf(banner) > main_layout->indexOf(b.widget<QWidget>("widgetMainFooter")));
    // The form's body comes first, after the notice of a silent supply only.
    QCOMPARE(main_layout->indexOf(b.widget<QWidget>("widgetMainBody")),
        main_layout->indexOf(b.widget<QWidget>("answer_notice_label")) + 1);

    b.set_plan(reached ? 0.3 : 30.0);
    b.start()->click();
    // Waits for the banner's text and not for a hold, because with the short plan the first leg
    // lasts only about 0.4 s: 0.1 s of ramp and 0.3 s of hold.
    QVERIFY(b.tick_until([&] { return text->text().contains(QLatin1String("leg 1 of 3")); }));
    QVERIFY(banner->isVisible());
    QCOMPARE(text->text(), QStringLiteral("Cycling run under way: leg 1 of 3, cycle 1 of 1, to 2.0000 A"));
    QVERIFY(abort->isVisible() && abort->isEnabled());
    QVERIFY(color_share(banner, COLOR_YELLOW) > 0.3);
    // isHidden and not a negated isVisible: the label sits on the Cycling page, which is not the
    // current tab here, so isVisible would be false in either case.
    QVERIFY(result->isHidden());

    if (reached) {
        QVERIFY(b.tick_until([&] { return text->text().contains(QLatin1String("approach to the set-point")); }));
        QCOMPARE(text->text(), QStringLiteral("Cycling run under way: leg 3 of 3, approach to the set-point 0.5000 A"));
    } else {
        QVERIFY(b.holding_at_the_upper());
        if (end == QLatin1String("banner"))
            QTest::mouseClick(abort, Qt::LeftButton);
        else if (end == QLatin1String("page"))
            b.abort()->click();
        else
            b.host.trip(STATUS_OVER_CURRENT);
    }
    QVERIFY(b.tick_until([&] { return !b.running(); }, 30000));
    QCOMPARE(current->value(), field);
    QCOMPARE(result->text(), reached ? QStringLiteral("Set-point reached") : QStringLiteral("Run stopped early"));
    auto *tabs = b.widget<QTabWidget>("tabWidget");
    // A widget on a tab that isn't current never counts as visible, so the Cycling page is brought
    // up for the result, and the Main page again for the banner.
    tabs->setCurrentWidget(b.widget<QWidget>("tab_Cycling"));
    QVERIFY(result->isVisible());
    QVERIFY(color_share(result, reached ? COLOR_GREEN : COLOR_RED) > 0.3);
    tabs->setCurrentWidget(b.widget<QWidget>("Main"));
    if (reached) {
        QVERIFY(banner->isHidden());
    } else {
        QVERIFY(banner->isVisible());
        QCOMPARE(text->text(),
            QStringLiteral("The cycling run stopped early: %1. The Current field holds 2.0000 A.").arg(reason));
        QVERIFY(color_share(banner, COLOR_RED) > 0.3);
        QVERIFY(abort->isHidden());
        QVERIFY(b.settings_sent().contains("MRM:STOP"));
        // The red banner stays until the operator dismisses it; the end of the run alone doesn't
        // take it away.
        QTest::mouseClick(b.widget<QPushButton>("run_banner_dismiss_button"), Qt::LeftButton);
        QVERIFY(banner->isHidden());
    }
    // One press on SET CURRENT sends what the supply was last told, not the 7.5 A before the run.
    b.settle();
    // The wait below ends at the first MRM line, so the bench has to be settled with no line of
    // the run left in the record. A field of 0.5 gives MRM:0.5000000000, and a second MRM line
    // would fail the comparison.
    b.button("setcurrent_button")->click();
    QVERIFY(b.tick_until([&] { return !b.lines_with("MRM:").isEmpty(); }));
    QCOMPARE(b.lines_with("MRM:"), QList<QByteArray>{"MRM:" + format_fixed(field, 10).toLatin1()});
}

// said is a part of the refusal and must quote the number as typed, even one far beyond the
// field's range such as -2500. held is the field's text afterwards, the nearest limit: 12 becomes
// 10.0000 and -2500 becomes -10.0000.
void TestCycling::typed_fields_refused_at_start_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("held");

    // The operator's limits are -10 to 10 A by default.
    QTest::newRow("upper over the operator limit")
        << "cycle_upper_spin"
        << "12"
        << "the upper current 12.0000 A is outside the operator limits -10.0000 to 10.0000 A"
        << "10.0000";
    QTest::newRow("set-point past the field's range") << "cycle_final_spin"
                                                      << "-2500"
                                                      << "the set-point -2500.0000 A is outside the operator limits"
                                                      << "-10.0000";
    QTest::newRow("slew rate over 100") << "cycle_slew_spin"
                                        << "150"
                                        << "the slew rate 150 A/s is outside the limits 0 to 100 A/s"
                                        << "100";
    QTest::newRow("cycles over 1000") << "cycle_cycles_spin"
                                      << "5000"
                                      << "the number of cycles 5000 is outside the limits 1 to 1000"
                                      << "1000";
    QTest::newRow("hold over a day") << "cycle_hold_upper_spin"
                                     << "90000"
                                     << "the hold at the upper current 90000.0 s is outside the limits 0.0 to "
                                        "86400.0 s"
                                     << "86400.0";
}

void TestCycling::typed_fields_refused_at_start()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, said);
    QFETCH(QString, held);

    CycleBench b("127.26.2.21");
    QVERIFY(b.ready());
    b.set_plan();
    b.widget<QTabWidget>("tabWidget")->setCurrentWidget(b.widget<QWidget>("tab_Cycling"));
    b.window.show();
    // Key presses and focus need an active window; without it the spin box would not get the focus
    // waited for below.
    QApplication::setActiveWindow(&b.window);
    QVERIFY(QTest::qWaitForWindowActive(&b.window));
    auto *spin = b.widget<QAbstractSpinBox>(qPrintable(field));
    auto *edit = spin->findChild<QLineEdit *>();
    spin->setFocus();
    QTRY_VERIFY(spin->hasFocus());
    // Selected as a whole so the keys replace the old value and aren't added to it.
    spin->selectAll();
    QTest::keyClicks(spin, keys);
    // Every key has to stay in the field, although the number is out of range; a spin box that
    // dropped keys would leave a different number from the one the operator meant.
    QCOMPARE(edit->text(), keys);
    QVERIFY(color_share(edit, COLOR_RED) > 0.5);

    kt::DialogWatcher watcher({QStringLiteral("The cycling run cannot start")});
    // A mouse press can move the focus out of the field, as it does for the operator, and a spin
    // box settles its text when it loses the focus. The refusal must still quote what was typed.
    QTest::mouseClick(b.start(), Qt::LeftButton);
    QCOMPARE(watcher.boxes().size(), 1);
    QVERIFY2(watcher.boxes().first().text.contains(said), qPrintable(watcher.boxes().first().text));
    QCOMPARE(edit->text(), held);
    // Equal to 0.0 only if not a single pixel is red any more, so the mark has to go together with
    // the replaced text.
    QCOMPARE(color_share(edit, COLOR_RED), 0.0);
    QVERIFY(!b.running());
    for (int i = 0; i < 10; ++i)
        b.probe.tick();
    QVERIFY(!b.host.lines().contains("MRSR"));
    QVERIFY(b.event_texts(EventKind::Cycle).isEmpty());
}

// The run's currents are marked against the operator's limits, which the Settings page moves.
void TestCycling::current_fields_follow_the_operator_limits()
{
    CycleBench b("127.26.2.22");
    // The limits are applied while the link is up.
    QVERIFY(b.connect());
    b.widget<QTabWidget>("tabWidget")->setCurrentWidget(b.widget<QWidget>("tab_Cycling"));
    b.window.show();
    QApplication::setActiveWindow(&b.window);
    QVERIFY(QTest::qWaitForWindowActive(&b.window));
    auto *upper = b.widget<QDoubleSpinBox>("cycle_upper_spin");
    auto *edit = upper->findChild<QLineEdit *>();
    upper->setFocus();
    QTRY_VERIFY(upper->hasFocus());
    upper->selectAll();
    // 15 A stays in the field for the rest of the test and only the limit moves around it: outside
    // at 10, inside at 20, outside again at 12.
    QTest::keyClicks(upper, QStringLiteral("15"));
    QVERIFY(color_share(edit, COLOR_RED) > 0.5);
    QVERIFY2(upper->toolTip().contains(QLatin1String("-10 to 10 A")), qPrintable(upper->toolTip()));

    b.widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("20"));
    b.widget<QPushButton>("apply_limits_button")->click();
    // The mark has to follow the new limits at once, with no further key typed, and the 15 must be
    // kept and not cut back to the old limit.
    QCOMPARE(color_share(edit, COLOR_RED), 0.0);
    QCOMPARE(upper->value(), 15.0);

    b.widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("12"));
    b.widget<QPushButton>("apply_limits_button")->click();
    QVERIFY(color_share(edit, COLOR_RED) > 0.5);
    QVERIFY2(upper->toolTip().contains(QLatin1String("-10 to 12 A")), qPrintable(upper->toolTip()));
}

// The test class is declared in this .cpp, so the output of moc has to be included after it;
// without that the program would lack the class's meta-object and fail to link.
KESTRANE_TEST_MAIN(TestCycling)
#include "tst_cycling.moc"
