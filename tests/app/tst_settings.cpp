/*
 * Checks how the main window loads, applies and saves its settings. Each test seeds the settings
 * store, builds a Kestrane window, works its fields, slots and menu actions by name, and then
 * reads back the fields, the store or the inner state that KestraneProbe exposes. Three stages are
 * kept apart throughout: the text that stands in a field, the value in effect after an apply slot
 * has run, and the value in the store after a save or quit. init() reseeds the store before each
 * test, so no test sees what another one saved.
 */
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

#include "test_support.h"

namespace {
// The result of kt::find() is used at once, so the name must be that of a line edit in the form.
QString text_of(Kestrane &w, const char *name)
{
    return kt::find<QLineEdit>(&w, name)->text();
}

// setText() does not emit editingFinished() or textEdited(), so the text merely stands in the
// field until a slot reads it.
void set_text(Kestrane &w, const char *name, const QString &text)
{
    kt::find<QLineEdit>(&w, name)->setText(text);
}

// Calls the slot through the meta-object, by name. An unknown name makes invokeMethod() return
// false. QVERIFY then marks the test as failed but returns only from this helper, not from its
// caller.
void invoke(Kestrane &w, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(&w, slot));
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void first_run_shows_the_defaults();
    void window_at_start();
    void saved_values_come_back_at_the_next_start();
    void quit_writes_every_key();
    void frame_close_writes_nothing();
    void timing_bounds_data();
    void timing_bounds();
    void timing_takes_effect_only_when_applied();
    void limits_data();
    void limits();
    void relock_word_is_a_setting();
};

// Qt Test calls this before each test function and again before each data row. The loopback
// address replaces the default one that a window would otherwise show.
void TestSettings::init()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.20.1")}});
}

void TestSettings::first_run_shows_the_defaults()
{
    // Replaces the seed from init() with an empty store, so that every value below is a default.
    kt::seed_settings({});
    Kestrane w;
    QCOMPARE(text_of(w, "ip_lineEdit"), QStringLiteral("192.168.0.10"));
    QCOMPARE(text_of(w, "ip_port_lineEdit"), QStringLiteral("10001"));
    QCOMPARE(text_of(w, "refresh_lineEdit"), QStringLiteral("50"));
    QCOMPARE(text_of(w, "ans_wait_lineEdit"), QStringLiteral("50"));
    QVERIFY(kt::find<QRadioButton>(&w, "tcp_radioButton")->isChecked());
    QVERIFY(!kt::find<QRadioButton>(&w, "udp_radioButton")->isChecked());
    QVERIFY(kt::find<QCheckBox>(&w, "ramp_checkBox")->isChecked());
    QCOMPARE(text_of(w, "max_current_lineEdit"), QStringLiteral("10"));
    QCOMPARE(text_of(w, "min_current_lineEdit"), QStringLiteral("-10"));

    auto *spin = kt::find<QDoubleSpinBox>(&w, "current_spin");
    // The spin box range follows the two limit texts above without the apply button having been
    // pressed.
    QCOMPARE(spin->minimum(), -10.0);
    QCOMPARE(spin->maximum(), 10.0);

    KestraneProbe probe(w);
    // At the start the tick is the full 50. Once the same text is applied it becomes 25, as the
    // first row of timing_bounds_data() shows.
    QCOMPARE(probe.refresh_ms(), 50);
    QCOMPARE(probe.ans_wait_ms(), 50);
    QVERIFY(!probe.poll_timer()->isActive());
    // Loading reads the store and writes nothing back.
    QVERIFY(kt::stored_settings().isEmpty());
}

