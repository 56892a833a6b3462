/*
 * Presses the control buttons of the main window against a simulated supply and checks both ends:
 * the lines the supply received and what the window shows afterwards. Most tests share one
 * connected bench, which init() settles before each row; a click queues a command code and a tick
 * made by hand sends it. Tests that need untouched widgets, other supply options or a running poll
 * timer build a bench of their own. The shared window keeps its widget values from test to test,
 * so those that change the limits or the ramp box put them back at the end.
 */
#include <QtTest>

#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>

#include "link/command_codes.h"
#include "supply_bench.h"

namespace {
// An upper bound, not a delay: the waits end as soon as their condition holds, so a large value
// costs time only when something fails.
constexpr qint64 PATIENCE_MS = 10000;

// Takes the last item of the named row. The result is null when the layout is not found, and also
// when that item is a widget or a nested layout, because spacerItem() returns null for those.
QSpacerItem *row_spacer(Kestrane &w, const char *layout)
{
    auto *row = kt::find<QHBoxLayout>(&w, layout);
    return row ? row->itemAt(row->count() - 1)->spacerItem() : nullptr;
}

// Shown only while the ramp box is ticked. Both ramp display tests walk this list.
const char *const RAMP_WIDGETS[] = {"stopramp_button", "label_2", "slewrate_spin", "setslewrate_button"};
} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void acknowledgement_data();
    void acknowledgement();
    void acknowledgement_lasts_one_second();
    void late_acknowledgement_is_dropped();
    void each_press_is_one_command();
    void set_current_data();
    void set_current();
    void set_point_before_any_change();
    void set_point_clamped_by_the_limits();
    void stop_ramp_in_either_mode_data();
    void stop_ramp_in_either_mode();
    void slew_rate_write_data();
    void slew_rate_write();
    void slew_rate_read_data();
    void slew_rate_read();
    void slew_rate_read_at_connect();
    void ramp_display_data();
    void ramp_display();
    void ramp_display_at_start_data();
    void ramp_display_at_start();
    void output_follows_the_supply();
    void fault_shown_until_reset();

private:
    template <class T> T *widget(const char *name) { return kt::find<T>(&bench->window, name); }
    QString message() { return message(*bench); }
    // Takes the bench as an argument for tests that build their own; the overload above reads the
    // shared one.
    static QString message(SupplyBench &on) { return on.window.statusBar()->currentMessage(); }
    // Runs queue ticks until the queue is empty.
    void run_queue();

    std::unique_ptr<SupplyBench> bench;
};

void TestControls::initTestCase()
{
    // This bench stays alive while other tests create theirs, so each bench in this class has its
    // own loopback address.
    bench = std::make_unique<SupplyBench>(SupplyBench::options_at(QStringLiteral("127.0.30.10")));
    QVERIFY(bench->connect());
    // Wide enough for every set-point below.
    widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("20"));
    widget<QLineEdit>("min_current_lineEdit")->setText(QStringLiteral("-20"));
    // One click applies both limits. The check after it matters for the whole class: under a
    // maximum below 12.3456 the spin box would clamp the value that set_current() sends. A failure
    // here makes QtTest skip the tests.
    widget<QPushButton>("apply_limits_button")->click();
    QCOMPARE(widget<QDoubleSpinBox>("current_spin")->maximum(), 20.0);
}

void TestControls::init()
{
    bench->settle();
    // Far below the 400 ms reply delay of late_acknowledgement_is_dropped(), and short enough that
    // rows without a reply do not hold up the run.
    bench->probe.set_ans_wait_ms(50);
    // A marker without a timeout. A test that still finds "before" afterwards knows that the
    // command showed no message.
    bench->window.statusBar()->showMessage(QStringLiteral("before"));
}

void TestControls::run_queue()
{
    for (int tick = 0; tick < 100 && !bench->probe.queue().isEmpty(); ++tick) {
        bench->probe.set_poll_toggle(false);
        bench->probe.tick();
    }
}

