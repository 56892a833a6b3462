// A test program that opens dialogs nobody answers, run by tst_dialog_guard:
// each of these functions but the last two must fail at once, naming its
// dialog, and the run must go on.
#include <QtTest>

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "test_support.h"

class DialogGuardFixture : public QObject
{
    Q_OBJECT

private slots:
    void box_nobody_expects()
    {
        QMessageBox::warning(
            nullptr, QStringLiteral("Kestrane"), QStringLiteral("Nobody expects this box"), QMessageBox::Ok);
    }
    void box_of_the_window()
    {
        Kestrane window;
        auto *apply = kt::find<QPushButton>(&window, "apply_tcp_udp_button");
        apply->click();
        KestraneProbe(window).tcp_udp_timer()->stop();
        apply->click(); // a procedure is running: the window says so in a box
    }
    void box_not_declared()
    {
        kt::DialogWatcher watcher({QStringLiteral("On the list")});
        QMessageBox::warning(nullptr, QStringLiteral("Kestrane"), QStringLiteral("Not on the list"), QMessageBox::Ok);
        QVERIFY(watcher.boxes().isEmpty());
    }
    void file_dialog_nobody_answers()
    {
        QFileDialog::getOpenFileName(
            nullptr, QStringLiteral("Choose a file"), QString(), QString(), nullptr, QFileDialog::DontUseNativeDialog);
    }
    void dialog_nobody_answers()
    {
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("A dialog"));
        dialog.exec();
    }
    void declared_box()
    {
        kt::DialogWatcher watcher({QStringLiteral("On the list")});
        QMessageBox::warning(
            nullptr, QStringLiteral("Kestrane"), QStringLiteral("On the list, and more"), QMessageBox::Ok);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().text, QStringLiteral("On the list, and more"));
    }
    // The run went on, and no dialog of the functions before is still open.
    void after_the_boxes()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QDialog *>(top) || !top->isVisible(), qPrintable(top->windowTitle()));
    }
};

KESTRANE_TEST_MAIN(DialogGuardFixture)
#include "dialog_guard_fixture.moc"
