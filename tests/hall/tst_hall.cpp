/*
 * Drives a HallWindow against simulated supplies and checks its table, alarm list, saved settings
 * and actions. Before each test init() clears the settings, starts the simulators, writes them to
 * a hall file and waits until the window shows them all up; cleanup() takes the window down before
 * the simulators. A test changes what a simulator answers, waits for the window to follow, and
 * reads the result from the view's model or from widgets found by name. The lines recorded by the
 * simulators show which commands were sent to which supply.
 */
#include <QtTest>

#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include "../sim/sim_test_util.h"
#include "app/label_color.h"
#include "commands/status_bits.h"
#include "hall/hall_row.h"
#include "hall/hall_settings.h"
#include "hall/hall_window.h"
#include "hall/levels_dialog.h"
#include "test_support.h"

// The hall against twenty simulated supplies on loopback, each on an address
// of its own: what the rows show, how they follow the supplies, the alarms and
// the actions, through the window's object names and the simulators' records.
namespace {
constexpr int SUPPLIES = 20;
constexpr int WAIT_MS = 20000; // generous: never reached on a loaded machine

QString address_of(int i)
{
    return QStringLiteral("127.0.230.%1").arg(i + 1);
}

// The number is padded to two digits, giving PS01 to PS20. The filter test counts on this: "ps1"
// must not match the first supply.
QString name_of(int i)
{
    return QStringLiteral("PS%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

// Builds a full reply line as a supply sends it: reply("MRI", "2.5") gives "#MRI:2.5" followed by
// carriage return and line feed.
QByteArray reply(const char *word, const QString &value)
{
    return QByteArray("#") + word + ':' + value.toLatin1() + "\r\n";
}
} // namespace

class TestHall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rows_follow_the_simulators();
    void the_last_hall_file_opens_again();
    void opening_another_hall_lets_the_old_supplies_go();
    void a_silent_supply_looks_stale_and_raises_an_alarm();
    void a_dropped_supply_is_down_and_comes_back();
    void faults_show_all_highest_first_and_reset_clears_them();
    void alarm_raised_acknowledged_and_cleared_data();
    void alarm_raised_acknowledged_and_cleared();
    void levels_refuse_what_does_not_rise();
    void sound_is_off_until_the_operator_turns_it_on();
    void on_and_off_for_several_with_one_confirmation();
    void sort_and_filter_by_column();
    void open_console_starts_the_console_on_the_supply();

private:
    // This is the model the view shows, so its row count and row order change with the filter and
    // the sorting. It is fetched anew on each call.
    QAbstractItemModel *model() const { return kt::find<QTableView>(window.get(), "supply_table")->model(); }
    int row_of(const QString &name) const;
    // Takes the supply's index in hosts, not a table row. The row is looked up by name each time,
    // because sorting moves it; a supply that is filtered out gives row -1.
    QModelIndex cell(int supply, int column) const { return model()->index(row_of(name_of(supply)), column); }
    QString text(int supply, int column) const { return cell(supply, column).data().toString(); }
    // The role number must stay in step with the one under which the model hands out its stale
    // flag.
    bool stale(int supply, int column) const { return cell(supply, column).data(Qt::UserRole + 2).toBool(); }
    // A cell without a background yields a default brush, whose colour is a valid black. Checks
    // for "no colour" therefore look at the brush style and not at this colour.
    QColor background(int supply, int column) const
    {
        return cell(supply, column).data(Qt::BackgroundRole).value<QBrush>().color();
    }
    QString counts() const { return kt::find<QLabel>(window.get(), "counts_label")->text(); }
    QTableWidget *alarms() const { return kt::find<QTableWidget>(window.get(), "alarm_table"); }
    int alarm_row(const QString &supply, const QString &what_has) const;
    void select(const QList<int> &supplies);
    bool all_up() const { return all_up_of(SUPPLIES); }
    bool all_up_of(int supplies) const;

    QTemporaryDir dir;
    QString hall_path;
    // hosts[i] belongs to name_of(i) and address_of(i) throughout, so tests use one index for the
    // simulator and for its row.
    std::vector<std::unique_ptr<sim::Host>> hosts;
    std::unique_ptr<HallWindow> window;
};

int TestHall::row_of(const QString &name) const
{
    QAbstractItemModel *m = model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, COL_NAME).data().toString() == name)
            return r;
    return -1;
}