void TestControls::acknowledgement_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("on") << "on_button" << int(CMD_ON) << QByteArray("MON") << QByteArray("#MON:ACK\r\n")
                        << "#MON:ACK\r\n";
    QTest::newRow("off") << "off_button" << int(CMD_OFF) << QByteArray("MOFF") << QByteArray("#MOFF:ACK\r")
                         << "#MOFF:ACK\r";
    QTest::newRow("reset") << "reset_button" << int(CMD_RESET) << QByteArray("MRESET") << QByteArray("whatever")
                           << "whatever";
    QTest::newRow("refusal shown as it is")
        << "on_button" << int(CMD_ON) << QByteArray("MON") << QByteArray("#MON:NAK:FAULT\r\n") << "#MON:NAK:FAULT\r\n";
    // The length is given because the constructor would otherwise stop at the nul. The eleven
    // bytes are six up to the A, the nul, C, K, CR and LF; only the first six may be shown.
    QTest::newRow("up to the nul") << "on_button" << int(CMD_ON) << QByteArray("MON")
                                   << QByteArray("#MON:A\0CK\r\n", 11) << "#MON:A";
    // The two bytes c3 a9 are one character in UTF-8. Decoding them as Latin-1 would show two
    // characters and fail the row.
    QTest::newRow("utf-8") << "reset_button" << int(CMD_RESET) << QByteArray("MRESET")
                           << QByteArray("#MRESET:\xc3\xa9\r\n") << QString::fromUtf8("#MRESET:\xc3\xa9\r\n");
    // With an empty reply there is nothing to show, so the marker set by init() has to survive.
    QTest::newRow("silent") << "off_button" << int(CMD_OFF) << QByteArray("MOFF") << QByteArray() << "before";
}

void TestControls::acknowledgement()
{
    QFETCH(QString, button);
    QFETCH(int, code);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);

    bench->host.set_reply(word, reply);
    widget<QPushButton>(button.toLatin1().constData())->click();
    // The button only queues; nothing goes out before the tick.
    QCOMPARE(bench->probe.queue(), QList<int>{code});
    QVERIFY(bench->host.lines().isEmpty());

    bench->probe.tick();
    // The supply's record is polled, but the message is compared just once: the tick has to have
    // handled the reply already.
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{word});
    QCOMPARE(message(), expected);
    QVERIFY(bench->probe.queue().isEmpty());
    // The command used up the queue's turn. With the toggle true the next tick is a poll, which is
    // where the MRI lines in each_press_is_one_command() come from.
    QVERIFY(bench->probe.poll_toggle());
}

