/*
 * Checks the program's command line at two levels. The parse() rows call command_line::parse()
 * directly and compare the action, exit code and text it returns. The program() rows start the
 * built executable through kt::run_without_display() and compare its exit code, stdout and stderr.
 * The second level depends on initTestCase(), which works out the executable's path and stops the
 * run if it is not there.
 */
#include <QtTest>

#include <QFileInfo>

#include "app/command_line.h"
#include "kestrane_version.h"
#include "test_support.h"

// Qt Test keeps column values as QVariant, so the enum must be a known meta type before
// addColumn() and QFETCH can use it.
Q_DECLARE_METATYPE(command_line::Action)

// The console's command line: --help and --version answer without a window,
// anything else of its own is refused, Qt's options are let through.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void program_data();
    void program();

private:
    // Set once in initTestCase() and only read afterwards.
    QString program_;
};

void TestCommandLine::initTestCase()
{
    // Built beside the tests: <build>/tests/tst_command_line and <build>/kestrane.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrane");
    // A failure here makes Qt Test skip all the test functions, so a missing program is reported
    // once and not once per row.
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
}

void TestCommandLine::parse_data()
{
    // text_has is only a part of the expected text. An empty one matches anything, so the Run rows
    // rely on the isEmpty() check in parse().
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<command_line::Action>("action");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("text_has");
    using A = command_line::Action;

    QTest::newRow("no options: the window") << QStringList{} << A::Run << 0 << "";
    QTest::newRow("Qt's options") << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"} << A::Run
                                  << 0 << "";
    QTest::newRow("Qt's options with =") << QStringList{"-style=fusion", "-stylesheet=dark.qss"} << A::Run << 0 << "";
    QTest::newRow("Qt's options with two dashes") << QStringList{"--platform", "offscreen"} << A::Run << 0 << "";
    QTest::newRow("X11 options") << QStringList{"-display", ":1", "-geometry", "640x480+0+0", "-nograb"} << A::Run << 0
                                 << "";
    QTest::newRow("help") << QStringList{"--help"} << A::Help << 0 << "Usage: kestrane [options]";
    QTest::newRow("-h") << QStringList{"-h"} << A::Help << 0 << "--version";
    QTest::newRow("version") << QStringList{"--version"} << A::Version << 0 << "kestrane 9.8.7\n";
    QTest::newRow("-v") << QStringList{"-v"} << A::Version << 0 << "kestrane 9.8.7\n";
    QTest::newRow("version after Qt's options")
        << QStringList{"-platform", "offscreen", "--version"} << A::Version << 0 << "kestrane 9.8.7\n";
    // The first of the two options decides. The reverse order is not a row here.
    QTest::newRow("the first of help and version") << QStringList{"--version", "--help"} << A::Version << 0 << "9.8.7";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << A::Error << 2 << "'bogus'";
    // An error beats a help request that stands before it, so the whole line is examined before an
    // answer is chosen.
    QTest::newRow("unknown option after help") << QStringList{"--help", "--bogus"} << A::Error << 2 << "'bogus'";
    QTest::newRow("unknown single-dash word") << QStringList{"-frobnicate"} << A::Error << 2 << "'frobnicate'";
    QTest::newRow("a file name") << QStringList{"settings.EP5"} << A::Error << 2 << "'settings.EP5'";
    // Here the message names the option with its dash, whereas for an unknown option the name is
    // quoted without dashes.
    QTest::newRow("Qt's option without its value") << QStringList{"-platform"} << A::Error << 2 << "'-platform'";
    QTest::newRow("help with a value") << QStringList{"--help=all"} << A::Error << 2 << "'--help'";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(command_line::Action, action);
    QFETCH(int, exit_code);
    QFETCH(QString, text_has);

    // The first element takes the place of argv[0], which parse() does not treat as an argument.
    // The version is passed in, so these rows do not depend on the version being built.
    const command_line::Outcome outcome
        = command_line::parse(QStringList{QStringLiteral("/usr/bin/kestrane")} + args, QStringLiteral("9.8.7"));
    QCOMPARE(outcome.action, action);
    QCOMPARE(outcome.exit_code, exit_code);
    QVERIFY2(outcome.text.contains(text_has), qPrintable(outcome.text));
    // After the shared checks each action has a stricter one on the whole text, or on its start
    // and end for an error.
    switch (action) {
    case command_line::Action::Run:
        QVERIFY(outcome.text.isEmpty());
        break;
    case command_line::Action::Help:
        QCOMPARE(outcome.text, command_line::usage_text());
        break;
    case command_line::Action::Version:
        QCOMPARE(outcome.text, QStringLiteral("kestrane 9.8.7\n"));
        break;
    case command_line::Action::Error:
        // The error, then the usage.
        QVERIFY(outcome.text.startsWith(QStringLiteral("kestrane: ")));
        QVERIFY(outcome.text.endsWith(command_line::usage_text()));
        break;
    }
}

void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err_has");
    // The literals are joined at compile time, so KESTRANE_VERSION must itself be a string
    // literal. Unlike parse(), this level expects the version of the build.
    const QString version = QStringLiteral("kestrane " KESTRANE_VERSION "\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << command_line::usage_text() << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << version << "";
    QTest::newRow("version after a Qt option") << QStringList{"-style", "fusion", "-v"} << 0 << version << "";
    // An error leaves stdout empty and puts the usage on stderr, so a script that reads stdout
    // gets no stray text.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "Usage: kestrane [options]";
}

// The built program answers with no display at all: it never makes an
// application object for these.
void TestCommandLine::program()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err_has);

    const kt::ProgramRun run = kt::run_without_display(program_, args);
    // The exit code is checked first, with stderr as the message, because a program that failed to
    // start properly explains itself there.
    QVERIFY2(run.code == exit_code, qPrintable(run.err));
    QCOMPARE(run.out, out);
    QVERIFY2(run.err.contains(err_has), qPrintable(run.err));
}

// This main makes a QCoreApplication, which applicationDirPath() needs, but no GUI application, so
// the test itself runs without a display as well.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
