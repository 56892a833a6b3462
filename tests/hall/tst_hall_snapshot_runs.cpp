#include <QtTest>

#include <memory>
#include <vector>

#include "../sim/sim_test_util.h"
#include "hall/hall_snapshot.h"
#include "link/snapshot.h"
#include "test_support.h"

// The hall's save, compare and restore runs called directly, over three
// simulated supplies on loopback: what a run does from one supply to the next
// (a stop, the progress, a supply that does not answer) and what reached each
// wire.
namespace {
constexpr int SUPPLIES = 3;

// Nothing listens here: a supply of the hall that is switched off.
const QString MISSING_ADDRESS = QStringLiteral("127.0.234.9");

QString address_of(int i)
{
    return QStringLiteral("127.0.234.%1").arg(i + 1);
}

enum class Run { Save, Compare, Restore };
} // namespace
Q_DECLARE_METATYPE(Run)

namespace {
// What a run told as it went: the supply and the text of each progress call.
struct Told
{
    QStringList supplies; // the label of each call, repeated as often as called
    QStringList texts;

    // The supplies in the order they were first named.
    QStringList order() const
    {
        QStringList seen;
        for (const QString &label : supplies)
            if (seen.isEmpty() || seen.last() != label)
                seen << label;
        return seen;
    }

    // The first text told about `label`.
    QString first_of(const QString &label) const
    {
        const int at = supplies.indexOf(label);
        return at < 0 ? QString() : texts.at(at);
    }
};

// A progress that records into `told`.
HallSnapshotProgress telling(Told &told)
{
    return [&told](const SnapshotTarget &supply, const QString &text) {
        told.supplies << supply.label();
        told.texts << text;
    };
}

QString opening_text(Run run)
{
    return run == Run::Restore ? QStringLiteral("connecting") : QStringLiteral("reading");
}
} // namespace

class TestHallSnapshotRuns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void a_stop_ends_the_run_between_supplies_data();
    void a_stop_ends_the_run_between_supplies();
    void a_supply_without_a_link_is_a_line_and_the_rest_go_on_data();
    void a_supply_without_a_link_is_a_line_and_the_rest_go_on();
    void a_supply_the_snapshot_does_not_name_is_not_read_data();
    void a_supply_the_snapshot_does_not_name_is_not_read();

private:
    // Runs `run` over `targets` with rows read from them first (for compare and restore).
    HallSnapshotWork run_over(Run run, const QList<SnapshotTarget> &targets, Told &told, const SnapshotStop &stop);

    std::vector<std::unique_ptr<sim::Host>> hosts;
    QList<SnapshotTarget> targets;
};

void TestHallSnapshotRuns::init()
{
    targets.clear();
    for (int i = 0; i < SUPPLIES; ++i) {
        auto host = simtest::start_host(kt::quiet_supply(address_of(i)));
        QVERIFY(host);
        targets << SnapshotTarget{QStringLiteral("M%1").arg(i + 1), address_of(i), host->port()};
        hosts.push_back(std::move(host));
    }
}

void TestHallSnapshotRuns::cleanup()
{
    hosts.clear();
}

HallSnapshotWork TestHallSnapshotRuns::run_over(
    Run run, const QList<SnapshotTarget> &over, Told &told, const SnapshotStop &stop)
{
    const HallSnapshotProgress progress = telling(told);
    if (run == Run::Save)
        return capture_hall(over, CaptureRules{}, progress, stop);
    // The rows of the supplies as they are, in the order of `over`; one that cannot be read
    // gets a copy of another's.
    const QList<SnapshotRow> read = capture_hall(targets, CaptureRules{}, {}, {}).rows;
    if (read.isEmpty())
        return {{}, {QStringLiteral("nothing read")}, false};
    QList<SnapshotRow> rows;
    for (const SnapshotTarget &supply : over) {
        const SnapshotRow *found = snapshot_row_of(read, supply);
        rows << (found ? *found : read.first());
        rows.last().supply = supply;
    }
    for (const auto &host : hosts)
        host->clear_wire();
    if (run == Run::Compare)
        return compare_hall(rows, over, SnapshotTolerances{}, progress, stop);
    const RestorePlan plan = restore_plan(rows, over, RestoreRules{});
    if (!plan.refusals.isEmpty())
        return {{}, plan.refusals, false};
    return restore_hall(plan, CurrentWaitRules{}, progress, stop);
}

void TestHallSnapshotRuns::a_stop_ends_the_run_between_supplies_data()
{
    QTest::addColumn<Run>("run");
    QTest::addColumn<int>("stop_at"); // the stop is asked for once this supply is begun
    QTest::addColumn<bool>("ok");
    // The start of each line after "label: ", or after "=" the start of a line of no supply.
    QTest::addColumn<QStringList>("lines");
    const QString off = QStringLiteral("OFF, slew rate");
    QTest::newRow("save, before the first") << Run::Save << 0 << false << QStringList{"=stopped"};
    QTest::newRow("save, during the second") << Run::Save << 1 << false << QStringList{off, off, "=stopped"};
    QTest::newRow("save, during the last") << Run::Save << 2 << true << QStringList{off, off, off};
    const QString same = QStringLiteral("as in the snapshot");
    QTest::newRow("compare, before the first") << Run::Compare << 0 << false << QStringList{"=stopped"};
    QTest::newRow("compare, during the second") << Run::Compare << 1 << false << QStringList{same, same, "=stopped"};
    QTest::newRow("compare, during the last") << Run::Compare << 2 << true << QStringList{same, same, same};
    const QString done = QStringLiteral("restored");
    const QString stopped = QStringLiteral("not restored, 0 of ");
    QTest::newRow("restore, before the first") << Run::Restore << 0 << false << QStringList{"=stopped"};
    QTest::newRow("restore, during the second") << Run::Restore << 1 << false << QStringList{done, stopped, "=stopped"};
    QTest::newRow("restore, during the last") << Run::Restore << 2 << false << QStringList{done, done, stopped};
}

