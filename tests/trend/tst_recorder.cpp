// The continuous log's owner on its own, with no window and no page: what it
// writes from the readings and events it is fed, and how it stops.
#include <sys/resource.h>

#include <csignal>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "trend/recorder.h"

// Drives a Recorder through its public calls and reads back the CSV files it leaves in a temporary
// folder. The usual path is start, which opens the log and an event file beside it, then readings,
// status words and events, then a comparison of the lines on disk. The failure tests provoke a
// refused start through the folder's contents and a failed write through the process's file size
// limit. Each test has its own Recorder and folder; only that limit and its signal handler reach
// beyond one test, so they must be put back.
Q_DECLARE_METATYPE(Quantity)
Q_DECLARE_METATYPE(Recorder::File)

namespace {
// Empty parts are dropped so that the newline ending the last row does not count as a line. A file
// that cannot be opened gives one marker line, which shows up in the failed comparison. The tests
// call this while logging is still on, so they also rely on a row being in the file once the call
// that caused it returns.
QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<unreadable>")};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The fields of a log row after its time.
QStringList row_fields(const QString &row)
{
    // The time comes from the clock and cannot be compared. Empty fields are kept, so a missing
    // reading does not shift the ones after it.
    return row.split(QLatin1Char(',')).mid(1);
}
} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void rows_only_on_current_data();
    void rows_only_on_current();
    void rows_hold_the_latest_readings();
    void link_change_forgets_the_readings();
    void events_only_while_logging();
    void start_that_fails_data();
    void start_that_fails();
    void write_that_fails_data();
    void write_that_fails();
};

void TestRecorder::rows_only_on_current_data()
{
    // A data column needs a type known to the meta-type system, hence the declarations at the top.
    QTest::addColumn<Quantity>("quantity");
    QTest::addColumn<int>("rows");
    QTest::newRow("current") << Quantity::Current << 3;
    QTest::newRow("voltage") << Quantity::Voltage << 0;
    QTest::newRow("dc link") << Quantity::DcLink << 0;
    QTest::newRow("mosfet temperature") << Quantity::TempMosfet << 0;
    QTest::newRow("shunt temperature") << Quantity::TempShunt << 0;
}

void TestRecorder::rows_only_on_current()
{
    QFETCH(Quantity, quantity);
    QFETCH(int, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    Recorder recorder;
    // start returns a failure or nothing, so an empty optional means success.
    QVERIFY(!recorder.start(path).has_value());
    QVERIFY(recorder.is_logging());
    for (int i = 0; i < 3; ++i)
        recorder.add_reading(quantity, 1.5 + i);
    QCOMPARE(recorder.log().rows_written(), qint64(rows));
    const QStringList lines = read_lines(path);
    // The header is a line in the file but is not counted by rows_written.
    QCOMPARE(lines.size(), 1 + rows);
    QCOMPARE(lines.first(), log_header());
}

void TestRecorder::rows_hold_the_latest_readings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    Recorder recorder;
    // Readings before logging starts are still the latest ones.
    recorder.add_reading(Quantity::Voltage, 2.25);
    recorder.add_status(0x0B);
    QVERIFY(!recorder.start(path).has_value());
    recorder.add_reading(Quantity::TempShunt, 31.5);
    recorder.add_reading(Quantity::Current, 4.125);
    // Arrives after the first row, so that row keeps 2.25 and only the second shows 2.5. It adds
    // no row itself: the file ends up with the header and two current rows.
    recorder.add_reading(Quantity::Voltage, 2.5);
    recorder.add_reading(Quantity::Current, 4.25);
    const QStringList lines = read_lines(path);
    QCOMPARE(lines.size(), 3);
    // Quantities that never had a reading leave their field blank instead of showing a zero.
    QCOMPARE(row_fields(lines.at(1)).mid(0, 6), QStringList({"4.125", "2.25", "", "", "31.5", status_word_text(0x0B)}));
    QCOMPARE(row_fields(lines.at(2)).mid(0, 2), QStringList({"4.25", "2.5"}));
}

void TestRecorder::link_change_forgets_the_readings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    Recorder recorder;
    QVERIFY(!recorder.start(path).has_value());
    recorder.add_reading(Quantity::Voltage, 2.25);
    recorder.add_status(0x0B);
    recorder.forget_readings();
    recorder.add_reading(Quantity::Current, 1.0);
    const QStringList lines = read_lines(path);
    QCOMPARE(lines.size(), 2);
    // Without forget_readings the row would still carry 2.25 and the status text. The log itself
    // stays open across the call, as this row shows.
    QCOMPARE(row_fields(lines.at(1)).mid(0, 6), QStringList({"1", "", "", "", "", ""}));
}

