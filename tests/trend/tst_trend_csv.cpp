// Texts of the trend's CSV files and the log file writer.
#include <sys/resource.h>

#include <csignal>
#include <limits>

#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include "commands/status_bits.h"
#include "trend/trend_csv.h"
#include "trend/trend_log.h"

namespace {
// Offset 0 keeps the expected texts the same whatever time zone the test machine is in. It goes to
// trend_window_csv and log_row as the function that writes their times.
QString utc_text(qint64 ms)
{
    return iso_time_text(ms, 0);
}

// A file that can't be opened gives a marker text rather than nothing, so a failed comparison
// shows the reason and isn't taken for an empty file.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// 2026-12-18T19:45:01.123Z
constexpr qint64 T0 = 1797623101123;
} // namespace

// A slot whose name ends in _data fills a table, and Qt Test then runs the slot of the same name
// once for each row. The column names in addColumn must match the variable names in QFETCH, or the
// fetch fails at run time.
class TestTrendCsv : public QObject
{
    Q_OBJECT

private slots:
    void iso_time_data();
    void iso_time();
    void local_time_carries_the_zone();
    void numbers_data();
    void numbers();
    void fields_data();
    void fields();
    void window_csv_for_a_known_history();
    void window_csv_of_an_empty_window();
    void window_csv_tells_the_link();
    void window_csv_tells_the_cycling_run();
    void window_csv_tells_a_silence();
    void mark_texts_data();
    void mark_texts();
    void log_rows_data();
    void log_rows();
    void log_file_header_once_and_whole_rows();
    void log_file_ends_a_cut_off_row();
    void log_file_that_cannot_be_opened_data();
    void log_file_that_cannot_be_opened();
    void log_file_that_fills_up();
    void log_file_gone_while_logging_data();
    void log_file_gone_while_logging();
};

// The offset is in seconds east of UTC. It moves the clock shown and is also written at the end,
// so the text names the same instant under any offset.
void TestTrendCsv::iso_time_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << 0 << "1970-01-01T00:00:00.000+00:00";
    QTest::newRow("milliseconds") << T0 << 0 << "2026-12-18T19:45:01.123+00:00";
    QTest::newRow("east") << T0 << 3600 << "2026-12-18T20:45:01.123+01:00";
    // The offset is -19800 seconds: 19:45 less 5 h 30 min is 14:15. The minus sign stands once, in
    // front of the hours, and the minutes after it stay positive.
    QTest::newRow("west, half hour") << T0 << -(5 * 3600 + 1800) << "2026-12-18T14:15:01.123-05:30";
    // Five hours on, it is 00:45 on the 19th in UTC, and the offset adds one more hour. The date
    // must follow the shifted time.
    QTest::newRow("day turns") << T0 + qint64{5} * 3600 * 1000 << 3600 << "2026-12-19T01:45:01.123+01:00";
    // The 7 ms must be padded to .007, since .7 would read back as 700 ms.
    QTest::newRow("leading zeros") << qint64(1000000000007) << 0 << "2001-09-09T01:46:40.007+00:00";
}

void TestTrendCsv::iso_time()
{
    QFETCH(qint64, ms);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QCOMPARE(iso_time_text(ms, offset), text);
}

// The zone of the test machine isn't known, so no fixed text can be expected. The test checks the
// shape first and then the instant.
void TestTrendCsv::local_time_carries_the_zone()
{
    const QString text = local_iso_time_text(T0);
    // Of the digits only .123 is spelled out: a zone offset moves hours and minutes but leaves the
    // milliseconds alone.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.123[+-]\\d\\d:\\d\\d$"))
                 .match(text)
                 .hasMatch(),
        qPrintable(text));
    // Read back, it names the same instant.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), T0);
}

// The expected text is the shortest one that still gives the same double: 0.1 without a tail of
// digits, 25 without a decimal point. Very small values go over to an exponent of at least two
// digits.
void TestTrendCsv::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << 25.0 << "25";
    QTest::newRow("tenth") << 0.1 << "0.1";
    QTest::newRow("negative") << -3.25 << "-3.25";
    QTest::newRow("many digits") << 1.2345678901 << "1.2345678901";
    QTest::newRow("small") << -2e-7 << "-2e-07";
    QTest::newRow("zero") << 0.0 << "0";
}