void TestControls::acknowledgement_lasts_one_second()
{
    bench->host.set_reply("MON", "#MON:ACK\r\n");
    // Started before the command, so the measured time covers the exchange as well as the time the
    // message stays up.
    QElapsedTimer clock;
    clock.start();
    // run() carries the command out directly, without the queue or a tick, so the message can be
    // compared as soon as it returns.
    bench->probe.run(CMD_ON);
    QCOMPARE(message(), QStringLiteral("#MON:ACK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(message().isEmpty(), PATIENCE_MS);
    // Generous both ways: a fault message's two seconds lie well outside.
    QVERIFY2(clock.elapsed() >= 800 && clock.elapsed() < 1900, qPrintable(QString::number(clock.elapsed())));
}

void TestControls::late_acknowledgement_is_dropped()
{
    // The command waits 50 ms for its answer, set in init(), and the supply takes 400 ms, so run()
    // returns with nothing to show.
    bench->host.set_delay_ms(400);
    bench->probe.run(CMD_ON);
    QCOMPARE(message(), QStringLiteral("before"));
    // The late answer comes in after the command has given up on it...
    QTRY_VERIFY_WITH_TIMEOUT(bench->probe.socket()->bytesAvailable() > 0, PATIENCE_MS);
    // The bytes now sit unread in the socket. Their arrival alone must not change the status bar.
    QCOMPARE(message(), QStringLiteral("before"));

    // ...and the next command throws it away before it sends.
    bench->host.set_delay_ms(0);
    bench->host.set_reply("MOFF", "#MOFF:ACK\r\n");
    // If the leftover MON answer were still in the socket, this command could take it for its own
    // and show the wrong text.
    bench->probe.run(CMD_OFF);
    QCOMPARE(message(), QStringLiteral("#MOFF:ACK\r\n"));
    QTRY_COMPARE(bench->host.lines(), (QList<QByteArray>{"MON", "MOFF"}));
}

void TestControls::each_press_is_one_command()
{
    auto *reset = widget<QPushButton>("reset_button");
    reset->click();
    reset->click();
    reset->click();
    QCOMPARE(bench->probe.queue(), (QList<int>{CMD_RESET, CMD_RESET, CMD_RESET}));
    // Ticks alternate between queue and poll, starting with the queue after settle(). Three
    // commands therefore need six ticks, and each MRESET is followed by one MRI. Equal codes in
    // the queue are not merged.
    for (int tick = 0; tick < 6; ++tick)
        bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), (QList<QByteArray>{"MRESET", "MRI", "MRESET", "MRI", "MRESET", "MRI"}));
}

void TestControls::set_current_data()
{
    QTest::addColumn<bool>("ramp_at_press");
    QTest::addColumn<double>("value_at_press");
    QTest::addColumn<bool>("ramp_at_send");
    QTest::addColumn<double>("value_at_send");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ramp") << true << 12.3456 << true << 12.3456 << QByteArray("MRM:12.3456000000");
    QTest::newRow("direct") << false << 12.3456 << false << 12.3456 << QByteArray("MWI:12.3456000000");
    QTest::newRow("negative direct") << false << -2.25 << false << -2.25 << QByteArray("MWI:-2.2500000000");
    QTest::newRow("negative ramp") << true << -2.25 << true << -2.25 << QByteArray("MRM:-2.2500000000");
    QTest::newRow("zero") << false << 0.0 << false << 0.0 << QByteArray("MWI:0.0000000000");
    QTest::newRow("ramp unticked before the send") << true << 5.0 << false << 5.0 << QByteArray("MWI:5.0000000000");
    QTest::newRow("ramp ticked before the send") << false << 5.0 << true << 5.0 << QByteArray("MRM:5.0000000000");
    QTest::newRow("value changed before the send") << true << 1.0 << true << 1.5 << QByteArray("MRM:1.5000000000");
}

void TestControls::set_current()
{
    QFETCH(bool, ramp_at_press);
    QFETCH(double, value_at_press);
    QFETCH(bool, ramp_at_send);
    QFETCH(double, value_at_send);
    QFETCH(QByteArray, expected);

    auto *spin = widget<QDoubleSpinBox>("current_spin");
    auto *ramp = widget<QCheckBox>("ramp_checkBox");
    // Start from another value, so that every row's value is a change.
    spin->setValue(value_at_press == 3.0 ? 4.0 : 3.0);
    // This matters most for the zero row, where going from 3.0 to 0.0 counts as a change. A spin
    // box that was never changed sends a bare 0, as set_point_before_any_change() checks.
    spin->setValue(value_at_press);
    ramp->setChecked(ramp_at_press);
    widget<QPushButton>("setcurrent_button")->click();
    QCOMPARE(bench->probe.queue(), QList<int>{CMD_SET_CURRENT});

    ramp->setChecked(ramp_at_send);
    spin->setValue(value_at_send);
    // The first three characters are the command word, MRM or MWI, under which the supply looks up
    // its reply.
    bench->host.set_reply(expected.left(3), "#ACK\r\n");
    bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{expected});
    QCOMPARE(message(), QStringLiteral("#ACK\r\n"));
    // Later tests on the shared window count on the ramp mode; set_point_clamped_by_the_limits(),
    // for one, expects an MRM line.
    ramp->setChecked(true);
}