// In the alarm table column 1 is the supply, 2 the alarm's text, 3 the value and 4 the state. The
// supply must match exactly but the text only in part, so "Current" finds an alarm as well as a
// warning on the current.
int TestHall::alarm_row(const QString &supply, const QString &what_has) const
{
    for (int r = 0; r < alarms()->rowCount(); ++r)
        if (alarms()->item(r, 1)->text() == supply && alarms()->item(r, 2)->text().contains(what_has))
            return r;
    return -1;
}

void TestHall::select(const QList<int> &supplies)
{
    auto *table = kt::find<QTableView>(window.get(), "supply_table");
    table->clearSelection();
    // Select adds to what is already selected, so after the clear the rows add up to one multiple
    // selection. Rows widens each index in column 0 to its whole row.
    for (const int i : supplies)
        table->selectionModel()->select(
            model()->index(row_of(name_of(i)), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool TestHall::all_up_of(int supplies) const
{
    // The output column must be filled as well as the link up, so that the tests start from rows
    // that already hold a reading.
    for (int i = 0; i < supplies; ++i)
        if (!text(i, COL_LINK).startsWith(QStringLiteral("up")) || text(i, COL_OUTPUT).isEmpty())
            return false;
    return true;
}

void TestHall::initTestCase()
{
    QVERIFY(dir.isValid());
    // The directory and this path are shared by all the tests; init() truncates and rewrites the
    // file each time.
    hall_path = dir.filePath(QStringLiteral("hall.csv"));
}

void TestHall::init()
{
    // A fast poll, no levels, no sound: the hall's settings as a first run has them, but quicker.
    {
        // The inner scope destroys the QSettings object, which writes the values out, before the
        // window is made further down.
        QSettings settings = hall_settings();
        settings.clear();
        settings.setValue(QStringLiteral("poll_ms"), 100);
    }
    QList<HallSupply> supplies;
    for (int i = 0; i < SUPPLIES; ++i) {
        sim::Options o = simtest::options_at(qPrintable(address_of(i)));
        o.module = false;
        auto host = simtest::start_host(o);
        QVERIFY(host);
        // The port is taken from the running simulator, so a host must be started before its entry
        // can be written to the hall file.
        supplies.append({name_of(i), address_of(i), host->port(), 0});
        hosts.push_back(std::move(host));
    }
    QFile file(hall_path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# the test hall\n" + hall_file_text(supplies));
    // Closing flushes the text to disk; open_hall() reads the file by its path.
    file.close();
    window = std::make_unique<HallWindow>();
    window->show();
    QString problem;
    QVERIFY2(window->open_hall(hall_path, &problem), qPrintable(problem));
    QCOMPARE(model()->rowCount(), SUPPLIES);
    // Tests may take twenty connected rows for granted. Without this wait, their immediate checks
    // would race against the first poll.
    QTRY_VERIFY_WITH_TIMEOUT(all_up(), WAIT_MS);
}

void TestHall::cleanup()
{
    // The window goes first. If the simulators stopped while it was still open, it would see its
    // supplies drop and start to report them as down.
    window.reset();
    hosts.clear();
}

void TestHall::rows_follow_the_simulators()
{
    // Each supply gets values of its own, so readings shown in the wrong row would be noticed.
    // Supply 3 sends 3.250 and 33.26, and its cells must show "3.250" and "33.3", the temperature
    // being rounded to one decimal.
    for (int i = 0; i < SUPPLIES; ++i) {
        hosts[i]->set_reply("MRI", reply("MRI", QStringLiteral("%1.250").arg(i)));
        hosts[i]->set_reply("MRT", reply("MRT", QStringLiteral("%1.26").arg(30 + i)));
    }
    for (int i = 0; i < SUPPLIES; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(text(i, COL_CURRENT), QStringLiteral("%1.250").arg(i), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(text(i, COL_TEMP_MOSFET), QStringLiteral("%1.3").arg(30 + i), WAIT_MS);
        QCOMPARE(text(i, COL_NAME), name_of(i));
        // Every supply can use the same port because each has its own address.
        QCOMPARE(text(i, COL_ADDRESS), address_of(i) + QStringLiteral(":10001"));
        QCOMPARE(text(i, COL_LINK), QStringLiteral("up, TCP"));
        QCOMPARE(text(i, COL_NOT_ANSWERING), QString());
        QCOMPARE(text(i, COL_OUTPUT), QStringLiteral("OFF"));
        QCOMPARE(text(i, COL_FAULTS), QString());
        QVERIFY(!text(i, COL_LAST_REPLY).isEmpty());
        QVERIFY(!text(i, COL_VOLTAGE).isEmpty());
        // The slow readbacks come one poll apart, each at its own period: awaited, not assumed.
        QTRY_VERIFY_WITH_TIMEOUT(!text(i, COL_DC_LINK).isEmpty(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!text(i, COL_TEMP_SHUNT).isEmpty(), WAIT_MS);
        QVERIFY(!stale(i, COL_CURRENT));
    }
    QCOMPARE(counts(), QStringLiteral("20 supplies: 20 up, 0 down, 0 on, 0 faulted, 0 in alarm"));
    QCOMPARE(alarms()->rowCount(), 0);

    // One supply changes; its row follows, the others stay.
    hosts[7]->set_reply("MRI", reply("MRI", QStringLiteral("-4.5")));
    QTRY_COMPARE_WITH_TIMEOUT(text(7, COL_CURRENT), QStringLiteral("-4.500"), WAIT_MS);
    QCOMPARE(text(6, COL_CURRENT), QStringLiteral("6.250"));
    // The readbacks each came from their own supply's wire.
    for (int i = 0; i < SUPPLIES; ++i)
        QVERIFY(hosts[i]->lines().contains("MRI"));
}

void TestHall::the_last_hall_file_opens_again()
{
    // The fixture's window is closed first, so the path checked next is what remains after a
    // window has gone.
    window.reset();
    QSettings settings = hall_settings();
    QCOMPARE(settings.value(QStringLiteral("hall_file")).toString(), QFileInfo(hall_path).absoluteFilePath());
    HallWindow again;
    QVERIFY(again.open_last());
    QCOMPARE(kt::find<QTableView>(&again, "supply_table")->model()->rowCount(), SUPPLIES);

    // QSettings objects on the same file share their data within a process, so the next window
    // sees the key gone at once. With no path saved, open_last() returns false and the table stays
    // empty.
    settings.remove(QStringLiteral("hall_file"));
    HallWindow first;
    QVERIFY(!first.open_last());
    QCOMPARE(kt::find<QTableView>(&first, "supply_table")->model()->rowCount(), 0);
}

void TestHall::opening_another_hall_lets_the_old_supplies_go()
{
    // One of the old supplies is silent: its link stops after its query in progress.
    hosts[12]->set_silent(true);
    QList<HallSupply> five;
    // The second hall reuses the running simulators 0 to 4. Supply 2 is thus in both halls, while
    // 10 and 12 are only in the old one.
    for (int i = 0; i < 5; ++i)
        five.append({name_of(i), address_of(i), hosts[i]->port(), 0});
    const QString second = dir.filePath(QStringLiteral("five.csv"));
    QFile file(second);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(hall_file_text(five));
    file.close();
    QVERIFY(window->open_hall(second));
    QCOMPARE(model()->rowCount(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(all_up_of(5), WAIT_MS);
    // Once the old links have stopped, the supplies left out hear nothing more.
    QTest::qWait(1000);
    hosts[10]->clear_wire();
    hosts[2]->clear_wire();
    QTest::qWait(1000);
    QVERIFY(hosts[10]->lines().isEmpty());
    QVERIFY(hosts[2]->lines().contains("MRI"));
    // Opening a hall by hand also replaces the saved path, so the next start would open this
    // second file.
    QCOMPARE(QSettings(hall_settings().fileName(), QSettings::IniFormat).value(QStringLiteral("hall_file")).toString(),
        QFileInfo(second).absoluteFilePath());
}

void TestHall::a_silent_supply_looks_stale_and_raises_an_alarm()
{
    // The simulator keeps running but stops answering, unlike in the dropped supply's test, where
    // it is destroyed.
    hosts[3]->set_silent(true);
    QTRY_VERIFY_WITH_TIMEOUT(text(3, COL_NOT_ANSWERING).startsWith(QStringLiteral("since ")), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(stale(3, COL_CURRENT), WAIT_MS);
    // Stale values keep their text, dimmed, on no colour, with the time they were read.
    QVERIFY(!text(3, COL_CURRENT).isEmpty());
    QVERIFY(cell(3, COL_CURRENT).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("last read ")));
    QCOMPARE(cell(3, COL_CURRENT).data(Qt::ForegroundRole).value<QBrush>().color(),
        window->palette().color(QPalette::Disabled, QPalette::Text));
    // The style is compared, not the colour, since an unset brush still reports black.
    QCOMPARE(cell(3, COL_CURRENT).data(Qt::BackgroundRole).value<QBrush>().style(), Qt::NoBrush);
    QCOMPARE(background(3, COL_NOT_ANSWERING), COLOR_RED);
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(3), QStringLiteral("Not answering")) >= 0, WAIT_MS);
    // A supply that does not answer counts as down, even though its simulator is still there.
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(QStringLiteral("19 up, 1 down")), WAIT_MS);
    QVERIFY(counts().endsWith(QStringLiteral("1 in alarm")));

    // The others go on: a new reading of each one shows while the silent one waits.
    hosts[4]->set_reply("MRI", reply("MRI", QStringLiteral("2.5")));
    QTRY_COMPARE_WITH_TIMEOUT(text(4, COL_CURRENT), QStringLiteral("2.500"), WAIT_MS);
    QVERIFY(!stale(4, COL_CURRENT));

    // It answers again: the row is fresh again, the alarm clears.
    hosts[3]->set_silent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!stale(3, COL_CURRENT) && text(3, COL_NOT_ANSWERING).isEmpty(), WAIT_MS);
    const int row = alarm_row(name_of(3), QStringLiteral("Not answering"));
    QVERIFY(row >= 0);
    // The macro evaluates the expression again on each try, so the row is looked up afresh in case
    // it moved. This relies on an alarm that nobody acknowledged keeping its row after it clears,
    // as an absent row would give a null item.
    QTRY_VERIFY_WITH_TIMEOUT(
        alarms()->item(alarm_row(name_of(3), QStringLiteral("Not answering")), 4)->text() == QStringLiteral("cleared"),
        WAIT_MS);
}

void TestHall::a_dropped_supply_is_down_and_comes_back()
{
    // The options are copied before the host is destroyed, because the replacement has to start
    // with the same ones for the link to find it. Until then hosts[5] is null.
    const sim::Options o = hosts[5]->options();
    hosts[5].reset();
    QTRY_VERIFY_WITH_TIMEOUT(text(5, COL_LINK).startsWith(QStringLiteral("down")), WAIT_MS);
    QVERIFY(text(5, COL_NOT_ANSWERING).startsWith(QStringLiteral("since ")));
    QVERIFY(stale(5, COL_OUTPUT));
    QVERIFY(!cell(5, COL_LINK).data(Qt::ToolTipRole).toString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(5), QStringLiteral("Not answering")) >= 0, WAIT_MS);
    QVERIFY(counts().contains(QStringLiteral("19 up, 1 down")));
    QVERIFY(text(6, COL_LINK).startsWith(QStringLiteral("up")));

    // The supply is back: the link reconnects on its own.
    hosts[5] = simtest::start_host(o);
    QVERIFY(hosts[5]);
    QTRY_VERIFY_WITH_TIMEOUT(text(5, COL_LINK) == QStringLiteral("up, TCP") && !stale(5, COL_OUTPUT), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(QStringLiteral("20 up, 0 down")), WAIT_MS);
}

void TestHall::faults_show_all_highest_first_and_reset_clears_them()
{
    hosts[2]->trip(STATUS_OVER_CURRENT | STATUS_MOSFET_OVERTEMP);
    // The bits are joined with a bitwise OR and carry no order, so the order in the cell is the
    // window's own: the MOSFET overtemperature ranks above the over current. The cell has short
    // names, the tooltip and the alarm list the long ones.
    QTRY_COMPARE_WITH_TIMEOUT(text(2, COL_FAULTS), QStringLiteral("Temp M, OVC"), WAIT_MS);
    QCOMPARE(background(2, COL_FAULTS), COLOR_RED);
    QVERIFY(cell(2, COL_FAULTS).data(Qt::ToolTipRole).toString().contains(QStringLiteral("MOSFET OVERTEMPERATURE")));
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(2), QStringLiteral("MOSFET OVERTEMPERATURE")) >= 0, WAIT_MS);
    QVERIFY(alarm_row(name_of(2), QStringLiteral("Over Current")) >= 0);
    // The counts are of supplies, not of alarms: supply 2 has two alarms in the list and is
    // counted once.
    QVERIFY(counts().contains(QStringLiteral("1 faulted, 1 in alarm")));

    // The DC bulk warning comes last, in yellow when alone.
    hosts[9]->set_status_bits(STATUS_DC_BULK_WARNING | STATUS_CROWBAR, true);
    QTRY_COMPARE_WITH_TIMEOUT(text(9, COL_FAULTS), QStringLiteral("CrowBar, DC Bulk"), WAIT_MS);
    hosts[9]->release_status_bits(STATUS_CROWBAR);
    QTRY_COMPARE_WITH_TIMEOUT(text(9, COL_FAULTS), QStringLiteral("DC Bulk"), WAIT_MS);
    QCOMPARE(background(9, COL_FAULTS), COLOR_YELLOW);

    // The watcher must exist before the click, since the confirmation opens while click() is still
    // running.
    kt::DialogWatcher watcher({QStringLiteral("RESET for this supply?")});
    select({2});
    QSignalSpy done(window.get(), &HallWindow::action_done);
    kt::find<QPushButton>(window.get(), "reset_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, WAIT_MS);
    // The third argument of action_done tells whether the action succeeded.
    QCOMPARE(done.at(0).at(2).toBool(), true);
    QVERIFY(hosts[2]->lines().contains("MRESET"));
    // Supply 9 has a status bit set too but is not selected, so it must not receive the reset.
    QVERIFY(!hosts[9]->lines().contains("MRESET"));
    QTRY_COMPARE_WITH_TIMEOUT(text(2, COL_FAULTS), QString(), WAIT_MS);
    // Supply 9 still shows its DC bulk warning here, so a count of zero also proves that this
    // warning alone does not make a supply faulted.
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(QStringLiteral("0 faulted")), WAIT_MS);
}

void TestHall::alarm_raised_acknowledged_and_cleared_data()
{
    QTest::addColumn<bool>("acknowledge_first");
    QTest::newRow("acknowledged, then cleared") << true;
    QTest::newRow("cleared, then acknowledged") << false;
}

void TestHall::alarm_raised_acknowledged_and_cleared()
{
    QFETCH(bool, acknowledge_first);
    // Every level is off at first: a large current raises nothing.
    hosts[1]->set_reply("MRI", reply("MRI", QStringLiteral("3.0")));
    QTRY_COMPARE_WITH_TIMEOUT(text(1, COL_CURRENT), QStringLiteral("3.000"), WAIT_MS);
    QCOMPARE(alarms()->rowCount(), 0);
    // The expression is true only for a cell that is really painted, so false means that the
    // current has no background.
    QCOMPARE(background(1, COL_CURRENT).isValid()
            && cell(1, COL_CURRENT).data(Qt::BackgroundRole).value<QBrush>().style() != Qt::NoBrush,
        false);

    // The operator sets the levels of the current in the dialog.
    kt::DialogWatcher watcher(QStringList{});
    watcher.on_dialog = [](QDialog *dialog) {
        // The zero timer lets the watcher's callback return first; the fields are then filled from
        // the dialog's own event loop. With the dialog as context, the call is dropped if the
        // dialog is gone by then.
        QTimer::singleShot(0, dialog, [dialog] {
            // Field 2 is the upper warning level and field 3 the upper alarm level, as the saved
            // keys checked below show.
            dialog->findChild<QLineEdit *>(LevelsDialog::field_name(Quantity::Current, 2))
                ->setText(QStringLiteral("1"));
            dialog->findChild<QLineEdit *>(LevelsDialog::field_name(Quantity::Current, 3))
                ->setText(QStringLiteral("2.5"));
            dialog->accept();
        });
    };
    kt::find<QPushButton>(window.get(), "levels_button")->click();
    // The click returns only after the dialog has closed, so the new levels can be checked without
    // waiting. Entry 0 is the current.
    QVERIFY(window->levels()[0].alarm_high.has_value());
    {
        QSettings settings = hall_settings();
        QCOMPARE(settings.value(QStringLiteral("levels/current_alarm_high")).toString(), QStringLiteral("2.5"));
        QCOMPARE(settings.value(QStringLiteral("levels/current_warn_high")).toString(), QStringLiteral("1"));
        // A level left blank is saved as empty text or not at all; both read back as an empty
        // string.
        QCOMPARE(settings.value(QStringLiteral("levels/voltage_alarm_high")).toString(), QString());
    }

    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(1), QStringLiteral("Current above its alarm level")) >= 0, WAIT_MS);
    QCOMPARE(background(1, COL_CURRENT), COLOR_RED);
    int row = alarm_row(name_of(1), QStringLiteral("Current above its alarm level"));
    QCOMPARE(alarms()->item(row, 3)->text(), QStringLiteral("3.000"));
    QCOMPARE(alarms()->item(row, 4)->text(), QStringLiteral("active"));
    // 3.0 is above the warning level of 1 as well as the alarm level of 2.5, yet only the more
    // severe one is listed.
    QCOMPARE(alarms()->rowCount(), 1);
    QVERIFY(counts().endsWith(QStringLiteral("1 in alarm")));

    const auto acknowledge = [this] {
        const int r = alarm_row(name_of(1), QStringLiteral("Current"));
        QVERIFY(r >= 0);
        alarms()->selectRow(r);
        kt::find<QPushButton>(window.get(), "ack_button")->click();
    };
    if (acknowledge_first) {
        acknowledge();
        // Acknowledged but still active: it stays in the list.
        row = alarm_row(name_of(1), QStringLiteral("Current above its alarm level"));
        QVERIFY(row >= 0);
        QCOMPARE(alarms()->item(row, 4)->text(), QStringLiteral("active, acknowledged"));
        // A few refreshes pass here, so a window that wrongly dropped the acknowledged alarm would
        // have had time to do so.
        QTest::qWait(3 * HallWindow::REFRESH_MS);
        QVERIFY(alarm_row(name_of(1), QStringLiteral("Current above its alarm level")) >= 0);
        // Cleared: it leaves.
        hosts[1]->set_reply("MRI", reply("MRI", QStringLiteral("0.5")));
        QTRY_COMPARE_WITH_TIMEOUT(alarms()->rowCount(), 0, WAIT_MS);
        QVERIFY(cell(1, COL_CURRENT).data(Qt::BackgroundRole).value<QBrush>().style() == Qt::NoBrush);
    } else {
        hosts[1]->set_reply("MRI", reply("MRI", QStringLiteral("0.5")));
        QTRY_COMPARE_WITH_TIMEOUT(text(1, COL_CURRENT), QStringLiteral("0.500"), WAIT_MS);
        // Cleared but not acknowledged: it stays until the operator has seen it.
        QTRY_COMPARE_WITH_TIMEOUT(alarms()->item(0, 4)->text(), QStringLiteral("cleared"), WAIT_MS);
        QTest::qWait(3 * HallWindow::REFRESH_MS);
        QCOMPARE(alarms()->rowCount(), 1);
        acknowledge();
        // No waiting here: acknowledging a cleared alarm removes its row within the click.
        QCOMPARE(alarms()->rowCount(), 0);
    }
    // Between the levels: a warning, yellow.
    hosts[1]->set_reply("MRI", reply("MRI", QStringLiteral("1.5")));
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(1), QStringLiteral("Current above its warning level")) >= 0, WAIT_MS);
    QCOMPARE(background(1, COL_CURRENT), COLOR_YELLOW);
    QVERIFY(counts().endsWith(QStringLiteral("0 in alarm")));
}