void TestSettings::window_at_start()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.20.9")}});
    Kestrane w;
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrane"));
    QCOMPARE(w.minimumSize(), QSize(640, 480));
    QCOMPARE(w.maximumSize(), QSize(640, 480));
    // Minimum and maximum size are equal, so Qt clamps any resize back to 640 x 480.
    w.resize(900, 700);
    QCOMPARE(w.size(), QSize(640, 480));

    KestraneProbe probe(w);
    QCOMPARE(probe.ip_status_label()->text(), QStringLiteral("127.0.20.9"));
    QCOMPARE(kt::background(probe.ip_status_label()), QColor(250, 250, 60));
    // Showing the window starts none of the three timers and opens no connection.
    QVERIFY(!probe.poll_timer()->isActive());
    QVERIFY(!probe.tcp_udp_timer()->isActive());
    QVERIFY(!probe.new_ip_timer()->isActive());
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(probe.current_set_text(), QStringLiteral("0"));
}

// The first window is destroyed at the end of the inner block, so the second one can get these
// values only from the store.
void TestSettings::saved_values_come_back_at_the_next_start()
{
    {
        Kestrane w;
        set_text(w, "ip_lineEdit", QStringLiteral("127.0.20.2"));
        set_text(w, "ip_port_lineEdit", QStringLiteral("4001"));
        set_text(w, "refresh_lineEdit", QStringLiteral("120"));
        set_text(w, "ans_wait_lineEdit", QStringLiteral("200"));
        kt::find<QRadioButton>(&w, "udp_radioButton")->setChecked(true);
        kt::find<QCheckBox>(&w, "ramp_checkBox")->setChecked(false);
        set_text(w, "max_current_lineEdit", QStringLiteral("7"));
        set_text(w, "min_current_lineEdit", QStringLiteral("not a number"));
        kt::find<QAction>(&w, "actionSave")->trigger();
    }
    Kestrane w;
    QCOMPARE(text_of(w, "ip_lineEdit"), QStringLiteral("127.0.20.2"));
    QCOMPARE(text_of(w, "ip_port_lineEdit"), QStringLiteral("4001"));
    QCOMPARE(text_of(w, "refresh_lineEdit"), QStringLiteral("120"));
    QCOMPARE(text_of(w, "ans_wait_lineEdit"), QStringLiteral("200"));
    QVERIFY(kt::find<QRadioButton>(&w, "udp_radioButton")->isChecked());
    QVERIFY(!kt::find<QRadioButton>(&w, "tcp_radioButton")->isChecked());
    QVERIFY(!kt::find<QCheckBox>(&w, "ramp_checkBox")->isChecked());
    QCOMPARE(text_of(w, "max_current_lineEdit"), QStringLiteral("7"));
    // Texts are stored as they stand, applied or not.
    QCOMPARE(text_of(w, "min_current_lineEdit"), QStringLiteral("not a number"));
    // Stored limits are applied at the start: the maximum is 7, and the minimum text, which is no
    // number, counts as 0.
    auto *spin = kt::find<QDoubleSpinBox>(&w, "current_spin");
    QCOMPARE(spin->maximum(), 7.0);
    QCOMPARE(spin->minimum(), 0.0);
}

// Starts from an empty store, so that every key found at the end was written by the quit action.
void TestSettings::quit_writes_every_key()
{
    kt::seed_settings({});
    Kestrane w;
    w.show();
    set_text(w, "ip_lineEdit", QStringLiteral("127.0.20.3"));
    kt::find<QAction>(&w, "actionQuit")->trigger();
    QVERIFY(!w.isVisible());

    const QVariantMap stored = kt::stored_settings();
    const QStringList keys{"ip_address", "ip_port", "refresh", "ans_wait", "tcp", "udp", "ramp", "max_current",
        "min_current", "column_0_width", "column_1_width"};
    // Equal sizes together with the loop below prove that exactly these keys were written and no
    // other.
    QCOMPARE(QStringList(stored.keys()).size(), keys.size());
    for (const QString &key : keys)
        QVERIFY2(stored.contains(key), qPrintable(key));
    QCOMPARE(stored.value("ip_address").toString(), QStringLiteral("127.0.20.3"));
    auto *table = kt::find<QTableWidget>(&w, "tableWidget");
    QCOMPARE(stored.value("column_0_width").toInt(), table->columnWidth(0));
    QCOMPARE(stored.value("column_1_width").toInt(), table->columnWidth(1));
    QVERIFY(stored.value("column_0_width").toInt() > 0);

    KestraneProbe probe(w);
    // The window object still exists after quitting, but both of its sockets are gone. Code that a
    // late timer event can reach has to allow for null sockets.
    QVERIFY(probe.socket() == nullptr);
    QVERIFY(probe.config_socket() == nullptr);
    QVERIFY(!probe.poll_timer()->isActive());
    probe.tick(); // a tick after quitting finds no socket and does nothing
    QVERIFY(probe.queue().isEmpty());
}