void TestControls::set_point_before_any_change()
{
    // The spin box of the shared window has already been changed by other tests, so the untouched
    // state needs a new window.
    SupplyBench fresh(SupplyBench::options_at(QStringLiteral("127.0.30.11")));
    QVERIFY(fresh.connect());
    fresh.settle();
    kt::find<QPushButton>(&fresh.window, "setcurrent_button")->click();
    fresh.probe.tick();
    QTRY_COMPARE(fresh.host.lines(), QList<QByteArray>{"MRM:0"});

    kt::find<QCheckBox>(&fresh.window, "ramp_checkBox")->setChecked(false);
    kt::find<QPushButton>(&fresh.window, "setcurrent_button")->click();
    // The first tick left the toggle on poll. Without this the next tick would poll and the second
    // command would stay queued.
    fresh.probe.set_poll_toggle(false);
    fresh.probe.tick();
    // The record was not cleared in between, so it holds both lines.
    QTRY_COMPARE(fresh.host.lines(), (QList<QByteArray>{"MRM:0", "MWI:0"}));
}

void TestControls::set_point_clamped_by_the_limits()
{
    auto *spin = widget<QDoubleSpinBox>("current_spin");
    // Inside the limits of -20 and 20 set by initTestCase(), so it is accepted as it is. Lowering
    // the maximum to 5 then pulls it down to 5.0, and that is the value sent.
    spin->setValue(8.5);
    widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("5"));
    widget<QPushButton>("apply_limits_button")->click();
    QCOMPARE(spin->value(), 5.0);
    widget<QPushButton>("setcurrent_button")->click();
    bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{"MRM:5.0000000000"});

    // Gives the shared window its wide range back. The minimum was not touched.
    widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("20"));
    widget<QPushButton>("apply_limits_button")->click();
}

void TestControls::stop_ramp_in_either_mode_data()
{
    QTest::addColumn<bool>("ramp");
    QTest::newRow("ramp mode") << true;
    QTest::newRow("direct mode") << false;
}

void TestControls::stop_ramp_in_either_mode()
{
    QFETCH(bool, ramp);
    auto *box = widget<QCheckBox>("ramp_checkBox");
    // The stop button is one of the RAMP_WIDGETS, so it is pressed with the box ticked. The row's
    // mode is set only between press and tick, and must not alter the line sent.
    box->setChecked(true);
    widget<QPushButton>("stopramp_button")->click();
    QCOMPARE(bench->probe.queue(), QList<int>{CMD_STOP_RAMP});
    box->setChecked(ramp);
    // Stored under MRM, the part before the colon, although the whole line is MRM:STOP.
    bench->host.set_reply("MRM", "#MRM:STOP:ACK\r\n");
    bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{"MRM:STOP"});
    QCOMPARE(message(), QStringLiteral("#MRM:STOP:ACK\r\n"));
    box->setChecked(true);
}

void TestControls::slew_rate_write_data()
{
    QTest::addColumn<double>("value_at_press");
    QTest::addColumn<double>("value_at_send");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("seven") << 7.0 << 7.0 << QByteArray("MWSR:7.0");
    QTest::newRow("largest") << 100.0 << 100.0 << QByteArray("MWSR:100.0");
    QTest::newRow("zero") << 0.0 << 0.0 << QByteArray("MWSR:0.0");
    // Pressed at 5 and sent at 25: like the set-point, the rate is read from the spin box when the
    // command goes out.
    QTest::newRow("value at the send") << 5.0 << 25.0 << QByteArray("MWSR:25.0");
}