void TestHall::levels_refuse_what_does_not_rise()
{
    bool stayed_open = false;
    QString problem;
    kt::DialogWatcher watcher(QStringList{});
    // Capturing the locals by reference works because click() does not return until the dialog has
    // closed.
    watcher.on_dialog = [&](QDialog *dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            dialog->findChild<QLineEdit *>(LevelsDialog::field_name(Quantity::TempShunt, 1))
                ->setText(QStringLiteral("50"));
            dialog->findChild<QLineEdit *>(LevelsDialog::field_name(Quantity::TempShunt, 2))
                ->setText(QStringLiteral("40"));
            // Field 1 is the lower warning level, and 50 there with 40 as the upper one does not
            // rise. accept() must then leave the dialog open with a message that names the
            // quantity; text that is no number is refused in the same way.
            dialog->accept();
            stayed_open = dialog->isVisible();
            problem = dialog->findChild<QLabel *>(QStringLiteral("levels_problem_label"))->text();
            dialog->findChild<QLineEdit *>(LevelsDialog::field_name(Quantity::TempShunt, 2))
                ->setText(QStringLiteral("x"));
            dialog->accept();
            stayed_open = stayed_open && dialog->isVisible();
            // The dialog refuses to be accepted, so it has to be rejected, or click() would never
            // return.
            dialog->reject();
        });
    };
    kt::find<QPushButton>(window.get(), "levels_button")->click();
    QVERIFY(stayed_open);
    QVERIFY2(problem.contains(QStringLiteral("Temp shunt")), qPrintable(problem));
    // None of the refused input is kept, not even the 50, which is a valid number by itself.
    QVERIFY(!window->levels()[static_cast<int>(Quantity::TempShunt)].warn_low.has_value());
}