void TestTrendCsv::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(csv_number(value), text);
    // This ties the table to the real aim: since csv_number gave this very text, reading the file
    // back loses nothing of the value.
    QCOMPARE(text.toDouble(), value);
}

// Only a comma, a quote or a line end puts a field in quotes, and plain text stays as it is.
// Inside quotes a quote is doubled, so say "hi" becomes "say ""hi""" and the reader can tell it
// from the closing one.
void TestTrendCsv::fields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "MOSFET OVERTEMPERATURE"
                           << "MOSFET OVERTEMPERATURE";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a, b"
                           << "\"a, b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << R"("say ""hi""")";
    QTest::newRow("line end") << "a\nb"
                              << "\"a\nb\"";
}

void TestTrendCsv::fields()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csv_field(text), field);
}

// One history holds the cases that decide how rows are formed. Entries of one instant share a row,
// a quantity without a reading at that instant leaves its cell empty, and entries outside the
// window are left out. The window's start belongs to it, as the readings at T0 show.
void TestTrendCsv::window_csv_for_a_known_history()
{
    TrendStore store;
    store.add(Quantity::Current, T0 - 5000, 9.0); // before the window
    store.add(Quantity::Current, T0, 1.5);
    store.add(Quantity::Voltage, T0, 3.25); // same instant: same row
    store.add(Quantity::DcLink, T0 + 10, 48.1);
    // The first word known raises the MOSFET fault at once, while the output bit isn't an event.
    // The word comes before the reading of the same instant, yet both end up in one row.
    store.add_status(T0 + 20, STATUS_OUTPUT_ON | STATUS_MOSFET_OVERTEMP);
    store.add(Quantity::TempMosfet, T0 + 20, 81.0);
    store.add(Quantity::Current, T0 + 30, 1.5);
    // A row has one cell per quantity, so a second current reading at T0 + 30 can't join the
    // first. It gets a row of its own with the same time, and neither value is lost.
    store.add(Quantity::Current, T0 + 30, 1.6); // a second reading at one instant
    // A gap alone, without a link event, is still told as "link down" in a row without values.
    store.mark_gap(T0 + 40);
    store.add(Quantity::TempShunt, T0 + 1000, 30.5);
    // Compared with the word before, one fault bit goes and another comes. Both changes fall on
    // one instant and share the event cell, parted by "; ", which needs no CSV quoting.
    store.add_status(T0 + 1000, STATUS_OUTPUT_ON | STATUS_SHUNT_OVERTEMP);
    store.add(Quantity::Current, T0 + 9000, 7.0); // after the window

    const QString expected = QStringLiteral(
        "time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event\n"
        "2026-12-18T19:45:01.123+00:00,1.5,3.25,,,,\n"
        "2026-12-18T19:45:01.133+00:00,,,48.1,,,\n"
        "2026-12-18T19:45:01.143+00:00,,,,81,,MOSFET OVERTEMPERATURE appeared\n"
        "2026-12-18T19:45:01.153+00:00,1.5,,,,,\n"
        "2026-12-18T19:45:01.153+00:00,1.6,,,,,\n"
        "2026-12-18T19:45:01.163+00:00,,,,,,link down\n"
        "2026-12-18T19:45:02.123+00:00,,,,,30.5,MOSFET OVERTEMPERATURE cleared; SHUNT OVERTEMPERATURE appeared\n");
    QCOMPARE(trend_window_csv(store, T0, T0 + 5000, utc_text), expected);
}