void TestHallSnapshotRuns::a_stop_ends_the_run_between_supplies()
{
    QFETCH(Run, run);
    QFETCH(int, stop_at);
    QFETCH(bool, ok);
    QFETCH(QStringList, lines);

    Told told;
    const QString stopping = targets.at(stop_at).label();
    const SnapshotStop stop = [&] { return stop_at == 0 || told.supplies.contains(stopping); };
    const HallSnapshotWork work = run_over(run, targets, told, stop);

    QCOMPARE(work.ok, ok);
    QCOMPARE(work.lines.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString &tail = lines.at(i);
        const QString expected
            = tail.startsWith(QLatin1Char('=')) ? tail.mid(1) : targets.at(i).label() + QStringLiteral(": ") + tail;
        QVERIFY2(work.lines.at(i).startsWith(expected), qPrintable(work.lines.join('\n')));
    }
    // The supplies up to the stop were begun with the run's opening text; the
    // ones after it were neither told of nor reached.
    QStringList begun;
    for (int i = 0; stop_at > 0 && i <= stop_at; ++i)
        begun << targets.at(i).label();
    QCOMPARE(told.order(), begun);
    for (const QString &label : begun)
        QCOMPARE(told.first_of(label), opening_text(run));
    for (int i = static_cast<int>(begun.size()); i < SUPPLIES; ++i)
        QVERIFY2(hosts[static_cast<size_t>(i)]->lines().isEmpty(), qPrintable(targets.at(i).label()));
}

void TestHallSnapshotRuns::a_supply_without_a_link_is_a_line_and_the_rest_go_on_data()
{
    QTest::addColumn<Run>("run");
    QTest::addColumn<int>("missing"); // where the hall names the supply that does not answer
    for (int at = 0; at <= SUPPLIES; at += SUPPLIES / 2 + 1) {
        QTest::addRow("save, at %d", at) << Run::Save << at;
        QTest::addRow("compare, at %d", at) << Run::Compare << at;
        QTest::addRow("restore, at %d", at) << Run::Restore << at;
    }
}

void TestHallSnapshotRuns::a_supply_without_a_link_is_a_line_and_the_rest_go_on()
{
    QFETCH(Run, run);
    QFETCH(int, missing);

    QList<SnapshotTarget> hall = targets;
    const SnapshotTarget absent{QStringLiteral("X"), MISSING_ADDRESS, targets.first().port};
    hall.insert(missing, absent);
    Told told;
    const HallSnapshotWork work = run_over(run, hall, told, {});

    QVERIFY(!work.ok);
    QCOMPARE(work.lines.size(), hall.size());
    QStringList labels;
    for (const SnapshotTarget &supply : hall)
        labels << supply.label();
    for (int i = 0; i < hall.size(); ++i) {
        const QString &line = work.lines.at(i);
        QVERIFY2(line.startsWith(labels.at(i) + QStringLiteral(": ")), qPrintable(work.lines.join('\n')));
        QCOMPARE(line.startsWith(labels.at(i) + QStringLiteral(": no link: ")), i == missing);
    }
    // Every supply was begun, in the hall's order, each with the run's opening text.
    QCOMPARE(told.order(), labels);
    for (const QString &label : labels)
        QCOMPARE(told.first_of(label), opening_text(run));
    if (run == Run::Save) {
        QCOMPARE(work.rows.size(), SUPPLIES);
        for (int i = 0; i < SUPPLIES; ++i)
            QCOMPARE(work.rows.at(i).supply.address, address_of(i));
    }
    // The supplies after the missing one were worked on all the same.
    for (const auto &host : hosts)
        QVERIFY(!simtest::commands_seen(*host).isEmpty());
}

void TestHallSnapshotRuns::a_supply_the_snapshot_does_not_name_is_not_read_data()
{
    QTest::addColumn<int>("unnamed");
    for (int i = 0; i < SUPPLIES; ++i)
        QTest::addRow("M%d", i + 1) << i;
}

void TestHallSnapshotRuns::a_supply_the_snapshot_does_not_name_is_not_read()
{
    QFETCH(int, unnamed);

    QList<SnapshotRow> rows = capture_hall(targets, CaptureRules{}, {}, {}).rows;
    QCOMPARE(rows.size(), SUPPLIES);
    rows.removeAt(unnamed);
    for (const auto &host : hosts)
        host->clear_wire();
    Told told;
    const HallSnapshotWork work = compare_hall(rows, targets, SnapshotTolerances{}, telling(told), {});

    QVERIFY(!work.ok);
    QCOMPARE(work.lines.size(), SUPPLIES);
    for (int i = 0; i < SUPPLIES; ++i)
        QCOMPARE(work.lines.at(i),
            targets.at(i).label()
                + (i == unnamed ? QStringLiteral(": not in the snapshot") : QStringLiteral(": as in the snapshot")));
    // Nothing was told or sent for it; the others were read.
    QStringList read;
    for (int i = 0; i < SUPPLIES; ++i)
        if (i != unnamed)
            read << targets.at(i).label();
    QCOMPARE(told.order(), read);
    for (int i = 0; i < SUPPLIES; ++i)
        QCOMPARE(hosts[static_cast<size_t>(i)]->lines().isEmpty(), i == unnamed);
}

KESTRANE_TEST_MAIN(TestHallSnapshotRuns)
#include "tst_hall_snapshot_runs.moc"
