/*
 * Starts three simulated supplies and a real HallWindow for each test, then triggers the window's
 * snapshot actions while its links keep polling. run() drives one action from the file dialog to
 * the snapshot_done signal and returns the outcome lines. The tests check those lines, the boxes
 * shown, the snapshot file and the commands each simulator received. The vectors hosts and
 * supplies share one index, so supply i of the hall talks to host i. init() builds the whole setup
 * anew and cleanup() takes it down, so no wire record passes from one test to the next.
 */
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

#include <QAction>
#include <QProcess>
#include <QTemporaryDir>

#include "../sim/sim_test_util.h"
#include "cli_run.h"
#include "hall/hall_settings.h"
#include "hall/hall_snapshot.h"
#include "hall/hall_window.h"
#include "link/snapshot.h"
#include "link/supply_client.h"
#include "supply_state.h"
#include "test_support.h"

// The hall's Snapshot menu against three simulated supplies on loopback, while
// the hall's own links poll them: save, compare and restore through the menu's
// actions, the file dialogs and boxes answered, and what reached each wire.
namespace {
constexpr int SUPPLIES = 3;
constexpr int WAIT_MS = 60000; // generous: a restore ramps and waits

QString address_of(int i)
{
    return QStringLiteral("127.0.233.%1").arg(i + 1);
}

QString name_of(int i)
{
    return QStringLiteral("M%1").arg(i + 1);
}

// The commands that change something, in the order the supply received them
// (the hall's polls only read).
QStringList writes_seen(const sim::Host &host)
{
    QStringList writes;
    for (const QByteArray &line : host.lines()) {
        const QString text = QString::fromLatin1(line);
        // Setting commands are recognised by their prefix because a value follows, as in MWSR:5.0.
        // The output commands carry none and are compared whole. A writing command of another form
        // would go unnoticed here, so extend this test when one is added.
        if (text.startsWith(QLatin1String("MW")) || text.startsWith(QLatin1String("MRM"))
            || text == QLatin1String("MON") || text == QLatin1String("MOFF"))
            writes << text;
    }
    return writes;
}

bool settled_at(const sim::Host &host, double amperes)
{
    // The qualified name is needed: a plain call would find this function, which takes no waiting
    // time.
    return kt::settled_at(host, amperes, WAIT_MS);
}

bool put(sim::Host &host, bool on, double amperes, int slew)
{
    return kt::put(host, on, amperes, slew, WAIT_MS);
}
} // namespace

class TestHallSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void save_then_compare_finds_no_difference();
    void a_changed_setpoint_shows_up_in_compare();
    void restore_follows_the_plan_on_every_wire();
    void a_bad_row_refuses_the_whole_restore_data();
    void a_bad_row_refuses_the_whole_restore();

private:
    // Runs a menu action with `path` chosen in its file dialog; the snapshot_done lines.
    QStringList run(const char *action, const QString &path, kt::DialogWatcher &watcher, bool *ok = nullptr);

    QTemporaryDir dir;
    std::vector<std::unique_ptr<sim::Host>> hosts;
    QList<HallSupply> supplies;
    std::unique_ptr<HallWindow> window;
};

// The order matters: the settings are in place before the window is created, and the hosts listen
// before show_supplies() gives the window their ports.
void TestHallSnapshot::init()
{
    QVERIFY(dir.isValid());
    {
        // The inner scope ends the QSettings object, which writes its changes out, before the
        // window is built. clear() removes what an earlier test left, and the short poll interval
        // of 100 ms keeps the wires busy during the tests.
        QSettings settings = hall_settings();
        settings.clear();
        settings.setValue(QStringLiteral("poll_ms"), 100);
    }
    supplies.clear();
    for (int i = 0; i < SUPPLIES; ++i) {
        sim::Options o = simtest::options_at(qPrintable(address_of(i)));
        o.module = false;
        o.slew_a_per_s = 10.0;
        auto host = simtest::start_host(o);
        QVERIFY(host);
        // The port is read before the move in the next statement, which leaves `host` empty.
        supplies.append({name_of(i), address_of(i), host->port(), 0});
        hosts.push_back(std::move(host));
    }
    window = std::make_unique<HallWindow>();
    window->show();
    window->show_supplies(supplies);
}

void TestHallSnapshot::cleanup()
{
    // The window goes first, so its links are gone before the simulators they talk to. Clearing
    // the hosts also matters for the next init(), which appends to the vector.
    window.reset();
    hosts.clear();
}