// The only reading lies one millisecond before the window starts, so no row may appear. The header
// is still written, which keeps the result a valid table.
void TestTrendCsv::window_csv_of_an_empty_window()
{
    TrendStore store;
    store.add(Quantity::Current, T0, 1.0);
    QCOMPARE(trend_window_csv(store, T0 + 1, T0 + 100, utc_text),
        QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event\n"));
}

// A link drop leaves two traces in the store, a break in the series and an event. The CSV must
// tell it once, whether both are there or just the break.
void TestTrendCsv::window_csv_tells_the_link()
{
    TrendStore store;
    store.mark_link(T0, true); // nothing to break yet: the event only
    store.add(Quantity::Current, T0 + 10, 2.0);
    store.mark_link(T0 + 20, false); // a gap and the event: one note
    store.mark_link(T0 + 30, true);
    store.add(Quantity::Current, T0 + 40, 2.5);
    // Here the status word comes after the reading of the same instant, the other way round than
    // in the known history, and the row is shared just the same.
    store.add_status(T0 + 40, STATUS_CROWBAR);
    store.mark_link(T0 + 50, false);
    store.mark_gap(T0 + 60); // a gap without the event, as before

    const QString expected = QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event\n"
                                            "2026-12-18T19:45:01.123+00:00,,,,,,link up\n"
                                            "2026-12-18T19:45:01.133+00:00,2,,,,,\n"
                                            "2026-12-18T19:45:01.143+00:00,,,,,,link down\n"
                                            "2026-12-18T19:45:01.153+00:00,,,,,,link up\n"
                                            "2026-12-18T19:45:01.163+00:00,2.5,,,,,CrowBar appeared\n"
                                            "2026-12-18T19:45:01.173+00:00,,,,,,link down\n");
    QCOMPARE(trend_window_csv(store, T0, T0 + 5000, utc_text), expected);
    // The gap at T0 + 60 left no row, because the curve was already broken at T0 + 50. A new
    // reading gives the next gap something to break, so that one is told, at .123 + 80 ms = .203.
    store.add(Quantity::Current, T0 + 70, 3.0);
    store.mark_gap(T0 + 80);
    QVERIFY(trend_window_csv(store, T0, T0 + 5000, utc_text)
                .endsWith(QLatin1String("2026-12-18T19:45:01.203+00:00,,,,,,link down\n")));
}

// The store is told that the supply stopped answering and later that it answers again, and each
// call gives one row.
void TestTrendCsv::window_csv_tells_a_silence()
{
    // A silence is a note of its instants, not a link drop; the curve breaks there.
    TrendStore store;
    store.add(Quantity::Current, T0, 1.0);
    store.mark_answering(T0 + 10, false);
    store.mark_answering(T0 + 20, true);
    store.add(Quantity::Current, T0 + 30, 2.0);
    const QString expected = QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event\n"
                                            "2026-12-18T19:45:01.123+00:00,1,,,,,\n"
                                            "2026-12-18T19:45:01.133+00:00,,,,,,supply stopped answering\n"
                                            "2026-12-18T19:45:01.143+00:00,,,,,,supply answering again\n"
                                            "2026-12-18T19:45:01.153+00:00,2,,,,,\n");
    QCOMPARE(trend_window_csv(store, T0, T0 + 5000, utc_text), expected);
    // One reading lies before the silence and one after it, so there are two pieces of one point
    // each. The end of the silence adds no further break.
    QCOMPARE(trend_segments(store, Quantity::Current, T0, T0 + 5000, 100).size(), std::size_t(2));
}

void TestTrendCsv::window_csv_tells_the_cycling_run()
{
    // A run's start and end are notes of their instants; the curve goes on through them.
    TrendStore store;
    store.add(Quantity::Current, T0, 0.0);
    store.mark_cycle(T0 + 10, true);
    store.add(Quantity::Current, T0 + 20, 2.0);
    store.add(Quantity::Current, T0 + 30, 1.0);
    // The run ends at the instant of the last reading, so that row carries the value and the note
    // together.
    store.mark_cycle(T0 + 30, false);
    const QString expected = QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event\n"
                                            "2026-12-18T19:45:01.123+00:00,0,,,,,\n"
                                            "2026-12-18T19:45:01.133+00:00,,,,,,cycling started\n"
                                            "2026-12-18T19:45:01.143+00:00,2,,,,,\n"
                                            "2026-12-18T19:45:01.153+00:00,1,,,,,cycling ended\n");
    QCOMPARE(trend_window_csv(store, T0, T0 + 5000, utc_text), expected);
    // A single piece shows that neither mark_cycle call put a break between the three readings.
    QCOMPARE(trend_segments(store, Quantity::Current, T0, T0 + 5000, 100).size(), std::size_t(1));
}