void TestHall::sound_is_off_until_the_operator_turns_it_on()
{
    auto *sound = kt::find<QCheckBox>(window.get(), "sound_check");
    QVERIFY(!sound->isChecked());
    QSignalSpy beeps(window.get(), &HallWindow::alarm_sounded);
    hosts[0]->trip(STATUS_MAGNET_FAULT);
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(0), QStringLiteral("Magnet Fault")) >= 0, WAIT_MS);
    QCOMPARE(beeps.count(), 0);

    sound->setChecked(true);
    QCOMPARE(hall_settings().value(QStringLiteral("sound")).toBool(), true);
    hosts[1]->trip(STATUS_MAGNET_FAULT);
    QTRY_VERIFY_WITH_TIMEOUT(alarm_row(name_of(1), QStringLiteral("Magnet Fault")) >= 0, WAIT_MS);
    // One beep, for supply 1 only: the alarm of supply 0 was raised before the sound was on and is
    // not sounded afterwards.
    QCOMPARE(beeps.count(), 1);
    // Still active: no new beep.
    QTest::qWait(3 * HallWindow::REFRESH_MS);
    QCOMPARE(beeps.count(), 1);
    // The next start keeps it.
    HallWindow again;
    QVERIFY(kt::find<QCheckBox>(&again, "sound_check")->isChecked());
}