// Sends one event before, one during and one after logging. Just the middle one may reach the
// file, so the early event must not be held back and written at start.
void TestRecorder::events_only_while_logging()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const QString events = dir.filePath(QStringLiteral("log-events.csv"));
    Recorder recorder;
    recorder.record_event({1000, EventKind::Operator, QStringLiteral("before")});
    QVERIFY(!QFile::exists(events));
    QVERIFY(!recorder.start(path).has_value());
    QCOMPARE(recorder.event_log().path(), events);
    recorder.record_event({2000, EventKind::Operator, QStringLiteral("during")});
    recorder.stop();
    QVERIFY(!recorder.is_logging());
    QVERIFY(!recorder.event_log().is_open());
    recorder.record_event({3000, EventKind::Operator, QStringLiteral("after")});
    const QStringList lines = read_lines(events);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), event_csv_header());
    // The event carries its own time, 2000, so unlike a log row it can be compared whole.
    QCOMPARE(lines.at(1), event_csv_row({2000, EventKind::Operator, QStringLiteral("during")}, local_iso_time_text));
}

void TestRecorder::start_that_fails_data()
{
    QTest::addColumn<bool>("event_file_blocked");
    QTest::addColumn<Recorder::File>("file");
    QTest::newRow("log file") << false << Recorder::File::Log;
    QTest::newRow("event file") << true << Recorder::File::Events;
}

// A missing folder makes the log file fail, while a folder bearing the event file's name makes
// only the event file fail. In both cases neither file may stay open, even if the log could be
// opened.
void TestRecorder::start_that_fails()
{
    QFETCH(bool, event_file_blocked);
    QFETCH(Recorder::File, file);
    QTemporaryDir dir;
    // A folder where the file should be cannot be opened as one.
    const QString path = event_file_blocked ? dir.filePath(QStringLiteral("log.csv"))
                                            : dir.filePath(QStringLiteral("missing/log.csv"));
    const QString events = dir.filePath(QStringLiteral("log-events.csv"));
    if (event_file_blocked)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("log-events.csv")));
    Recorder recorder;
    const std::optional<Recorder::Failure> failure = recorder.start(path);
    QVERIFY(failure.has_value());
    QCOMPARE(failure->file, file);
    QCOMPARE(failure->path, file == Recorder::File::Log ? path : events);
    QVERIFY(!failure->reason.isEmpty());
    QVERIFY(!recorder.is_logging());
    QVERIFY(!recorder.event_log().is_open());
    // Not a stop on its own: the failure is the caller's to tell.
    QVERIFY(recorder.stop_reason().isEmpty());
}

void TestRecorder::write_that_fails_data()
{
    QTest::addColumn<Recorder::File>("file");
    QTest::newRow("log file") << Recorder::File::Log;
    QTest::newRow("event file") << Recorder::File::Events;
}

void TestRecorder::write_that_fails()
{
    QFETCH(Recorder::File, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const QString events = dir.filePath(QStringLiteral("log-events.csv"));
    Recorder recorder;
    QList<Recorder::Failure> stopped;
    // The lambda runs inside the failing call, as sender and receiver share a thread. The list is
    // therefore complete without an event loop, and it would also reveal a second signal.
    connect(&recorder, &Recorder::stopped_on_failure, this,
        [&stopped](const Recorder::Failure &failure) { stopped << failure; });
    QVERIFY(!recorder.start(path).has_value());

    // A file size limit just above both files makes the next long write fail
    // as a full disk would.
    struct rlimit old_limit
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Taking the larger file keeps the limit above both: sizes of 100 and 60 would give 120.
    limit.rlim_cur = rlim_t(std::max(QFileInfo(path).size(), QFileInfo(events).size()) + 20);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    if (file == Recorder::File::Log) {
        // The status writes no row, but its text lengthens the one the current reading triggers,
        // to take it past the 20 bytes left.
        recorder.add_status(0x0B);
        recorder.add_reading(Quantity::Current, 1.0);
    } else {
        recorder.record_event({1000, EventKind::Operator, QString(200, QLatin1Char('x'))});
    }
    // Put back before the comparisons, because a failing QCOMPARE leaves the function at once and
    // the limit would then hold for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    QCOMPARE(stopped.size(), 1);
    const Recorder::Failure failure = stopped.first();
    QCOMPARE(failure.file, file);
    QCOMPARE(failure.path, file == Recorder::File::Log ? path : events);
    QVERIFY(!failure.reason.isEmpty());
    QCOMPARE(recorder.stop_reason(), failure.reason);
    QVERIFY(!recorder.is_logging());
    QVERIFY(!recorder.event_log().is_open());
    // Starting again clears the reason.
    QVERIFY(!recorder.start(path).has_value());
    QVERIFY(recorder.stop_reason().isEmpty());
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
