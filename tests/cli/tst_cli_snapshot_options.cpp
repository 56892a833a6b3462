/*
 * Feeds command lines to cli::parse_arguments and checks either the error text or the parsed
 * Invocation, without running a command. The data rows carry placeholders, and filled() turns
 * these into real paths just before each parse, writing the hall file and the snapshot afresh into
 * one temporary folder shared by the whole run. The refusal rows look for a piece of the error
 * text, while the accepted rows first demand an empty error and then compare the options one by
 * one.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "cli/cli_options.h"

// The command line of the snapshot commands and of --hall-file, read in process: what is taken,
// and what is refused before anything could be sent.
namespace {
// The static is built on the first call and lives until the program ends, when QTemporaryDir
// removes the folder with its files. Callers borrow the pointer and must not delete it.
QTemporaryDir *scratch()
{
    static QTemporaryDir dir;
    return &dir;
}

// Truncate makes repeated calls with one name start from an empty file. A failed write only warns
// and the path is still returned, so the failure then surfaces in the test that reads the file.
QString file_with(const QString &name, const QByteArray &content)
{
    QString path = scratch()->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

// Placeholders in the arguments: @HALL@ a hall file of two supplies, @SNAP@ a snapshot of one.
QStringList filled(QStringList args)
{
    // Q2 gives no port, only a remark after its address, so this one file covers both a port of
    // its own and the fallback.
    const QString hall
        = file_with(QStringLiteral("hall.csv"), "name,address,port\nQ1,127.0.0.1,10005\nQ2,127.0.0.2 # factory port\n");
    // The raw strings join into one JSON line, because the only real line break is the final "\n".
    // That is why the rows using @SNAP@ expect a count of 1.
    const QString snapshot = file_with(QStringLiteral("snap.jsonl"),
        R"({"address":"127.0.0.1","port":10005,"time":"2027-01-03T02:40:00.000Z","output":"ON","current_A":2.5,)"
        R"("slew_rate_A_per_s":10})"
        "\n");
    // The list was passed by value, so replacing in place changes the copy and not the caller's
    // row. Placeholders are found inside a longer argument too, as in "@DIR@/none.csv".
    for (QString &arg : args) {
        arg.replace(QLatin1String("@HALL@"), hall);
        arg.replace(QLatin1String("@SNAP@"), snapshot);
        arg.replace(QLatin1String("@DIR@"), scratch()->path());
    }
    return args;
}
} // namespace

class TestCliSnapshotOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(scratch()->isValid()); }
    void refused_data();
    void refused();
    void hall_file_gives_names_and_ports();
    void snapshot_options_taken_data();
    void snapshot_options_taken();
};

void TestCliSnapshotOptions::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("snapshot alone") << QStringList{"snapshot", "-a", "127.0.0.1"}
                                    << "'snapshot' takes save, diff or restore";
    QTest::newRow("save without a file") << QStringList{"snapshot", "save", "-a", "127.0.0.1"}
                                         << "usage: kestrane-cli snapshot save FILE";
    // The folder "none" is never created, so the refusal concerns the parent folder and not the
    // file name.
    QTest::newRow("save into no folder") << QStringList{"snapshot", "save", "@DIR@/none/s.jsonl", "-a", "127.0.0.1"}
                                         << "cannot write into the folder";
    QTest::newRow("diff of no file") << QStringList{"snapshot", "diff", "@DIR@/none.jsonl", "-a", "127.0.0.1"}
                                     << "not a regular file";
    // Here the path exists but is a folder, which must give the same refusal as the missing file
    // above.
    QTest::newRow("restore of a folder") << QStringList{"snapshot", "restore", "@DIR@", "-a", "127.0.0.1"}
                                         << "not a regular file";
    QTest::newRow("tolerance not a number") << QStringList{"snapshot", "diff", "@SNAP@", "-a", "127.0.0.1",
        "--tolerance", "a bit"} << "--tolerance takes a number from 0 to 100";
    QTest::newRow("tolerance negative") << QStringList{"snapshot", "restore", "@SNAP@", "-a", "127.0.0.1",
        "--tolerance", "-0.1"} << "--tolerance takes a number from 0 to 100, not \"-0.1\"";
    // A day has 86400 seconds, so 86401 is the first whole number beyond it.
    QTest::newRow("settle time-out beyond a day") << QStringList{"snapshot", "save", "@DIR@/s.jsonl", "-a", "127.0.0.1",
        "--settle-timeout", "86401"} << "--settle-timeout";
    // Options belong to a subcommand: --dry-run is accepted for restore further down, but for save
    // it is unknown.
    QTest::newRow("dry run of a save") << QStringList{"snapshot", "save", "@DIR@/s.jsonl", "-a", "127.0.0.1",
        "--dry-run"} << "Unknown option 'dry-run'";
    QTest::newRow("limits of a diff") << QStringList{"snapshot", "diff", "@SNAP@", "-a", "127.0.0.1", "--max", "3"}
                                      << "Unknown option 'max'";
    QTest::newRow("bad limit") << QStringList{"snapshot", "restore", "@SNAP@", "-a", "127.0.0.1", "--max", "3.5"}
                               << "--max must be a whole number";
    QTest::newRow("hall and address") << QStringList{"status", "--hall-file", "@HALL@", "-a", "127.0.0.1"}
                                      << "--hall-file names the supplies";
    QTest::newRow("hall and port") << QStringList{"status", "--hall-file", "@HALL@", "--port", "1"}
                                   << "--hall-file names the supplies";
    // The expected text holds a placeholder as well, so refused() has to fill it before comparing.
    QTest::newRow("no hall file") << QStringList{"status", "--hall-file", "@DIR@/none.csv"}
                                  << "the hall file @DIR@/none.csv: no such file";
}

void TestCliSnapshotOptions::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // The empty environment keeps variables set on the machine, such as KESTRANE_ADDRESS, from
    // changing the outcome.
    const cli::Parsed parsed = cli::parse_arguments(filled(args), QProcessEnvironment());
    // This is a substring test, so the wording around the expected piece may change freely. An
    // accepted command line fails here, since its empty error cannot contain the text.
    QVERIFY2(parsed.error.contains(filled({error}).first()), qPrintable(parsed.error));
}

void TestCliSnapshotOptions::hall_file_gives_names_and_ports()
{
    QProcessEnvironment environment;
    // The hall file is the whole list: the environment's addresses are not added.
    environment.insert(QStringLiteral("KESTRANE_ADDRESS"), QStringLiteral("127.0.0.9"));
    const cli::Parsed parsed = cli::parse_arguments(filled({"off", "--hall-file", "@HALL@"}), environment);
    QCOMPARE(parsed.error, QString());
    const cli::Invocation &inv = parsed.invocation;
    QCOMPARE(inv.addresses, (QStringList{"127.0.0.1", "127.0.0.2"}));
    QCOMPARE(inv.names, (QStringList{"Q1", "Q2"}));
    QCOMPARE(inv.port_at(0), 10005);
    // 10001 is the port of a hall file row that names none.
    QCOMPARE(inv.port_at(1), 10001);

    // Without a hall file every supply is at --port.
    const cli::Parsed plain = cli::parse_arguments({"off", "-a", "127.0.0.1,127.0.0.2", "--port", "10007"}, {});
    QCOMPARE(plain.error, QString());
    QVERIFY(plain.invocation.names.isEmpty());
    QCOMPARE(plain.invocation.port_at(0), 10007);
    QCOMPARE(plain.invocation.port_at(1), 10007);
}

void TestCliSnapshotOptions::snapshot_options_taken_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<bool>("accept_moving");
    QTest::addColumn<int>("rows");

    // A save expects no rows, even though it names a file: that file is the one to be written.
    // This row also pins the default tolerance of 0.05.
    QTest::newRow("save, defaults") << QStringList{"snapshot", "save", "@DIR@/s.jsonl", "-a", "127.0.0.1"} << 0.05
                                    << false << false << false << 0;
    QTest::newRow("diff") << QStringList{"snapshot", "diff", "@SNAP@", "-a", "127.0.0.1", "--tolerance", "0.2"} << 0.2
                          << false << false << false << 1;
    // The hall file lists two supplies and the snapshot holds one, so the expected 1 counts the
    // snapshot's entries and not the addresses.
    QTest::newRow("restore, every option") << QStringList{"snapshot", "restore", "@SNAP@", "--hall-file", "@HALL@",
        "--dry-run", "--wait", "--accept-moving", "--tolerance", "0.01", "--wait-timeout", "5", "--max", "3"}
                                           << 0.01 << true << true << true << 1;
}

void TestCliSnapshotOptions::snapshot_options_taken()
{
    QFETCH(QStringList, args);
    QFETCH(double, tolerance);
    QFETCH(bool, dry_run);
    QFETCH(bool, wait);
    QFETCH(bool, accept_moving);
    QFETCH(int, rows);
    const cli::Parsed parsed = cli::parse_arguments(filled(args), QProcessEnvironment());
    QCOMPARE(parsed.error, QString());
    const cli::SnapshotOptions &o = parsed.invocation.snapshot;
    QCOMPARE(o.tolerance_A, tolerance);
    QCOMPARE(o.dry_run, dry_run);
    QCOMPARE(o.wait, wait);
    QCOMPARE(o.accept_moving, accept_moving);
    QCOMPARE(o.rows.size(), rows);
    // The guard keeps first() from being called on the empty list of a save. 2.5 is the current_A
    // written by filled().
    if (rows > 0)
        QCOMPARE(o.rows.first().current_A, std::optional<double>(2.5));
    // Both numbers are fixed here and not columns, so a new row with --max must also pass 3 for it
    // and 5 for --wait-timeout.
    if (args.contains(QStringLiteral("--max"))) {
        QCOMPARE(parsed.invocation.limits.highest(), 3.0);
        QCOMPARE(o.wait_timeout_s, 5.0);
    }
}

QTEST_APPLESS_MAIN(TestCliSnapshotOptions)
#include "tst_cli_snapshot_options.moc"