void TestSettings::frame_close_writes_nothing()
{
    const QVariantMap before = kt::stored_settings();
    // The time stamp is compared as well as the content, because rewriting the same values would
    // leave the content equal.
    const QDateTime modified = QFileInfo(kt::settings_file()).lastModified();
    {
        Kestrane w;
        w.show();
        set_text(w, "ip_lineEdit", QStringLiteral("127.0.20.4"));
        set_text(w, "refresh_lineEdit", QStringLiteral("999"));
        // Closing by the frame takes another path than the quit action: the edited texts are
        // dropped.
        w.close();
    }
    QCOMPARE(kt::stored_settings(), before);
    QCOMPARE(QFileInfo(kt::settings_file()).lastModified(), modified);
}

// Refresh is held within 20 to 10000 and the answer time-out within 10 to 1000. A text that is no
// whole number counts as 0 and so ends at the lower bound. The timer interval is half the refresh
// value.
void TestSettings::timing_bounds_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<QString>("ans_wait");
    QTest::addColumn<QString>("refresh_shown");
    QTest::addColumn<QString>("ans_wait_shown");
    QTest::addColumn<int>("tick_ms");
    QTest::addColumn<int>("wait_ms");

    QTest::newRow("defaults") << "50"
                              << "50"
                              << "50"
                              << "50" << 25 << 50;
    QTest::newRow("refresh below") << "15"
                                   << "50"
                                   << "20"
                                   << "50" << 10 << 50;
    // 10001 is cut to 10000, which is also written back to the field, and half of it gives 5000.
    QTest::newRow("refresh above") << "10001"
                                   << "50"
                                   << "10000"
                                   << "50" << 5000 << 50;
    QTest::newRow("refresh not a number") << "abc"
                                          << "50"
                                          << "20"
                                          << "50" << 10 << 50;
    // 51 / 2 in whole numbers is 25, while the field keeps 51.
    QTest::newRow("refresh odd rounds toward zero") << "51"
                                                    << "50"
                                                    << "51"
                                                    << "50" << 25 << 50;
    // Surrounding spaces do not spoil the number, and a value in range leaves the field's text
    // untouched, spaces included.
    QTest::newRow("refresh with spaces") << " 100 "
                                         << "50"
                                         << " 100 "
                                         << "50" << 50 << 50;
    // 60.5 is not cut to 60. It fails as a whole number, counts as 0 and is raised to 20.
    QTest::newRow("refresh decimal") << "60.5"
                                     << "50"
                                     << "20"
                                     << "50" << 10 << 50;
    QTest::newRow("time-out below") << "50"
                                    << "5"
                                    << "50"
                                    << "10" << 25 << 10;
    QTest::newRow("time-out above") << "50"
                                    << "1001"
                                    << "50"
                                    << "1000" << 25 << 1000;
    QTest::newRow("time-out in range") << "50"
                                       << "500"
                                       << "50"
                                       << "500" << 25 << 500;
    QTest::newRow("time-out empty") << "50"
                                    << ""
                                    << "50"
                                    << "10" << 25 << 10;
    QTest::newRow("time-out negative") << "50"
                                       << "-70"
                                       << "50"
                                       << "10" << 25 << 10;
}