// Every event has two wordings: the full one, which also stands in the CSV's event column, and a
// brief one for a mark. The rows pair both for each fault bit and each other kind, so a changed
// word shows up here.
void TestTrendCsv::mark_texts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("bit");
    QTest::addColumn<bool>("appeared");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("brief");
    // The kind travels through the table as an int, so the enum needn't be made known to Qt's meta
    // type system. mark_texts casts it back.
    const auto row = [](const char *name, TrendEventKind kind, quint32 bit, bool appeared, const char *full,
                         const char *brief) {
        QTest::newRow(name) << int(kind) << bit << appeared << QString::fromLatin1(full) << QString::fromLatin1(brief);
    };
    row("mosfet", TrendEventKind::Fault, STATUS_MOSFET_OVERTEMP, true, "MOSFET OVERTEMPERATURE appeared", "Temp M on");
    row("shunt", TrendEventKind::Fault, STATUS_SHUNT_OVERTEMP, false, "SHUNT OVERTEMPERATURE cleared", "Temp S off");
    row("dc link", TrendEventKind::Fault, STATUS_DC_LINK_FAULT, true, "DC Link Voltage out of range appeared",
        "V DC on");
    row("warning", TrendEventKind::Fault, STATUS_DC_BULK_WARNING, false, "Warning DC Bulk not OK cleared",
        "DC Bulk off");
    row("magnet", TrendEventKind::Fault, STATUS_MAGNET_FAULT, true, "Magnet Fault appeared", "Load on");
    row("over-current", TrendEventKind::Fault, STATUS_OVER_CURRENT, true, "Over Current appeared", "OVC on");
    row("crowbar", TrendEventKind::Fault, STATUS_CROWBAR, false, "CrowBar cleared", "CrowBar off");
    // From here on the events aren't faults, so their bit is 0. Their appeared flag is false for
    // what went away or ended and true for what came or started.
    row("link down", TrendEventKind::LinkDown, 0, false, "link down", "link down");
    row("link up", TrendEventKind::LinkUp, 0, true, "link up", "link up");
    row("cycling started", TrendEventKind::CycleStart, 0, true, "cycling started", "cycle start");
    row("cycling ended", TrendEventKind::CycleEnd, 0, false, "cycling ended", "cycle end");
    row("silence", TrendEventKind::AnswerLost, 0, false, "supply stopped answering", "no answer");
    row("answers again", TrendEventKind::AnswerBack, 0, true, "supply answering again", "answers");
}

void TestTrendCsv::mark_texts()
{
    QFETCH(int, kind);
    QFETCH(quint32, bit);
    QFETCH(bool, appeared);
    QFETCH(QString, full);
    QFETCH(QString, brief);
    // The time is part of the event but must not show in either text, because the CSV has a column
    // of its own for it.
    const TrendEvent event{T0, bit, appeared, TrendEventKind(kind)};
    QCOMPARE(fault_event_text(event), full);
    QCOMPARE(event_mark_short_text(event), brief);
}

// A log row has nine cells: time, five values, the status word in hex, ON or OFF, and the faults.
// What isn't known stays empty.
void TestTrendCsv::log_rows_data()
{
    QTest::addColumn<bool>("values_known");
    QTest::addColumn<bool>("status_known");
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("row");
    const QString time = QStringLiteral("2026-12-18T19:45:01.123+00:00");
    QTest::newRow("everything known, no fault")
        << true << true << qint32(STATUS_OUTPUT_ON) << time + ",2.5,1.25,48.3,31.2,29.9,0x00000001,ON,";
    // The two bits make 0x0A. The output bit isn't among them, hence OFF, and the MOSFET fault is
    // named before the DC bulk warning although its bit is the higher one.
    QTest::newRow("off with faults in ranking order")
        << true << true << qint32(STATUS_DC_BULK_WARNING | STATUS_MOSFET_OVERTEMP)
        << time + ",2.5,1.25,48.3,31.2,29.9,0x0000000A,OFF,MOSFET OVERTEMPERATURE; Warning DC Bulk not OK";
    // The word is signed, but its hex text must show the bare 32 bits: -1 is 0xFFFFFFFF and has no
    // minus sign. With each bit set the output reads ON and all seven faults are listed in ranking
    // order.
    QTest::newRow("negative word") << true << true << qint32(-1)
                                   << time
            + ",2.5,1.25,48.3,31.2,29.9,0xFFFFFFFF,ON,DC Link Voltage out of range; MOSFET OVERTEMPERATURE; "
              "SHUNT OVERTEMPERATURE; Magnet Fault; Over Current; CrowBar; Warning DC Bulk not OK";
    QTest::newRow("nothing known yet") << false << false << qint32(0) << time + ",,,,,,,,";
    // Values can be known before any status word has come. Hex, output state and faults then stay
    // empty together, since a 0 or OFF would claim something nobody has read.
    QTest::newRow("status not known") << true << false << qint32(0) << time + ",2.5,1.25,48.3,31.2,29.9,,,";
}