void TestControls::slew_rate_write()
{
    QFETCH(double, value_at_press);
    QFETCH(double, value_at_send);
    QFETCH(QByteArray, expected);

    auto *spin = widget<QDoubleSpinBox>("slewrate_spin");
    spin->setValue(value_at_press);
    widget<QPushButton>("setslewrate_button")->click();
    QCOMPARE(bench->probe.queue(), QList<int>{CMD_WRITE_SLEW});
    spin->setValue(value_at_send);
    bench->probe.tick();
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{expected});
    // The simulator's own acknowledgement, shown as it came.
    QCOMPARE(message(), QStringLiteral("#MWSR:ACK\r\n"));
    // Writing does not read back.
    QCOMPARE(spin->value(), value_at_send);
}

// The rows expecting 42.0 are those where the reply must be ignored, since slew_rate_read() puts
// 42 into the spin box first. The others show that the reply's value is trimmed, rounded and
// clamped to the range from 0 to 100.
void TestControls::slew_rate_read_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("expected");

    QTest::newRow("value") << QByteArray("#MRSR:25\r\n") << 25.0;
    QTest::newRow("clamped to the maximum") << QByteArray("#MRSR:250\r\n") << 100.0;
    QTest::newRow("clamped to the minimum") << QByteArray("#MRSR:-5\r\n") << 0.0;
    QTest::newRow("rounded to whole units") << QByteArray("#MRSR:12.6\r\n") << 13.0;
    QTest::newRow("white space around") << QByteArray("  #MRSR:8 \r\n") << 8.0;
    // The literal is split so that the 7 does not join the escape: \07 would be a single
    // character. The length counts seven bytes up to the 3, then the nul, the 7, CR and LF. A
    // result of 37 would mean that the nul was skipped.
    QTest::newRow("up to the nul") << QByteArray("#MRSR:3\0"
                                                 "7\r\n",
        11) << 3.0;
    QTest::newRow("no hash") << QByteArray("MRSR:25\r\n") << 42.0;
    QTest::newRow("lower case") << QByteArray("#mrsr:25\r\n") << 42.0;
    QTest::newRow("not a number") << QByteArray("#MRSR:fast\r\n") << 42.0;
    QTest::newRow("no value") << QByteArray("#MRSR\r\n") << 42.0;
    QTest::newRow("no reply") << QByteArray() << 42.0;
}

void TestControls::slew_rate_read()
{
    QFETCH(QByteArray, reply);
    QFETCH(double, expected);

    auto *spin = widget<QDoubleSpinBox>("slewrate_spin");
    spin->setValue(42.0);
    bench->host.set_reply("MRSR", reply);
    bench->probe.run(CMD_READ_SLEW);
    QCOMPARE(spin->value(), expected);
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{"MRSR"});
    // Unlike the button commands, a read leaves the status bar alone.
    QCOMPARE(message(), QStringLiteral("before"));
}

void TestControls::slew_rate_read_at_connect()
{
    sim::Options options = SupplyBench::options_at(QStringLiteral("127.0.30.12"));
    // The value has to reach the spin box through the connection alone, as no button is pressed in
    // this test.
    options.slew_a_per_s = 37.0;
    SupplyBench fresh(options);
    QVERIFY(fresh.connect());
    QCOMPARE(kt::find<QDoubleSpinBox>(&fresh.window, "slewrate_spin")->value(), 37.0);
    // settle() is not called on this bench: it would empty the record, and the MRSR sent while
    // connecting is what this line looks for.
    QVERIFY(fresh.host.lines().contains("MRSR"));
}

void TestControls::ramp_display_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("unticked") << false;
    QTest::newRow("ticked again") << true;
}