// Returns the lines carried by the signal, or the single line "no outcome" when none arrives
// within WAIT_MS. In that case `ok` keeps the value the caller gave it.
QStringList TestHallSnapshot::run(const char *action, const QString &path, kt::DialogWatcher &watcher, bool *ok)
{
    // The spy and the dialog's answer are set up before trigger(), since the action may open its
    // dialog, or even finish, within that call.
    QSignalSpy done(window.get(), &HallWindow::snapshot_done);
    watcher.answer_file_dialog(path);
    window->findChild<QAction *>(QLatin1String(action))->trigger();
    if (!QTest::qWaitFor([&] { return done.count() == 1; }, WAIT_MS))
        return {QStringLiteral("no outcome")};
    // The signal's second argument says whether the run succeeded and its third holds the outcome
    // lines.
    if (ok)
        *ok = done.at(0).at(1).toBool();
    return done.at(0).at(2).toStringList();
}

void TestHallSnapshot::save_then_compare_finds_no_difference()
{
    // Three different states, one of them off and one with a negative current, so mixed-up rows or
    // a lost sign would show.
    QVERIFY(put(*hosts[0], true, 1.5, 5));
    QVERIFY(put(*hosts[1], false, 0.0, 10));
    QVERIFY(put(*hosts[2], true, -2.0, 20));
    const QString path = dir.filePath(QStringLiteral("saved.jsonl"));
    kt::DialogWatcher watcher({QStringLiteral("Snapshot save done"), QStringLiteral("Snapshot compare done")});
    bool ok = false;
    QStringList lines = run("action_snapshot_save", path, watcher, &ok);
    QVERIFY2(ok, qPrintable(lines.join('\n')));
    // The command line's file: its reader takes it as it is.
    const SnapshotFile saved = read_snapshot(path);
    QVERIFY2(saved.problem.isEmpty(), qPrintable(saved.problem));
    QCOMPARE(saved.rows.size(), SUPPLIES);
    QCOMPARE(saved.rows.at(0).supply.name, name_of(0));
    QCOMPARE(saved.rows.at(0).output_on, true);
    QCOMPARE(*saved.rows.at(0).current_A, 1.5);
    QCOMPARE(saved.rows.at(0).slew_rate_A_per_s, 5.0);
    QCOMPARE(saved.rows.at(1).output_on, false);
    // A supply that is off is saved without a current, not with 0 A.
    QVERIFY(!saved.rows.at(1).current_A);
    QCOMPARE(*saved.rows.at(2).current_A, -2.0);
    for (const auto &h : hosts)
        QCOMPARE(writes_seen(*h), QStringList()); // saving changes nothing

    lines = run("action_snapshot_compare", path, watcher, &ok);
    QVERIFY2(ok, qPrintable(lines.join('\n')));
    QCOMPARE(lines.size(), SUPPLIES);
    for (int i = 0; i < SUPPLIES; ++i)
        QVERIFY2(lines.at(i).startsWith(name_of(i)) && lines.at(i).endsWith(QLatin1String("as in the snapshot")),
            qPrintable(lines.at(i)));
    // The outcome was shown to the operator too.
    QCOMPARE(watcher.boxes().size(), 2);
}

void TestHallSnapshot::a_changed_setpoint_shows_up_in_compare()
{
    QVERIFY(put(*hosts[0], true, 1.5, 5));
    QVERIFY(put(*hosts[1], true, 3.0, 10));
    QVERIFY(put(*hosts[2], true, -2.0, 20));
    const QString path = dir.filePath(QStringLiteral("changed.jsonl"));
    // A compare that finds a difference ends with another box than one that finds none, so the
    // watcher is told to expect that text.
    kt::DialogWatcher watcher(
        {QStringLiteral("Snapshot save done"), QStringLiteral("Snapshot compare not all done or different")});
    bool ok = false;
    run("action_snapshot_save", path, watcher, &ok);
    QVERIFY(ok);
    // Only M2 is changed after the save, from 3.0 A to 2.5 A. The slew rate stays at 10, so the
    // current is the one difference to report.
    QVERIFY(put(*hosts[1], true, 2.5, 10));
    const QStringList lines = run("action_snapshot_compare", path, watcher, &ok);
    // A difference counts as failure of the compare, even though each supply could be read.
    QVERIFY(!ok);
    QStringList of_m2;
    // The space after the name ends the match, so a longer name beginning with M2 would not be
    // taken for it.
    for (const QString &line : lines)
        if (line.startsWith(name_of(1) + QLatin1Char(' ')))
            of_m2 << line;
    QCOMPARE(of_m2.size(), 1);
    // The line has to name the quantity and give both values with four decimals, the saved 3.0000
    // and the present 2.5000.
    QVERIFY2(of_m2.at(0).contains(QLatin1String("current")) && of_m2.at(0).contains(QLatin1String("3.0000"))
            && of_m2.at(0).contains(QLatin1String("2.5000")),
        qPrintable(of_m2.at(0)));
    QVERIFY(lines.contains(
        SnapshotTarget{name_of(0), address_of(0), hosts[0]->port()}.label() + QStringLiteral(": as in the snapshot")));
    QVERIFY(lines.contains(
        SnapshotTarget{name_of(2), address_of(2), hosts[2]->port()}.label() + QStringLiteral(": as in the snapshot")));
}

