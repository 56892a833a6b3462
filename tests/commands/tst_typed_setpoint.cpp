// What the operator types into the set-point and slew-rate fields, pressed
// with the mouse as an operator presses: a number outside the limits stays
// in the field as typed and marked, the press sends nothing and says why, and
// the field then holds the nearest limit, which a second press sends.
#include <QtTest>

#include <memory>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/label_color.h"
#include "link/command_codes.h"
#include "supply_bench.h"

namespace {
// The share of the field's pixels on the out-of-range red.
double red_share(QWidget *field)
{
    // Counts only exact matches of COLOR_RED over what grab() renders, so text, frame and blended
    // edge pixels lower the share. A marked field is therefore checked as above 0.5 and an
    // unmarked one as exactly 0.0.
    const QImage image = field->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == COLOR_RED)
                ++red;
    // An empty widget gives a null image; without this case the division would be 0 by 0.
    return image.isNull() ? 0.0 : double(red) / (image.width() * image.height());
}
} // namespace

// One bench serves the whole class, so tests share its window, fields and queue. Each test
// therefore leans on init() for its starting limits and values and not on what the test before it
// left behind.
class TestTypedSetpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each data row too, not only once per test function.
    void init();
    void typed_and_pressed_data();
    void typed_and_pressed();
    void kept_through_enter_tab_and_pages();
    void limits_applied_after_typing();
    void steps_keep_the_range_data();
    void steps_keep_the_range();

private:
    // Needs bench to exist, so it works only once initTestCase() has created it.
    template <class T> T *widget(const char *name) { return kt::find<T>(&bench->window, name); }
    // Selects the field's text and types over it, as an operator does.
    void type_into(QDoubleSpinBox *spin, const QString &keys);
    void run_queue();

    std::unique_ptr<SupplyBench> bench;
};

void TestTypedSetpoint::initTestCase()
{
    bench = std::make_unique<SupplyBench>(SupplyBench::options_at(QStringLiteral("127.26.2.10")));
    QVERIFY(bench->connect());
    widget<QCheckBox>("ramp_checkBox")->setChecked(true);
    // Keyboard focus is given only inside an active window, so the window is shown and activated
    // here before any test types into it.
    bench->window.show();
    QApplication::setActiveWindow(&bench->window);
    QVERIFY(QTest::qWaitForWindowActive(&bench->window));
}

void TestTypedSetpoint::init()
{
    bench->settle();
    // The row data is written for limits of -10 to 10. limits_applied_after_typing() raises the
    // maximum to 20, so the limits are put back each time, both texts first and then the one click
    // that applies them.
    widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("10"));
    widget<QLineEdit>("min_current_lineEdit")->setText(QStringLiteral("-10"));
    widget<QPushButton>("apply_limits_button")->click();
    // Both start values lie inside their limits, so a row begins with no out-of-range text left in
    // either field.
    widget<QDoubleSpinBox>("current_spin")->setValue(7.5);
    widget<QDoubleSpinBox>("slewrate_spin")->setValue(5);
}

void TestTypedSetpoint::type_into(QDoubleSpinBox *spin, const QString &keys)
{
    // A box answered before leaves the window inactive on the offscreen platform.
    QApplication::setActiveWindow(&bench->window);
    spin->setFocus();
    QTRY_VERIFY(spin->hasFocus());
    // With the old text selected, the first key replaces it; otherwise the keys would be added to
    // a text such as 7.5000.
    spin->selectAll();
    QTest::keyClicks(spin, keys);
}

// Ticks the probe by hand until the command queue is empty, setting the poll toggle back before
// every tick. The cap of 20 makes a queue that never drains end in a failed comparison and not in
// a hang. With an empty queue it does not tick at all.
void TestTypedSetpoint::run_queue()
{
    for (int tick = 0; tick < 20 && !bench->probe.queue().isEmpty(); ++tick) {
        bench->probe.set_poll_toggle(false);
        bench->probe.tick();
    }
}