void TestTrendCsv::log_rows()
{
    QFETCH(bool, values_known);
    QFETCH(bool, status_known);
    QFETCH(qint32, status);
    QFETCH(QString, row);
    LatestReadings latest;
    // A fresh LatestReadings counts as nothing known, so only the known parts are filled in.
    if (values_known) {
        const double values[QUANTITY_COUNT] = {2.5, 1.25, 48.3, 31.2, 29.9};
        for (int i = 0; i < QUANTITY_COUNT; ++i)
            latest.value[i] = values[i];
    }
    if (status_known)
        latest.status = status;
    QCOMPARE(log_row(T0, latest, utc_text), row);
    // Header and row must have equally many columns or the values slide under wrong titles.
    // Counting commas works because no cell in these rows is quoted.
    QCOMPARE(row.split(QLatin1Char(',')).size(), log_header().split(QLatin1Char(',')).size());
}

// The log is read through a second handle while it is still open, so rows held back in a buffer
// would be missed here.
void TestTrendCsv::log_file_header_once_and_whole_rows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    TrendLog log;
    QVERIFY2(log.open(path, QStringLiteral("h1,h2")), qPrintable(log.error_text()));
    QVERIFY(log.append(QStringLiteral("a,1")));
    // Each row is in the file as soon as it is appended.
    QCOMPARE(read_all(path), QByteArray("h1,h2\na,1\n"));
    QVERIFY(log.append(QStringLiteral("b,2")));
    // The header isn't counted as a row.
    QCOMPARE(log.rows_written(), qint64(2));
    log.close();

    // Reopened, it appends without a second header.
    QVERIFY(log.open(path, QStringLiteral("h1,h2")));
    QVERIFY(log.append(QStringLiteral("c,3")));
    QCOMPARE(read_all(path), QByteArray("h1,h2\na,1\nb,2\nc,3\n"));
    // The count starts again with each open: the file now holds three rows, but just one was
    // written since.
    QCOMPARE(log.rows_written(), qint64(1));
}

// A log whose writer died in mid-row has no line end at its close. Opening must add one, or the
// next row would run on from the torn one. The torn text is kept, and no header is added since the
// file isn't empty.
void TestTrendCsv::log_file_ends_a_cut_off_row()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    {
        // The block closes the file, and so flushes it, before the log opens the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("h\nrow 1\nrow 2 cut o");
    }
    TrendLog log;
    QVERIFY(log.open(path, QStringLiteral("h")));
    QVERIFY(log.append(QStringLiteral("row 3")));
    QCOMPARE(read_all(path), QByteArray("h\nrow 1\nrow 2 cut o\nrow 3\n"));
}

void TestTrendCsv::log_file_that_cannot_be_opened_data()
{
    QTest::addColumn<QString>("path");
    // What the system said.
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent-kestrane-folder/log.csv")
                                    << QStringLiteral("No such file or directory");
    QTest::newRow("a folder") << QStringLiteral("/") << QStringLiteral("Is a directory");
    // This device opens without complaint and refuses each write. The failure comes only when the
    // header is written, so open must push the header out and check the result before it reports
    // success.
    QTest::newRow("no room") << QStringLiteral("/dev/full") << QStringLiteral("No space left on device");
}