void TestHallSnapshot::restore_follows_the_plan_on_every_wire()
{
    // The file names the supplies in another order than the hall: M3, M1, M2.
    const auto row = [&](int i, bool on, double amperes, double rate) {
        SnapshotRow r;
        r.supply = {name_of(i), address_of(i), hosts[static_cast<size_t>(i)]->port()};
        r.time = QDateTime::currentDateTimeUtc();
        r.output_on = on;
        // A row that is off carries no current, the same form a save writes.
        if (on)
            r.current_A = amperes;
        r.slew_rate_A_per_s = rate;
        r.model = QStringLiteral("sim");
        r.firmware = QStringLiteral("1");
        return r;
    };
    const QList<SnapshotRow> rows = {row(2, true, -1.0, 20.0), row(0, true, 1.5, 5.0), row(1, false, 0.0, 10.0)};
    const QString path = dir.filePath(QStringLiteral("restore.jsonl"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(snapshot_text(rows));
    }
    QVERIFY(put(*hosts[0], true, 0.5, 10)); // on: ramps from where it is
    QVERIFY(put(*hosts[1], true, 2.0, 10)); // to be off: down to 0 A first
    QVERIFY(put(*hosts[2], false, 0.0, 10)); // off: switched on at 0 A

    // The test computes the plan itself, from the same rows and targets, to compare it with what
    // the window shows and does.
    const RestorePlan plan = restore_plan(rows, snapshot_targets(supplies), RestoreRules{});
    QVERIFY(plan.refusals.isEmpty());
    kt::DialogWatcher watcher(
        {QStringLiteral("Restore these 3 supplies as planned?"), QStringLiteral("Snapshot restore done")});
    QSignalSpy progress(window.get(), &HallWindow::snapshot_progress);
    bool ok = false;
    const QStringList lines = run("action_snapshot_restore", path, watcher, &ok);
    QVERIFY2(ok, qPrintable(lines.join('\n')));
    // The confirmation showed the plan, as a dry run prints it.
    QVERIFY(!watcher.boxes().isEmpty());
    // The box may put its question first, so only the end of its text must equal the plan.
    QVERIFY2(watcher.boxes().at(0).text.endsWith(restore_plan_text(plan)), qPrintable(watcher.boxes().at(0).text));
    QVERIFY(restore_plan_text(plan).contains(QLatin1String("1. slew rate")));
    // ... the very text that kestrane-cli's dry run prints for the same hall and file.
    const QString hall = dir.filePath(QStringLiteral("hall.csv"));
    {
        QFile file(hall);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(hall_file_text(supplies));
    }
    // The command line gets the same supplies through a hall file and its own configuration
    // directory, so the only shared inputs are the hall and the snapshot.
    const kt::CliRun dry = kt::run_cli(dir.filePath(QStringLiteral("config")),
        {QStringLiteral("snapshot"), QStringLiteral("restore"), path, QStringLiteral("--dry-run"),
            QStringLiteral("--hall-file"), hall},
        {}, WAIT_MS);
    CHECK_CODE(dry, 0);
    QCOMPARE(dry.out, restore_plan_text(plan) + QStringLiteral("\ndry run: nothing was sent\n"));

    // M3 was off: it gets its slew rate, a setpoint of 0 A and the output on, and only then ramps
    // to -1 A. Switching on before the setpoint is 0 could start it at an old current.
    QCOMPARE(writes_seen(*hosts[2]), (QStringList{"MWSR:20.0", "MWI:0.0000000000", "MON", "MRM:-1.0000000000"}));
    // M1 was already on, so the slew rate and one ramp from 0.5 A to 1.5 A are enough; it is not
    // switched again.
    QCOMPARE(writes_seen(*hosts[0]), (QStringList{"MWSR:5.0", "MRM:1.5000000000"}));
    // M2 ramps from 2 A down to 0 A before MOFF, so the output is not cut under current.
    QCOMPARE(writes_seen(*hosts[1]), (QStringList{"MWSR:10.0", "MRM:0.0000000000", "MOFF"}));
    QVERIFY(settled_at(*hosts[2], -1.0));
    QVERIFY(settled_at(*hosts[0], 1.5));
    QVERIFY(!hosts[1]->state().output_on);

    // The supplies were taken in the file's order.
    QStringList order;
    // A supply reports several steps, so only repeats in a row are merged. Returning to an earlier
    // supply would add its label a second time and fail the comparison with the plan.
    for (const QList<QVariant> &seen : progress) {
        const QString supply = seen.at(0).toString();
        if (order.isEmpty() || order.last() != supply)
            order << supply;
    }
    QStringList planned;
    for (const SupplyRestore &s : plan.supplies)
        planned << s.supply.label();
    QCOMPARE(order, planned);
}

// Each row spoils the last supply in one way and names a word the refusal must contain, so a
// refusal for another reason does not pass.
void TestHallSnapshot::a_bad_row_refuses_the_whole_restore_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("moving");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("above the limits") << 12.0 << false << false << QStringLiteral("outside");
    QTest::newRow("below the limits") << -10.5 << false << false << QStringLiteral("outside");
    QTest::newRow("moving") << 1.0 << true << false << QStringLiteral("moving");
    QTest::newRow("a supply not in the hall") << 1.0 << false << true << QStringLiteral("127.0.233.99");
}