// A non-empty box marks a row as out of range: typed_and_pressed() then expects the red field, one
// message and a second press. An empty one expects a single press to send the value.
void TestTypedSetpoint::typed_and_pressed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("box"); // empty: none, the value goes out as typed
    QTest::addColumn<QString>("held"); // the field's text after the press
    QTest::addColumn<QByteArray>("sent"); // by the (second) press

    // %1 is the number as typed and %2 the limit as the field formats it, so 12 gives "12 A" in
    // the first sentence and "10.0000 A" in the second.
    const QString current_box = QStringLiteral("The set-point %1 A is outside the operator limits, -10 to 10 A: "
                                               "nothing was sent.\nThe field now holds %2 A;");
    const QString slew_box
        = QStringLiteral("The slew rate %1 A/s is outside the limits, 0 to 100 A/s: nothing was sent.\n"
                         "The field now holds %2 A/s;");
    // The field shows four decimals while the command carries ten, hence 10.0000 held but
    // MRM:10.0000000000 sent.
    QTest::newRow("12 over 10") << "current_spin"
                                << "setcurrent_button"
                                << "12" << current_box.arg("12", "10.0000") << "10.0000"
                                << QByteArray("MRM:10.0000000000");
    QTest::newRow("12.5 over 10") << "current_spin"
                                  << "setcurrent_button"
                                  << "12.5" << current_box.arg("12.5", "10.0000") << "10.0000"
                                  << QByteArray("MRM:10.0000000000");
    QTest::newRow("-15 under -10") << "current_spin"
                                   << "setcurrent_button"
                                   << "-15" << current_box.arg("-15", "-10.0000") << "-10.0000"
                                   << QByteArray("MRM:-10.0000000000");
    // One unit in the field's last decimal over the maximum is already refused.
    QTest::newRow("just over") << "current_spin"
                               << "setcurrent_button"
                               << "10.0001" << current_box.arg("10.0001", "10.0000") << "10.0000"
                               << QByteArray("MRM:10.0000000000");
    QTest::newRow("in range") << "current_spin"
                              << "setcurrent_button"
                              << "9.25" << QString() << "9.2500" << QByteArray("MRM:9.2500000000");
    // The limits belong to the range: -10 goes out on the first press with no message.
    QTest::newRow("the limit itself") << "current_spin"
                                      << "setcurrent_button"
                                      << "-10" << QString() << "-10.0000" << QByteArray("MRM:-10.0000000000");
    QTest::newRow("slew 150 over 100") << "slewrate_spin"
                                       << "setslewrate_button"
                                       << "150" << slew_box.arg("150", "100") << "100" << QByteArray("MWSR:100.0");
    QTest::newRow("slew 40") << "slewrate_spin"
                             << "setslewrate_button"
                             << "40" << QString() << "40" << QByteArray("MWSR:40.0");
}

void TestTypedSetpoint::typed_and_pressed()
{
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, keys);
    QFETCH(QString, box);
    QFETCH(QString, held);
    QFETCH(QByteArray, sent);

    auto *spin = widget<QDoubleSpinBox>(field.toLatin1().constData());
    auto *press = widget<QPushButton>(button.toLatin1().constData());
    // The checks read the spin box's inner line edit, because the typed text can differ from the
    // box's value while it is out of range.
    auto *edit = spin->findChild<QLineEdit *>();
    type_into(spin, keys);
    // The field shows what was typed, every keystroke of it.
    QCOMPARE(edit->text(), keys);
    QCOMPARE(red_share(edit) > 0.5, !box.isEmpty());

    // The watcher has to exist before the click, since the message is opened and answered while
    // the click is still being handled.
    kt::DialogWatcher watcher(box.isEmpty() ? QStringList() : QStringList{box});
    // The press takes the focus from the field before the button's slot runs.
    QTest::mouseClick(press, Qt::LeftButton);
    if (!box.isEmpty()) {
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().title, QStringLiteral("Kestrane"));
        // Checked straight after the press, before any tick could take a command off the queue.
        QVERIFY(bench->probe.queue().isEmpty());
        run_queue();
        QTest::qWait(100);
        // The first three letters pick out the command: MRM for the set-point, MWS for the slew
        // rate's MWSR.
        QCOMPARE(bench->lines_with(sent.left(3)), QList<QByteArray>{});
        QCOMPARE(edit->text(), held);
        QCOMPARE(red_share(edit), 0.0);
        // The second press sends the limit the field now holds.
        QTest::mouseClick(press, Qt::LeftButton);
        // Still one message in total, so the second press raised none.
        QCOMPARE(watcher.boxes().size(), 1);
    }
    QCOMPARE(edit->text(), held);
    run_queue();
    // The whole list is compared, so an out-of-range row must yield exactly one line from its two
    // presses. The retry allows for the time the line takes to arrive.
    QTRY_COMPARE(bench->lines_with(sent.left(3)), QList<QByteArray>{sent});
}