void TestTrendCsv::log_file_that_cannot_be_opened()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // The device isn't there on every system. Without it the case would fail for another reason
    // than the one expected, so it is skipped.
    if (path == QLatin1String("/dev/full") && !QFile::exists(path))
        QSKIP("no /dev/full here");
    TrendLog log;
    QVERIFY(!log.open(path, QStringLiteral("header")));
    QVERIFY(!log.is_open());
    QCOMPARE(log.error_text(), reason);
    // A log that isn't open refuses rows instead of dropping them silently.
    QVERIFY(!log.append(QStringLiteral("row")));
}

void TestTrendCsv::log_file_that_fills_up()
{
    // A file size limit makes writes beyond it fail as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    TrendLog log;
    QVERIFY(log.open(path, QStringLiteral("header")));

    struct rlimit old_limit
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the log can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The header
    // takes 7 bytes and each row 42, so four rows fit into 200 bytes and the fifth is cut short.
    limit.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int appended = 0;
    bool failed = false;
    // The loop only takes notes. A failing QVERIFY returns from the function at once and would
    // leave the limit and the ignored signal in force for the tests that follow.
    for (int i = 0; i < 100 && !failed; ++i) {
        if (log.append(QStringLiteral("row %1 of the log, some forty characters").arg(i, 3)))
            ++appended;
        else
            failed = true;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(failed);
    QVERIFY(appended > 0 && appended < 10);
    QVERIFY(!log.is_open());
    // The write cut short at the limit is followed by one that says why.
    QCOMPARE(log.error_text(), QStringLiteral("File too large"));
    // The row that was cut short doesn't count, though part of it may stand in the file.
    QCOMPARE(log.rows_written(), qint64(appended));
    QVERIFY(read_all(path).startsWith("header\nrow   0 of the log"));
}

void TestTrendCsv::log_file_gone_while_logging_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("deleted") << "deleted"
                             << "The log file was deleted or moved away";
    QTest::newRow("moved away") << "moved"
                                << "The log file was deleted or moved away";
    QTest::newRow("saved over by another program") << "saved over"
                                                   << "The log file was replaced by another file";
    QTest::newRow("moved away, a new file in its place") << "moved and new"
                                                         << "The log file was replaced by another file";
}

// Rows that would go to a file nobody finds any more are a failure; the rows
// written before stay where the file went.
void TestTrendCsv::log_file_gone_while_logging()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const QString moved = dir.filePath(QStringLiteral("moved.csv"));
    TrendLog log;
    QVERIFY(log.open(path, QStringLiteral("h")));
    QVERIFY(log.append(QStringLiteral("row 1")));
    QVERIFY(log.append(QStringLiteral("row 2")));

    if (what == QLatin1String("deleted"))
        QVERIFY(QFile::remove(path));
    // Matches both "moved" and "moved and new". In either case the old rows must be found under
    // the new name later.
    if (what.startsWith(QLatin1String("moved")))
        QVERIFY(QFile::rename(path, moved));
    const QByteArray other = "someone else's\n";
    if (what == QLatin1String("saved over") || what == QLatin1String("moved and new")) {
        // QSaveFile writes a temporary file and renames it to the path on commit. The path then
        // names a different file, while the log still holds the old one open.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(other);
        QVERIFY(file.commit());
    }

    // The system would still accept the row, since an open file outlives its name. The failure has
    // to come from the log noticing that the path no longer leads to its file.
    QVERIFY(!log.append(QStringLiteral("row 3")));
    QVERIFY(!log.is_open());
    QCOMPARE(log.error_text(), reason);
    QCOMPARE(log.rows_written(), qint64(2));
    if (what.startsWith(QLatin1String("moved")))
        QCOMPARE(read_all(moved), QByteArray("h\nrow 1\nrow 2\n"));
    // After a plain delete or move nothing may stand at the path. Had append created a file there,
    // its content would differ from the other program's text and fail here, as would a row added
    // to that program's file.
    if (QFile::exists(path))
        QCOMPARE(read_all(path), other);
}

// Only a core application is set up, so the test runs without a display.
QTEST_GUILESS_MAIN(TestTrendCsv)
#include "tst_trend_csv.moc"