void TestHall::on_and_off_for_several_with_one_confirmation()
{
    const QList<int> chosen = {3, 8, 15};
    // The records start empty, so a MON found later can only come from the click below.
    for (const auto &h : hosts)
        h->clear_wire();
    select(chosen);
    kt::DialogWatcher watcher({QStringLiteral("ON for these 3 supplies?")});
    QSignalSpy done(window.get(), &HallWindow::action_done);
    kt::find<QPushButton>(window.get(), "on_button")->click();
    // The confirmation has been answered by the time click() returns. One box for three supplies
    // shows that the operator is not asked once for each.
    QCOMPARE(watcher.boxes().size(), 1);
    for (const int i : chosen)
        QVERIFY2(watcher.boxes().at(0).text.contains(name_of(i) + QStringLiteral(" (") + address_of(i)),
            qPrintable(watcher.boxes().at(0).text));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 3, WAIT_MS);
    // All twenty are checked, so an ON sent to a supply that was not selected fails the test too.
    for (int i = 0; i < SUPPLIES; ++i) {
        const bool is_chosen = chosen.contains(i);
        QCOMPARE(hosts[i]->lines().contains("MON"), is_chosen);
        QCOMPARE(hosts[i]->state().output_on, is_chosen);
    }
    for (const int i : chosen)
        QTRY_COMPARE_WITH_TIMEOUT(text(i, COL_OUTPUT), QStringLiteral("ON"), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(QStringLiteral(", 3 on,")), WAIT_MS);

    select({8, 15});
    kt::DialogWatcher off_watcher({QStringLiteral("OFF for these 2 supplies?")});
    kt::find<QPushButton>(window.get(), "off_button")->click();
    // The spy goes on counting from the first action: three for ON and two for OFF make five.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 5, WAIT_MS);
    QVERIFY(hosts[3]->state().output_on);
    QVERIFY(!hosts[8]->state().output_on);
    QVERIFY(!hosts[15]->state().output_on);
    QVERIFY(!hosts[3]->lines().contains("MOFF"));
    QTRY_VERIFY_WITH_TIMEOUT(counts().contains(QStringLiteral(", 1 on,")), WAIT_MS);
}

