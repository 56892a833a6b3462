/*
 * Runs the built program once per table row and checks its exit code, its whole standard output
 * and a part of its error output. initTestCase() locates the executable and writes a faulty hall
 * file. QtTest calls it before the data function, so the rows can already name paths in the shared
 * temporary directory.
 */
#include <QtTest>

#include <QFileInfo>
#include <QTemporaryDir>

#include "hall/hall_rules.h"
#include "kestrane_version.h"
#include "test_support.h"

// The built kestrane-hall answers --help and --version, and refuses a bad
// command line or a file that is no hall file, without any display.
class TestHallProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();

private:
    QString program_;
    QTemporaryDir dir_;
};

void TestHallProgram::initTestCase()
{
    // Built beside the tests: <build>/tests/tst_hall_program and <build>/hall/kestrane-hall.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../hall/kestrane-hall");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
    QVERIFY(dir_.isValid());
    QFile bad(dir_.filePath(QStringLiteral("bad.csv")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("name,address,port\nQ1,127.0.0.1,70000\n");
}

void TestHallProgram::answers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err_has");
    QTest::newRow("help") << QStringList{"--help"} << 0 << hall_command_line::usage_text() << "";
    QTest::newRow("version") << QStringList{"-v"} << 0 << QStringLiteral("kestrane-hall " KESTRANE_VERSION "\n") << "";
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << 2 << ""
                               << "Unexpected argument 'b.csv'";
    QTest::newRow("no hall file") << QStringList{dir_.filePath(QStringLiteral("bad.csv"))} << 1 << ""
                                  << "bad.csv: line 2: the port \"70000\"";
    QTest::newRow("no such file") << QStringList{dir_.filePath(QStringLiteral("none.csv"))} << 1 << ""
                                  << "none.csv: no such file";
}

void TestHallProgram::answers()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err_has);
    const kt::ProgramRun run = kt::run_without_display(program_, args);
    // The error output is the failure message here, so a wrong exit code shows what the program
    // complained about.
    QVERIFY2(run.code == exit_code, qPrintable(run.err));
    QCOMPARE(run.out, out);
    QVERIFY2(run.err.contains(err_has), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestHallProgram)
#include "tst_hall_program.moc"