void TestHallSnapshot::a_bad_row_refuses_the_whole_restore()
{
    QFETCH(double, current);
    QFETCH(bool, moving);
    QFETCH(bool, foreign);
    QFETCH(QString, refusal);
    QList<SnapshotRow> rows;
    for (int i = 0; i < SUPPLIES; ++i) {
        SnapshotRow r;
        r.supply = {name_of(i), address_of(i), hosts[static_cast<size_t>(i)]->port()};
        r.time = QDateTime::currentDateTimeUtc();
        r.output_on = true;
        r.current_A = 1.0;
        r.slew_rate_A_per_s = 10.0;
        r.model = QStringLiteral("sim");
        r.firmware = QStringLiteral("1");
        rows << r;
    }
    // The last row is the bad one: the good ones before it are not restored either.
    SnapshotRow &bad = rows.last();
    bad.current_A = current;
    bad.moving = moving;
    // The stranger replaces M3, so the file still has three rows but names a supply the hall does
    // not have.
    if (foreign)
        bad.supply = {QStringLiteral("X"), QStringLiteral("127.0.233.99"), 10001};
    const QString path = dir.filePath(QStringLiteral("bad.jsonl"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(snapshot_text(rows));
    }
    // The file itself is well formed, so the refusal must come from planning the restore and not
    // from reading the file.
    QVERIFY(read_snapshot(path).problem.isEmpty());
    for (const auto &h : hosts)
        h->clear_wire();
    kt::DialogWatcher watcher({QStringLiteral("The restore is refused")});
    // Starts as true because a run that times out leaves it alone; the check for false then fails
    // instead of passing by accident.
    bool ok = true;
    const QStringList lines = run("action_snapshot_restore", path, watcher, &ok);
    QVERIFY(!ok);
    QVERIFY2(lines.join('\n').contains(refusal), qPrintable(lines.join('\n')));
    QCOMPARE(watcher.boxes().size(), 1); // no confirmation: nothing to confirm
    QVERIFY(watcher.boxes().at(0).text.contains(QLatin1String("nothing was sent")));
    // Let the links poll a while: whatever came, none of it writes.
    QTest::qWait(500);
    for (const auto &h : hosts)
        QCOMPARE(writes_seen(*h), QStringList());
    // The rows ask for the outputs to be on, so supplies that are still off show that not even the
    // good rows were carried out.
    for (const auto &h : hosts)
        QCOMPARE(h->state().output_on, false);
}

KESTRANE_TEST_MAIN(TestHallSnapshot)
#include "tst_hall_snapshot.moc"