void TestHall::sort_and_filter_by_column()
{
    // 7 and 20 have no common factor, so this gives each supply a different value from -10 to 9,
    // out of row order. Supply 0 gets -10, and supply 19 gets 133 % 20 - 10 = 3.
    for (int i = 0; i < SUPPLIES; ++i)
        hosts[i]->set_reply("MRI", reply("MRI", QString::number((i * 7) % SUPPLIES - 10)));
    QTRY_COMPARE_WITH_TIMEOUT(text(19, COL_CURRENT), QStringLiteral("3.000"), WAIT_MS);
    auto *table = kt::find<QTableView>(window.get(), "supply_table");
    table->sortByColumn(COL_CURRENT, Qt::AscendingOrder);
    double last = -1e9;
    for (int r = 0; r < model()->rowCount(); ++r) {
        const double value = model()->index(r, COL_CURRENT).data().toString().toDouble();
        QVERIFY2(value >= last, qPrintable(QString::number(r)));
        last = value;
    }
    // Sorted as text, "-1.000" would come before "-10.000". Having -10 first shows that the column
    // is sorted by number.
    QCOMPARE(model()->index(0, COL_CURRENT).data().toString(), QStringLiteral("-10.000"));

    auto *column = kt::find<QComboBox>(window.get(), "filter_column");
    // The entry is found by the column number stored with it, so the order of the combo box does
    // not matter.
    column->setCurrentIndex(column->findData(int(COL_NAME)));
    // The lower-case text also checks that the filter ignores case. PS01 does not contain "ps1"
    // and drops out.
    kt::find<QLineEdit>(window.get(), "filter_edit")->setText(QStringLiteral("ps1"));
    QCOMPARE(model()->rowCount(), 10); // PS10 to PS19
    column->setCurrentIndex(column->findData(int(COL_CURRENT)));
    kt::find<QLineEdit>(window.get(), "filter_edit")->setText(QStringLiteral("-10.000"));
    QCOMPARE(model()->rowCount(), 1);
    QCOMPARE(model()->index(0, COL_NAME).data().toString(), name_of(0));
    kt::find<QLineEdit>(window.get(), "filter_edit")->clear();
    QCOMPARE(model()->rowCount(), SUPPLIES);
}

void TestHall::open_console_starts_the_console_on_the_supply()
{
    // A stand-in console on PATH that writes down its arguments.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString record = dir.filePath(QStringLiteral("console_args"));
    // The test waits for this file to appear, so one left from an earlier run has to go first.
    QFile::remove(record);
    QFile script(bin + QStringLiteral("/kestrane"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes one argument per line to a .part file and then renames it. The record thus
    // appears complete in one step, and the wait below cannot catch it half written.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\" && mv \"" + record.toUtf8()
        + ".part\" \"" + record.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    QCOMPARE(HallWindow::console_program(), bin + QStringLiteral("/kestrane"));

    select({11});
    kt::find<QPushButton>(window.get(), "console_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), WAIT_MS);
    // The variable belongs to the whole process, so it is put back once the console has been
    // started and has written its record.
    qputenv("PATH", path);
    QFile got(record);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(got.readAll()), QStringLiteral("--address\n%1:10001\n").arg(address_of(11)));
}

KESTRANE_TEST_MAIN(TestHall)
#include "tst_hall.moc"