void TestControls::ramp_display()
{
    QFETCH(bool, checked);
    Kestrane &w = bench->window;
    // isVisible() is true only if the parents are shown as well, so the window itself has to be
    // up.
    w.show();
    auto *box = widget<QCheckBox>("ramp_checkBox");
    // Setting a check box to the state it already has emits no signal. Going through the opposite
    // state first makes sure that the row's state arrives as a real change.
    box->setChecked(!checked);
    box->setChecked(checked);

    for (const char *name : RAMP_WIDGETS)
        QVERIFY2(kt::find<QWidget>(&w, name)->isVisible() == checked, name);
    for (const char *always : {"current_spin", "setcurrent_button", "ramp_checkBox", "label_4"})
        QVERIFY2(kt::find<QWidget>(&w, always)->isVisible(), always);

    for (const char *layout : {"horizontalLayout_10", "horizontalLayout"}) {
        QSpacerItem *spacer = row_spacer(w, layout);
        QVERIFY2(spacer, layout);
        // With the ramp controls hidden the spacer must shrink to nothing and stay fixed;
        // otherwise it would go on taking up room in the row.
        QCOMPARE(spacer->sizeHint(), checked ? QSize(40, 20) : QSize(0, 0));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), checked ? QSizePolicy::Expanding : QSizePolicy::Fixed);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), checked ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    }
    box->setChecked(true);
    w.hide();
}

void TestControls::ramp_display_at_start_data()
{
    QTest::addColumn<bool>("ramp");
    QTest::newRow("ramp off") << false;
    QTest::newRow("ramp on") << true;
}

void TestControls::ramp_display_at_start()
{
    QFETCH(bool, ramp);
    // The window is built between the two seedings, so it starts with the row's ramp value. The
    // second call leaves that key out again for windows built later.
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}, {QStringLiteral("ramp"), ramp}});
    Kestrane w;
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}});
    QCOMPARE(kt::find<QCheckBox>(&w, "ramp_checkBox")->isChecked(), ramp);
    // This window is never shown, so isVisible() would be false for all its widgets. isHidden()
    // reports what was set on the widget itself.
    for (const char *name : RAMP_WIDGETS)
        QVERIFY2(kt::find<QWidget>(&w, name)->isHidden() == !ramp, name);
    for (const char *layout : {"horizontalLayout_10", "horizontalLayout"})
        QCOMPARE(row_spacer(w, layout)->sizeHint(), ramp ? QSize(40, 20) : QSize(0, 0));
}