void TestSettings::timing_bounds()
{
    QFETCH(QString, refresh);
    QFETCH(QString, ans_wait);
    QFETCH(QString, refresh_shown);
    QFETCH(QString, ans_wait_shown);
    QFETCH(int, tick_ms);
    QFETCH(int, wait_ms);

    Kestrane w;
    set_text(w, "refresh_lineEdit", refresh);
    set_text(w, "ans_wait_lineEdit", ans_wait);
    // One button applies both fields, so a row that tests one of them gives the other a valid 50.
    invoke(w, "on_apply_timing_button_clicked");

    QCOMPARE(text_of(w, "refresh_lineEdit"), refresh_shown);
    QCOMPARE(text_of(w, "ans_wait_lineEdit"), ans_wait_shown);
    KestraneProbe probe(w);
    QCOMPARE(probe.refresh_ms(), tick_ms);
    QCOMPARE(probe.ans_wait_ms(), wait_ms);
    // Applying also starts the repeating poll timer, which is still off when the window opens.
    QVERIFY(probe.poll_timer()->isActive());
    QCOMPARE(probe.poll_timer()->interval(), tick_ms);
    QVERIFY(!probe.poll_timer()->isSingleShot());
}

void TestSettings::timing_takes_effect_only_when_applied()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.20.5")},
        {QStringLiteral("ans_wait"), QStringLiteral("200")}});
    Kestrane w;
    QCOMPARE(text_of(w, "ans_wait_lineEdit"), QStringLiteral("200"));
    KestraneProbe probe(w);
    // The stored 200 is already shown in the field, yet 50 stays in effect until the button's slot
    // runs.
    QCOMPARE(probe.ans_wait_ms(), 50);
    invoke(w, "on_apply_timing_button_clicked");
    QCOMPARE(probe.ans_wait_ms(), 200);
}

// Limits are read as whole numbers, and anything else counts as 0. A maximum below the minimum is
// raised to the minimum.
void TestSettings::limits_data()
{
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("min");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("minimum");

    QTest::newRow("defaults") << "10"
                              << "-10" << 10.0 << -10.0;
    QTest::newRow("decimal maximum counts as 0") << "12.5"
                                                 << "-3" << 0.0 << -3.0;
    // With 2 and 5 the maximum is raised to 5, which leaves a range of the single value 5.
    QTest::newRow("maximum below minimum") << "2"
                                           << "5" << 5.0 << 5.0;
    QTest::newRow("beyond the form's range") << "30"
                                             << "-25" << 30.0 << -25.0;
    // The letters give 0 and the spaced 7 gives 7, so the maximum 0 is raised to 7.
    QTest::newRow("letters") << "abc"
                             << " 7 " << 7.0 << 7.0;
}

void TestSettings::limits()
{
    QFETCH(QString, max);
    QFETCH(QString, min);
    QFETCH(double, maximum);
    QFETCH(double, minimum);

    Kestrane w;
    set_text(w, "max_current_lineEdit", max);
    set_text(w, "min_current_lineEdit", min);
    invoke(w, "on_apply_limits_button_clicked");
    auto *spin = kt::find<QDoubleSpinBox>(&w, "current_spin");
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->minimum(), minimum);
    // The value must be pulled into the new range as well. For the limits 5 and 5 the spin box
    // cannot stay at 0.
    QVERIFY(spin->value() >= minimum && spin->value() <= maximum);
}

void TestSettings::relock_word_is_a_setting()
{
    {
        Kestrane w;
        // The seed from init() holds no such key, so this is the default.
        QCOMPARE(KestraneProbe(w).relock_word(), QStringLiteral("Tavol"));
    }
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.20.6")},
        {QStringLiteral("relock_word"), QStringLiteral("Lock9")}});
    Kestrane w;
    QCOMPARE(KestraneProbe(w).relock_word(), QStringLiteral("Lock9"));
    // Saving must carry the stored word along, although no field was edited for it here.
    kt::find<QAction>(&w, "actionSave")->trigger();
    QCOMPARE(kt::stored_settings().value("relock_word").toString(), QStringLiteral("Lock9"));
}

KESTRANE_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
