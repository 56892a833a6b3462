/*
 * Opens the About dialog through the main window's menu action and checks its text, label
 * settings, button and lifetime. The dialog is modal and runs inside trigger(), so it can only be
 * inspected from the DialogWatcher callback, which has to be installed before the action is
 * triggered. That callback also ends the dialog, which lets trigger() return; the comparisons
 * follow from what it left in local variables.
 */
#include <QtTest>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "test_support.h"

namespace {
// Holds copies of the dialog's properties, because the dialog itself no longer exists when they
// are compared. A field keeps its default when the callback could not fill it, so a missing label
// shows up as an empty html text in the comparison.
struct SeenAbout
{
    QString title;
    bool modal = false;
    QSize minimum;
    QString html;
    Qt::TextFormat format = Qt::AutoText;
    Qt::TextInteractionFlags flags;
    bool external_links = false;
    bool word_wrap = false;
    QString button;
    bool parent_is_window = false;
};
} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void shows_name_version_and_maker();
    void ends_by_ok_or_close_data();
    void ends_by_ok_or_close();
};

void TestAbout::shows_name_version_and_maker()
{
    Kestrane w;
    w.show();
    kt::DialogWatcher watcher;
    SeenAbout seen;
    int dialogs = 0;
    watcher.on_dialog = [&](QDialog *dialog) {
        ++dialogs;
        seen.title = dialog->windowTitle();
        seen.modal = dialog->isModal();
        seen.minimum = dialog->minimumSize();
        seen.parent_is_window = dialog->parentWidget() == &w;
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        // Exactly one label is expected. With none or several, nothing is copied and the
        // comparisons below fail, without first() being called on an empty list.
        if (labels.size() == 1) {
            seen.html = labels.first()->text();
            seen.format = labels.first()->textFormat();
            seen.flags = labels.first()->textInteractionFlags();
            seen.external_links = labels.first()->openExternalLinks();
            seen.word_wrap = labels.first()->wordWrap();
        }
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        if (buttons.size() == 1) {
            seen.button = buttons.first()->text();
            // Comes last, since the click ends the dialog that the lines above read from.
            buttons.first()->click();
        }
    };
    kt::find<QAction>(&w, "actionAbout")->trigger();

    // The dialog is modal: trigger() returns once it was answered.
    QCOMPARE(dialogs, 1);
    QCOMPARE(seen.title, QStringLiteral("About Kestrane"));
    QVERIFY(seen.modal);
    QVERIFY(seen.parent_is_window);
    QCOMPARE(seen.minimum, QSize(450, 350));
    QCOMPARE(seen.html,
        QStringLiteral("<div align='center'><h2>Kestrane</h2><p><b>Kestrane</b> v1.5.0<br><br></p>"
                       "<p>Copyright \u00a9 2026 Brelloc. Free software under the GNU General Public License, "
                       "version 3 or later.</p>"
                       "<p>Brelloc<br><a href='https://www.brelloc.example'>www.brelloc.example</a>"
                       "<br></div>"));
    QCOMPARE(seen.format, Qt::RichText);
    QCOMPARE(seen.flags, Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QVERIFY(seen.external_links);
    QVERIFY(seen.word_wrap);
    QCOMPARE(seen.button, QStringLiteral("OK"));
    QVERIFY(watcher.boxes().isEmpty());
}

void TestAbout::ends_by_ok_or_close_data()
{
    QTest::addColumn<bool>("by_ok");
    QTest::newRow("OK") << true;
    QTest::newRow("window closed") << false;
}

// Every opening builds a new dialog, and it is gone once the slot returned.
void TestAbout::ends_by_ok_or_close()
{
    QFETCH(bool, by_ok);
    Kestrane w;
    w.show();
    kt::DialogWatcher watcher;
    // A QPointer turns null when its object is destroyed, so the list can be checked after the
    // dialogs are gone, where plain pointers would dangle.
    QList<QPointer<QDialog>> opened;
    watcher.on_dialog = [&](QDialog *dialog) {
        opened << dialog;
        if (by_ok)
            dialog->findChild<QPushButton *>()->click();
        else
            dialog->close();
    };
    // Two rounds on the same window: a dialog that was merely hidden and kept for reuse would
    // leave its QPointer set and fail the check below.
    for (int i = 0; i < 2; ++i)
        kt::find<QAction>(&w, "actionAbout")->trigger();
    QCOMPARE(opened.size(), 2);
    for (const QPointer<QDialog> &dialog : opened)
        QVERIFY(dialog.isNull());
}

KESTRANE_TEST_MAIN(TestAbout)
#include "tst_about.moc"
