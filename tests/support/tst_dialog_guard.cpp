// The shared test bench's guard: a dialog that nobody answers fails the
// running test at once, naming the dialog, and the test program goes on.
#include <QtTest>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

// Runs the fixture as a separate program, once per data row, because a failure the guard raises on
// purpose would otherwise count against this test. The verdict is read from the child's printed
// results and its exit code.
class TestDialogGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unanswered_dialog_fails_the_test_data();
    void unanswered_dialog_fails_the_test();

private:
    QString fixture_;
};

void TestDialogGuard::initTestCase()
{
    // The fixture has to be built into the same folder as this test. If it is missing, the failure
    // here makes QTest skip the data rows.
    fixture_ = QCoreApplication::applicationDirPath() + QStringLiteral("/dialog_guard_fixture");
    QVERIFY2(QFileInfo(fixture_).isExecutable(), qPrintable(fixture_ + QStringLiteral(" is not built")));
}

void TestDialogGuard::unanswered_dialog_fails_the_test_data()
{
    // The first column is the fixture's function to run, the second the message it must fail with.
    // An empty message means that the function must pass.
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("failure");
    QTest::newRow("box nobody expects") << "box_nobody_expects"
                                        << R"(unexpected message box "Kestrane": "Nobody expects this box")";
    QTest::newRow("box of the window") << "box_of_the_window"
                                       << R"(unexpected message box "Kestrane": "Another procedure is running")";
    QTest::newRow("box not declared") << "box_not_declared"
                                      << R"(unexpected message box "Kestrane": "Not on the list")";
    QTest::newRow("file dialog") << "file_dialog_nobody_answers"
                                 << "unexpected file dialog \"Choose a file\"";
    QTest::newRow("other dialog") << "dialog_nobody_answers"
                                  << "unexpected dialog \"A dialog\"";
    QTest::newRow("declared box") << "declared_box"
                                  << "";
}

void TestDialogGuard::unanswered_dialog_fails_the_test()
{
    QFETCH(QString, function);
    QFETCH(QString, failure);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This test needs no display, but the fixture opens real widgets, so it gets a platform that
    // draws off screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without the guard the runner's watchdog would end the function, without naming the dialog.
    env.insert(QStringLiteral("QTEST_FUNCTION_TIMEOUT"), QStringLiteral("20000"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // QTest runs just the named functions, in this order, so the second one shows that the program
    // survived the first and left no dialog open.
    run.start(fixture_, {function, QStringLiteral("after_the_boxes")});
    QVERIFY(run.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);

    const QString name = QStringLiteral("DialogGuardFixture::%1()").arg(function);
    if (failure.isEmpty()) {
        QVERIFY2(output.contains(QStringLiteral("PASS   : ") + name), qPrintable(output));
        QCOMPARE(run.exitCode(), 0);
    } else {
        QVERIFY2(output.contains(QStringLiteral("FAIL!  : %1 %2").arg(name, failure)), qPrintable(output));
        // QTest returns the number of failed functions, so 1 means that only the chosen one
        // failed; a failure in after_the_boxes as well would give 2.
        QCOMPARE(run.exitCode(), 1);
    }
    QVERIFY2(output.contains(QStringLiteral("PASS   : DialogGuardFixture::after_the_boxes()")), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestDialogGuard)
#include "tst_dialog_guard.moc"
