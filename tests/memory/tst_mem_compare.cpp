/*
 * Drives the compare button of the memory page through a real window and checks the message box,
 * the marked rows and the colours painted for them. CompareBench first connects to its host, reads
 * known cells into the table and saves them to a file; a test then derives a changed file from the
 * table's current values, edits the table if need be, and compares. Marks are read from the
 * delegate's set of differing rows, colours from grabs of the screen, so the page has to be shown
 * and a cell scrolled into view before its colour is read. File dialogs are answered in advance,
 * since a click opens them.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLayout>
#include <QLocalServer>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include "mem_bench.h"
#include "memory/mem_table_delegate.h"

using Rows = QMap<int, QString>;
// Lets a Rows value travel through a test data column and QFETCH. The alias is needed because the
// macro would take the comma in QMap<int, QString> as a separator between arguments.
Q_DECLARE_METATYPE(Rows)

namespace {
// Upper limit for the polling checks, which go on as soon as their condition holds.
constexpr int PATIENCE_MS = 10000;
// The cells that the supply holds in the rows these tests change.
const QString CELL_13 = QStringLiteral("0.850");
const QString CELL_30 = QStringLiteral("2.50");

// A parameter file of these values, with some rows changed: a null value
// leaves the row's line out, any other value replaces the row's value.
bool write_file(const QString &path, const QStringList &values, const Rows &changes)
{
    // One "row:value" line per row, counted from 0. With changes {13, "0.9"} and {30, null}, row
    // 13 becomes "13:0.9" and row 30 gets no line, while {30, ""} still writes "30:".
    QByteArray text;
    for (int row = 0; row < values.size(); ++row) {
        const QString value = changes.value(row, values.at(row));
        // Tests for null, not for empty, as an empty value is a case of its own. A row without a
        // change is written whatever its value is.
        if (!changes.contains(row) || !value.isNull())
            text += QByteArray::number(row) + ':' + value.toLocal8Bit() + '\n';
    }
    QFile file(path);
    // A file that cannot be opened or a short write gives false. The file is closed when the
    // function returns, so the window can read it afterwards.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Changes cells of the table as an operator's edits would: a null value
// removes the cell's item.
void edit_table(QTableWidget *table, const Rows &changes)
{
    // takeItem() hands the item to the caller, hence the delete, which does nothing for a cell
    // without an item. setItem() gives the new item to the table, which deletes the one it
    // replaces.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isNull())
            delete table->takeItem(it.key(), 1);
        else
            table->setItem(it.key(), 1, new QTableWidgetItem(it.value()));
    }
}

void show_memory_page(Kestrane &window)
{
    window.resize(900, 1400);
    window.show();
    // Cells can be read from the screen only once the window is exposed, and the layout has its
    // final geometry only then.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    kt::find<QTabWidget>(&window, "tabWidget")->setCurrentWidget(kt::find<QWidget>(&window, "PS_Mem"));
}

// The colour that the screen shows in the cell, beside its text: what the
// window last painted, not a fresh rendering. The cell must be in view.
QColor on_screen(QTableWidget *table, int row, int column)
{
    // The cell's rectangle is in viewport coordinates, while the grab covers the window, so the
    // point is mapped from one to the other. It lies 4 pixels in from the right edge, clear of the
    // grid line. The point is used unscaled as an image position, which needs a device pixel ratio
    // of 1.
    const QRect cell = table->visualRect(table->model()->index(row, column));
    const QPoint spot = table->viewport()->mapTo(table->window(), QPoint(cell.right() - 4, cell.center().y()));
    const QImage image = table->screen()->grabWindow(table->window()->winId()).toImage();
    return image.pixelColor(spot);
}

// Turns a colour into a word, so that a failed comparison prints something readable. A colour that
// is neither of the two known ones counts as plain.
QString kind(const QColor &colour)
{
    if (colour == COLOR_DIFFERENT)
        return QStringLiteral("different");
    if (colour == COLOR_EDITABLE)
        return QStringLiteral("editable");
    return QStringLiteral("plain");
}

// Every table item with its text, to see that none was replaced or changed.
QList<QPair<const QTableWidgetItem *, QString>> items_of(QTableWidget *table)
{
    QList<QPair<const QTableWidgetItem *, QString>> items;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            // The pointer is kept with the text: an item replaced by another with the same text
            // would otherwise go unseen. A cell without an item is entered as null with a null
            // text.
            const QTableWidgetItem *item = table->item(row, column);
            items.append({item, item ? item->text() : QString()});
        }
    }
    return items;
}

QSet<int> marks(MemBench &bench)
{
    return bench.probe.mem_delegate()->differing_rows;
}

// A bench whose supply holds known values in rows 13 and 30, read into the
// table, and with the table saved to `saved` through the save button.
struct CompareBench : MemBench
{
    explicit CompareBench(const QString &address)
        : MemBench(address)
    {
    }

    // Has to succeed before variant() or compare() is used. The two cells are set on the host
    // before the read, so the table receives them, and any step that fails gives false.
    bool start(const QString &folder)
    {
        if (!connect())
            return false;
        host.set_cell(13, CELL_13);
        host.set_cell(30, CELL_30);
        read_all();
        // The table has to mirror the host exactly, or the rows expected to differ later would be
        // wrong.
        if (values() != host.state().cells)
            return false;
        // The test's data rows share one folder, so the address goes into the name, as in
        // "saved-127.0.40.95.EP5", and no row meets another's file.
        saved = folder + QStringLiteral("/saved-%1.EP5").arg(host.options().address.toString());
        watcher.answer_file_dialog(saved);
        button("save_mem_button")->click();
        // A box here would mean that the save had something to report; an absent file has size 0
        // and fails too.
        return watcher.boxes().isEmpty() && QFileInfo(saved).size() > 0;
    }

    // The table's values in a file beside the saved one, with these changes;
    // without changes, the saved file itself.
    QString variant(const QString &name, const Rows &changes)
    {
        if (changes.isEmpty())
            return saved;
        const QString path = QFileInfo(saved).dir().filePath(host.options().address.toString() + '-' + name);
        return write_file(path, values(), changes) ? path : QString();
    }

    void compare(const QString &path)
    {
        // Forgets the boxes seen so far, so that a count of 1 afterwards means this compare's own
        // box. The answer is given before the click that opens the dialog; an empty path cancels
        // it.
        watcher.clear();
        watcher.answer_file_dialog(path);
        button("compare_mem_button")->click();
    }

    kt::DialogWatcher watcher;
    // Empty until start() has chosen the path; variant() puts its files in the same folder.
    QString saved;
};
} // namespace

class TestMemCompare : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each of its data rows, and skips the test if
    // it fails.
    void init();
    void button_below_load();
    void enabled_with_load_data();
    void enabled_with_load();
    void dialog();
    void marks_differing_rows_data();
    void marks_differing_rows();
    void marks_until_the_table_changes_data();
    void marks_until_the_table_changes();

private:
    // Shared by the tests of this object and removed with it, so files written here need names
    // that do not clash.
    QTemporaryDir dir;
};

void TestMemCompare::init()
{
    QVERIFY(dir.isValid());
}

void TestMemCompare::button_below_load()
{
    Kestrane window;
    auto *compare = kt::find<QPushButton>(&window, "compare_mem_button");
    auto *load = kt::find<QPushButton>(&window, "load_mem_button");
    QVERIFY(compare);
    QCOMPARE(compare->text(), QStringLiteral("Compare with File"));

    auto *group = qobject_cast<QGroupBox *>(compare->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Display Mem"));
    auto *column = kt::find<QLayout>(&window, "verticalLayout_3");
    QVERIFY(column);
    // With the load button at index 3 of the layout, the compare button has to be at 4, with
    // nothing between them.
    QCOMPARE(column->indexOf(compare), column->indexOf(load) + 1);
    // Alignment belongs to the layout's item, not to the button. The flag is wrapped because
    // QCOMPARE wants the same type on both sides.
    QCOMPARE(column->itemAt(column->indexOf(compare))->alignment(), Qt::Alignment(Qt::AlignRight));
    QCOMPARE(compare->sizePolicy(), load->sizePolicy());
    QCOMPARE(compare->minimumSize(), load->minimumSize());
    QCOMPARE(compare->maximumSize(), load->maximumSize());
    // The Tab key goes from the compare button straight to the clear button, matching their order
    // on the page.
    QCOMPARE(compare->nextInFocusChain(), kt::find<QWidget>(&window, "clear_table_button"));

    // Positions and widths mean something only after the layout has run, so the checks above use
    // properties and those below use geometry.
    show_memory_page(window);
    QVERIFY(compare->isVisible());
    QCOMPARE(compare->width(), load->width());
    QCOMPARE(compare->x(), load->x());
    QVERIFY(compare->y() >= load->geometry().bottom());
    QVERIFY(compare->geometry().bottom() < kt::find<QWidget>(&window, "clear_table_button")->y());
}

// How far a bench is taken before its buttons are checked. The values pass through an int column,
// as the enum is not registered as a metatype.
enum Stage { BeforeConnect, Connected, Dropped, LoadDisabled, LoadEnabledAgain };

void TestMemCompare::enabled_with_load_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("enabled");

    // Each row has an address of its own, so the benches do not share one. Only a disabled load
    // button should disable compare; the state of the connection makes no difference.
    QTest::newRow("before the first connection") << "127.0.40.90" << int(BeforeConnect) << true;
    QTest::newRow("connected") << "127.0.40.91" << int(Connected) << true;
    QTest::newRow("link dropped") << "127.0.40.92" << int(Dropped) << true;
    QTest::newRow("load disabled") << "127.0.40.93" << int(LoadDisabled) << false;
    QTest::newRow("load enabled again") << "127.0.40.94" << int(LoadEnabledAgain) << true;
}

void TestMemCompare::enabled_with_load()
{
    QFETCH(QString, address);
    QFETCH(int, stage);
    QFETCH(bool, enabled);

    MemBench bench(address);
    QPushButton *load = bench.button("load_mem_button");
    if (stage == Connected || stage == Dropped)
        QVERIFY(bench.connect());
    // A link has to exist before it can be dropped. The window learns of the loss through the
    // event loop, so the test polls for it.
    if (stage == Dropped) {
        bench.host.drop_client();
        QTRY_VERIFY_WITH_TIMEOUT(!bench.connected(), PATIENCE_MS);
    }
    // Only the load button is touched here; the compare button has to follow it unaided, both off
    // and on again.
    if (stage == LoadDisabled || stage == LoadEnabledAgain)
        load->setEnabled(false);
    if (stage == LoadEnabledAgain)
        load->setEnabled(true);

    // Confirms the load button's own state first, so that the next check really compares the two
    // buttons.
    QCOMPARE(load->isEnabled(), enabled);
    QCOMPARE(bench.button("compare_mem_button")->isEnabled(), enabled);
}

void TestMemCompare::dialog()
{
    Kestrane window;
    KestraneProbe probe(window);
    // Marks and a cell text put in by hand, to show that a cancelled load and a cancelled compare
    // leave both alone.
    probe.mem_delegate()->differing_rows = {4, 9};
    kt::find<QTableWidget>(&window, "tableWidget")->setItem(3, 1, new QTableWidgetItem(QStringLiteral("kept")));
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(QString()); // both cancelled
    watcher.answer_file_dialog(QString());
    kt::find<QPushButton>(&window, "load_mem_button")->click();
    kt::find<QPushButton>(&window, "compare_mem_button")->click();

    // The load's dialog, whose folder and filters the compare's shares.
    QCOMPARE(watcher.file_dialogs().size(), 2);
    // Dialogs are listed in the order of the clicks, so the load's comes first.
    const kt::SeenFileDialog load = watcher.file_dialogs().at(0);
    const kt::SeenFileDialog compare = watcher.file_dialogs().at(1);
    QCOMPARE(compare.title, QStringLiteral("Choose a parameter file to compare"));
    QVERIFY(!compare.save);
    QCOMPARE(compare.directory, load.directory);
    QCOMPARE(compare.name_filters, load.name_filters);
    QCOMPARE(compare.name_filters.size(), 2);
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(probe.mem_delegate()->differing_rows, (QSet<int>{4, 9}));
    QCOMPARE(kt::find<QTableWidget>(&window, "tableWidget")->item(3, 1)->text(), QStringLiteral("kept"));
}

void TestMemCompare::marks_differing_rows_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<Rows>("file_changes");
    QTest::addColumn<Rows>("table_changes");
    // The rows that should be marked, and below them the lines the box should list, in ascending
    // row order.
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QStringList>("lines"); // none: the box says that they match

    const QString q = QStringLiteral("\"%1\"");
    QTest::newRow("two values changed") << "127.0.40.95" << Rows{{13, "0.9"}, {30, "99.5"}} << Rows{}
                                        << QList<int>{13, 30}
                                        << QStringList{"Row 13, Kp: table " + q.arg(CELL_13) + ", file \"0.9\"",
                                               "Row 30, Slew rate [A/sec]: table " + q.arg(CELL_30)
                                                   + ", file \"99.5\""};
    // A null QString leaves the row's line out of the file, which the box tells apart from a line
    // with an empty value.
    QTest::newRow("two rows left out of the file")
        << "127.0.40.96" << Rows{{13, QString()}, {30, QString()}} << Rows{} << QList<int>{13, 30}
        << QStringList{"Row 13, Kp: table " + q.arg(CELL_13) + ", file (not in the file)",
               "Row 30, Slew rate [A/sec]: table " + q.arg(CELL_30) + ", file (not in the file)"};
    // Texts are compared exactly: "0.850 " differs from "0.850" although the number is the same.
    // The empty string is written as "30:" and reported as empty, not as absent.
    QTest::newRow("a trailing space and an empty value count")
        << "127.0.40.97" << Rows{{13, CELL_13 + ' '}, {30, ""}} << Rows{} << QList<int>{13, 30}
        << QStringList{"Row 13, Kp: table " + q.arg(CELL_13) + ", file " + q.arg(CELL_13 + ' '),
               "Row 30, Slew rate [A/sec]: table " + q.arg(CELL_30) + ", file (empty)"};
    // Row 7 loses its item and row 8 keeps one with empty text; both are reported as empty. The
    // file still holds "0.000000" for them, because it is written before the table is edited.
    QTest::newRow("empty cells in the table")
        << "127.0.40.98" << Rows{{9, QString()}} << Rows{{7, QString()}, {8, ""}} << QList<int>{7, 8, 9}
        << QStringList{"Row 7, Vread coeff. 2: table (empty), file \"0.000000\"",
               "Row 8, Vread coeff. 3: table (empty), file \"0.000000\"",
               "Row 9, Vdc coeff. 0: table \"0.000000\", file (not in the file)"};
    // Without changes the saved file itself is compared, and the empty list of lines selects the
    // message that the two match.
    QTest::newRow("the file as saved") << "127.0.40.99" << Rows{} << Rows{} << QList<int>{} << QStringList{};
}

void TestMemCompare::marks_differing_rows()
{
    QFETCH(QString, address);
    QFETCH(Rows, file_changes);
    QFETCH(Rows, table_changes);
    QFETCH(QList<int>, rows);
    QFETCH(QStringList, lines);

    CompareBench bench(address);
    show_memory_page(bench.window);
    QVERIFY(bench.start(dir.path()));
    // Has to come before edit_table(): the file is made from the table's values, and later edits
    // would otherwise end up in it too.
    const QString path = bench.variant(QStringLiteral("variant.EP5"), file_changes);
    QVERIFY(!path.isEmpty());
    QTableWidget *table = bench.table();
    edit_table(table, table_changes);
    // Marks of an earlier compare give way to this one's.
    bench.probe.mem_delegate()->differing_rows = {0, 1};

    // Taken after the test's own edits, so any difference found later comes from the compare.
    const auto items = items_of(table);
    QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
    // Row 13 in view and painted: the compare has to paint it anew.
    table->scrollTo(table->model()->index(13, 1));
    QTRY_COMPARE_WITH_TIMEOUT(kind(on_screen(table, 13, 1)), QStringLiteral("editable"), PATIENCE_MS);
    QStringList while_open;
    // Runs while the box is still open and grabs both cells of row 13, which shows whether the
    // marks were painted by then. It is set before compare(), whose clear() must leave it in
    // place.
    bench.watcher.on_open = [&](QMessageBox *) {
        while_open = QStringList{kind(on_screen(table, 13, 0)), kind(on_screen(table, 13, 1))};
    };
    bench.settle();
    bench.compare(path);

    QTRY_COMPARE_WITH_TIMEOUT(bench.watcher.boxes().size(), 1, PATIENCE_MS);
    const kt::SeenBox box = bench.watcher.boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.icon, QMessageBox::Information);
    const QString file = QDir::toNativeSeparators(path);
    if (lines.isEmpty())
        QCOMPARE(box.text, QStringLiteral("The table matches the parameter file %1.").arg(file));
    else
        QCOMPARE(box.text,
            QStringLiteral("The table differs from the parameter file %1 in these rows:\n\n").arg(file)
                + lines.join('\n'));
    QCOMPARE(marks(bench), QSet<int>(rows.cbegin(), rows.cend()));
    // The marks were on screen before the operator closed the box.
    const QString row_13 = rows.contains(13) ? QStringLiteral("different") : QStringLiteral("editable");
    QCOMPARE(while_open, QStringList({row_13, row_13}));

    // Nothing written to the table, nothing queued, nothing sent.
    QCOMPARE(items_of(table), items);
    // Marking has to repaint the rows without reporting changed data, which would look like an
    // edit of the cells.
    QCOMPARE(changed.count(), 0);
    QVERIFY(bench.probe.queue().isEmpty());
    // Anything sent would leave through the event loop, so it gets time to run before the wire is
    // checked.
    QTest::qWait(200);
    QVERIFY(bench.host.wire().isEmpty());

    // Both columns of a differing row show its colour, over the editable one
    // of the open rows 13, 14 and 30; the other rows keep theirs.
    for (int row : {0, 1, 7, 8, 9, 12, 13, 14, 30}) {
        // The colour a row has without a mark. With rows 13 and 30 differing, 13 shows
        // "different", 14 "editable" and 12 "plain"; 0 and 1 have to be plain again although they
        // were marked before the compare.
        const QString own = row == 13 || row == 14 || row == 30 ? QStringLiteral("editable") : QStringLiteral("plain");
        for (int column = 0; column < 2; ++column) {
            const QString expected = rows.contains(row) ? QStringLiteral("different") : own;
            // The grab sees only cells in view, and the repaint after scrolling comes later, hence
            // the polling.
            table->scrollTo(table->model()->index(row, column));
            QTRY_COMPARE_WITH_TIMEOUT(kind(on_screen(table, row, column)), expected, PATIENCE_MS);
        }
    }
}

// What is done to the window once a compare has marked rows 13 and 30.
enum Action {
    ClearButton,
    ReadRun,
    Load,
    FailedLoad,
    CancelledLoad,
    FailedCompare,
    CancelledCompare,
    NewCompare,
    Save
};

void TestMemCompare::marks_until_the_table_changes_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("action");
    QTest::addColumn<QList<int>>("rows");

    // Marks survive whatever leaves the table as it was: a failed or cancelled dialog, or a save.
    // Clearing, reading or loading removes them, and another successful compare replaces them with
    // its own.
    const QList<int> kept{13, 30};
    QTest::newRow("Clear") << "127.0.40.100" << int(ClearButton) << QList<int>{};
    QTest::newRow("read run") << "127.0.40.101" << int(ReadRun) << QList<int>{};
    QTest::newRow("load") << "127.0.40.102" << int(Load) << QList<int>{};
    QTest::newRow("load that fails") << "127.0.40.103" << int(FailedLoad) << kept;
    QTest::newRow("load cancelled") << "127.0.40.104" << int(CancelledLoad) << kept;
    QTest::newRow("compare that fails") << "127.0.40.105" << int(FailedCompare) << kept;
    QTest::newRow("compare cancelled") << "127.0.40.106" << int(CancelledCompare) << kept;
    QTest::newRow("compare with another file") << "127.0.40.107" << int(NewCompare) << QList<int>{5};
    QTest::newRow("save") << "127.0.40.108" << int(Save) << kept;
}

void TestMemCompare::marks_until_the_table_changes()
{
    QFETCH(QString, address);
    QFETCH(int, action);
    QFETCH(QList<int>, rows);

    CompareBench bench(address);
    show_memory_page(bench.window);
    QVERIFY(bench.start(dir.path()));
    const QString differing = bench.variant(QStringLiteral("differing.EP5"), {{13, "1"}, {30, "2"}});
    bench.compare(differing);
    QTRY_COMPARE_WITH_TIMEOUT(bench.watcher.boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(marks(bench), (QSet<int>{13, 30}));
    const QStringList before = bench.values();

    // A local socket is there to be chosen but cannot be opened as a file.
    QLocalServer server;
    const QString unreadable = dir.filePath(QStringLiteral("socket.EP5"));
    QVERIFY(server.listen(unreadable));

    // Drops the first compare's box, so the count below covers the action alone.
    bench.watcher.clear();
    switch (Action(action)) {
    case ClearButton:
        bench.button("clear_table_button")->click();
        break;
    case ReadRun:
        bench.read_all();
        QCOMPARE(bench.values(), bench.host.state().cells);
        break;
    case Load:
    case FailedLoad:
    case CancelledLoad:
        // One answer for each of the three cases: a readable file, one that cannot be opened, or a
        // null path that cancels.
        bench.watcher.answer_file_dialog(action == Load ? differing : action == FailedLoad ? unreadable : QString());
        bench.button("load_mem_button")->click();
        break;
    case FailedCompare:
        bench.compare(unreadable);
        break;
    case CancelledCompare:
        bench.compare(QString());
        break;
    case NewCompare:
        // The file is made from the table, which still holds its own values in rows 13 and 30, so
        // only row 5 differs, and the marks change from {13, 30} to {5}.
        bench.compare(bench.variant(QStringLiteral("other.EP5"), {{5, "7"}}));
        break;
    case Save:
        bench.watcher.answer_file_dialog(dir.filePath(QStringLiteral("again.EP5")));
        bench.button("save_mem_button")->click();
        break;
    }

    if (action == FailedLoad || action == FailedCompare) {
        QTRY_COMPARE_WITH_TIMEOUT(bench.watcher.boxes().size(), 1, PATIENCE_MS);
        const kt::SeenBox box = bench.watcher.boxes().at(0);
        QCOMPARE(box.title, QStringLiteral("Kestrane"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        // The reason that follows the first line comes from the system and may vary, so the test
        // asks only that there is one.
        const QString start
            = QStringLiteral("Could not read the parameter file %1:\n").arg(QDir::toNativeSeparators(unreadable));
        QVERIFY2(box.text.startsWith(start) && box.text.size() > start.size(), qPrintable(box.text));
    }
    // The loaded file holds "13:1", so the table has to show "1" there. The read run brings back
    // the same cells as before, so it is held to the old values like the actions that change
    // nothing; a cleared table is left out.
    if (action == Load)
        QCOMPARE(bench.values().at(13), QStringLiteral("1"));
    else if (action != ClearButton)
        QCOMPARE(bench.values(), before);

    QCOMPARE(marks(bench), QSet<int>(rows.cbegin(), rows.cend()));
    // Row 5 is plain and row 13 editable when unmarked. After the new compare, 5 shows "different"
    // and 13 is back to "editable", so the old marks are gone from the screen as well as from the
    // set.
    for (int row : {5, 13}) {
        for (int column = 0; column < 2; ++column) {
            const QString expected = rows.contains(row) ? QStringLiteral("different")
                : row == 13                             ? QStringLiteral("editable")
                                                        : QStringLiteral("plain");
            bench.table()->scrollTo(bench.table()->model()->index(row, column));
            QTRY_COMPARE_WITH_TIMEOUT(kind(on_screen(bench.table(), row, column)), expected, PATIENCE_MS);
        }
    }
}

// The .moc file included after this is needed because the class with Q_OBJECT is defined in a
// source file, not in a header.
KESTRANE_TEST_MAIN(TestMemCompare)
#include "tst_mem_compare.moc"