void TestControls::output_follows_the_supply()
{
    sim::Options options = SupplyBench::options_at(QStringLiteral("127.0.30.13"));
    SupplyBench live(options);
    // Here the poll timer keeps running, as the next line checks. Queue and readings move on by
    // themselves while the waits below process events.
    QVERIFY(live.connect(false));
    QVERIFY(live.probe.poll_timer()->isActive());
    Kestrane &w = live.window;
    auto *current = kt::find<QLabel>(&w, "current_display_label");
    auto *output = kt::find<QLabel>(&w, "on_off_label");
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("OFF"), PATIENCE_MS);

    kt::find<QCheckBox>(&w, "ramp_checkBox")->setChecked(true);
    kt::find<QDoubleSpinBox>(&w, "slewrate_spin")->setValue(2.0);
    kt::find<QDoubleSpinBox>(&w, "current_spin")->setValue(4.0);
    // The queue keeps the order of the clicks, so the rate of 2 A/s is in place before the output
    // goes on and the ramp starts.
    kt::find<QPushButton>(&w, "setslewrate_button")->click();
    kt::find<QPushButton>(&w, "on_button")->click();
    kt::find<QPushButton>(&w, "setcurrent_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("ON"), PATIENCE_MS);
    QCOMPARE(kt::background(output), QColor(30, 250, 30));

    // At 2 A/s the climb to 4 A takes two seconds: readings on the way up.
    QList<double> seen;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 4 * PATIENCE_MS) {
        const double value = current->text().toDouble();
        // Stores a reading only when it differs from the last one, so the list holds steps of the
        // current and not one entry for each 10 ms pass.
        if (seen.isEmpty() || seen.last() != value)
            seen << value;
        if (std::abs(value - 4.0) < 1e-9)
            break;
        QTest::qWait(10);
    }
    // value() gives 0 for an index outside the list, so the message can be built even if nothing
    // was seen.
    QVERIFY2(!seen.isEmpty() && seen.last() == 4.0, qPrintable(QString::number(seen.value(seen.size() - 1))));
    int on_the_way = 0;
    for (int k = 1; k < seen.size(); ++k) {
        QVERIFY2(seen.at(k) >= seen.at(k - 1), "the current went down while it ramped up");
        // Leaves out readings close to either end. From 0.2 A to 3.8 A at 2 A/s takes 1.8 seconds,
        // and at least three different readings must fall into it. A current that jumped straight
        // to 4 A would give none.
        if (seen.at(k) > 0.2 && seen.at(k) < 3.8)
            ++on_the_way;
    }
    QVERIFY2(on_the_way >= 3, qPrintable(QString::number(on_the_way)));
    // The load's resistance at standstill: 0.5 ohm times 4 A.
    QTRY_COMPARE_WITH_TIMEOUT(
        kt::find<QLabel>(&w, "voltage_display_label")->text(), QStringLiteral("2.000"), PATIENCE_MS);

    kt::find<QPushButton>(&w, "off_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("OFF"), PATIENCE_MS);
    QCOMPARE(kt::background(output), QColor(235, 235, 255));
    QTRY_COMPARE_WITH_TIMEOUT(current->text(), QStringLiteral("0.000"), PATIENCE_MS);

    // Polling fills the record with read commands too. Only the four kinds sent by the buttons are
    // kept, and their order must match the clicks.
    QList<QByteArray> commands;
    for (const QByteArray &line : live.host.lines())
        if (line.startsWith("MWSR") || line.startsWith("MON") || line.startsWith("MRM") || line.startsWith("MOFF"))
            commands << line;
    QCOMPARE(commands, (QList<QByteArray>{"MWSR:2.0", "MON", "MRM:4.0000000000", "MOFF"}));
}

void TestControls::fault_shown_until_reset()
{
    SupplyBench live(SupplyBench::options_at(QStringLiteral("127.0.30.14")));
    QVERIFY(live.connect(false));
    Kestrane &w = live.window;
    auto *fault = kt::find<QLabel>(&w, "fault_label");
    auto *mosfet = kt::find<QLabel>(&w, "temp_label_M");
    auto *output = kt::find<QLabel>(&w, "on_off_label");
    kt::find<QPushButton>(&w, "on_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("ON"), PATIENCE_MS);
    QCOMPARE(fault->text(), QStringLiteral("No"));

    // Tripped on the supply's side while the output is on. The window hears of it only through its
    // polling, hence the waits on each label.
    live.host.trip(sim::STATUS_MOSFET_OVERTEMP);
    QTRY_COMPARE_WITH_TIMEOUT(fault->text(), QStringLiteral("Temp"), PATIENCE_MS);
    QCOMPARE(kt::background(fault), QColor(255, 126, 126));
    QCOMPARE(kt::background(mosfet), QColor(255, 126, 126));
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("OFF"), PATIENCE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(message(live), QStringLiteral("MOSFET OVERTEMPERATURE"), PATIENCE_MS);

    kt::find<QPushButton>(&w, "reset_button")->click();
    // The reset goes through the queue, and the label returns to "No" once a later poll reports
    // the fault gone. The colours are compared right after that, without a wait, so they have to
    // change together with the text.
    QTRY_COMPARE_WITH_TIMEOUT(fault->text(), QStringLiteral("No"), PATIENCE_MS);
    for (const char *name : {"fault_label", "temp_label_M", "temp_label_S", "dc_link_label"})
        QCOMPARE(kt::background(kt::find<QLabel>(&w, name)), QColor(235, 235, 255));
    QVERIFY(live.host.lines().contains("MRESET"));
}

KESTRANE_TEST_MAIN(TestControls)
#include "tst_controls.moc"