// Return, loss of focus and a page change are moments when a spin box may interpret or rewrite its
// text. The typed 12 must outlast all of them and change to 10 only on the press.
void TestTypedSetpoint::kept_through_enter_tab_and_pages()
{
    auto *spin = widget<QDoubleSpinBox>("current_spin");
    auto *edit = spin->findChild<QLineEdit *>();
    auto *tabs = widget<QTabWidget>("tabWidget");
    type_into(spin, QStringLiteral("12"));
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QTest::keyClick(spin, Qt::Key_Tab);
    QTRY_VERIFY(!spin->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("12"));
    const int main_page = tabs->currentIndex();
    // Leaving the page hides the field and coming back shows it again, with neither text nor mark
    // lost.
    tabs->setCurrentIndex(main_page + 1);
    tabs->setCurrentIndex(main_page);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QVERIFY(red_share(edit) > 0.5);
    kt::DialogWatcher watcher(QStringList{QStringLiteral("The set-point 12 A is outside")});
    QTest::mouseClick(widget<QPushButton>("setcurrent_button"), Qt::LeftButton);
    QCOMPARE(watcher.boxes().size(), 1);
    run_queue();
    QTest::qWait(100);
    QVERIFY(bench->lines_with("MRM").isEmpty());
    QCOMPARE(spin->value(), 10.0);
}

void TestTypedSetpoint::limits_applied_after_typing()
{
    auto *spin = widget<QDoubleSpinBox>("current_spin");
    auto *edit = spin->findChild<QLineEdit *>();
    type_into(spin, QStringLiteral("15"));
    QVERIFY(red_share(edit) > 0.5);
    // The tooltip names the limits in force while the number is refused.
    QVERIFY(spin->toolTip().contains(QLatin1String("-10 to 10 A")));
    // Wider limits take the number in: it becomes the value and is sent.
    widget<QLineEdit>("max_current_lineEdit")->setText(QStringLiteral("20"));
    // With the maximum at 20 the pending 15 is in range, so applying the limits alone turns it
    // into the value, reformats it as 15.0000 and clears the red.
    QTest::mouseClick(widget<QPushButton>("apply_limits_button"), Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("15.0000"));
    QCOMPARE(spin->value(), 15.0);
    QCOMPARE(red_share(edit), 0.0);
    kt::DialogWatcher watcher(QStringList{});
    QTest::mouseClick(widget<QPushButton>("setcurrent_button"), Qt::LeftButton);
    run_queue();
    QTRY_COMPARE(bench->lines_with("MRM"), QList<QByteArray>{"MRM:15.0000000000"});
}

void TestTypedSetpoint::steps_keep_the_range_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("start");
    // The key travels as an int and is cast back to Qt::Key in the test.
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("expected");

    QTest::newRow("up at the maximum") << "current_spin" << 10.0 << int(Qt::Key_Up) << 10.0;
    QTest::newRow("up below it") << "current_spin" << 9.5 << int(Qt::Key_Up) << 10.0;
    QTest::newRow("down at the minimum") << "current_spin" << -10.0 << int(Qt::Key_Down) << -10.0;
    // Page Up moves a spin box ten steps at once, so from 7.5 it has to stop at 10.
    QTest::newRow("page up") << "current_spin" << 7.5 << int(Qt::Key_PageUp) << 10.0;
    QTest::newRow("slew up at 100") << "slewrate_spin" << 100.0 << int(Qt::Key_Up) << 100.0;
    QTest::newRow("slew down at 0") << "slewrate_spin" << 0.0 << int(Qt::Key_Down) << 0.0;
}

void TestTypedSetpoint::steps_keep_the_range()
{
    QFETCH(QString, field);
    QFETCH(double, start);
    QFETCH(int, key);
    QFETCH(double, expected);

    auto *spin = widget<QDoubleSpinBox>(field.toLatin1().constData());
    spin->setValue(start);
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key(key));
    QCOMPARE(spin->value(), expected);
    // The wheel as well.
    QWheelEvent wheel(QPointF(5, 5), QPointF(spin->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120 * 1000),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // A wheel notch is 120 units, so this is a thousand notches upwards. Every row, even one that
    // started at the minimum, must end exactly at the maximum.
    QApplication::sendEvent(spin, &wheel);
    QCOMPARE(spin->value(), spin->maximum());
    // Resting on the limit is in range and leaves no red.
    QCOMPARE(red_share(spin->findChild<QLineEdit *>()), 0.0);
}

KESTRANE_TEST_MAIN(TestTypedSetpoint)
#include "tst_typed_setpoint.moc"
