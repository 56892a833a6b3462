/*
 * Checks which cells of the memory table can be edited and how they are marked as a connection
 * goes through its stages, then typing into a cell without an item and clearing the value column.
 * The tests build a MemBench on an address of their own, bring it to a stage, and then ask the
 * table's delegate directly or drive the widget with mouse and keys. Small helpers show the page,
 * find the open editor and sample a drawn pixel. The page has to be shown before the mouse is
 * used, and waits let the event loop close editors between steps.
 */
#include <QtTest>

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTabWidget>

#include "mem_bench.h"
#include "memory/mem_table_delegate.h"

namespace {
constexpr int PATIENCE_MS = 10000;
// Rows whose value can be edited over a link without an accepted password; access_data() expects
// them for both Locked and Relocked.
const QList<int> OPEN = {13, 14, 15, 27, 29, 30};

QList<int> all_rows()
{
    QList<int> rows;
    for (int row = 0; row < MemBench::ROWS; ++row)
        rows.append(row);
    return rows;
}

// Reaches the delegate's style step, which the view calls before it draws a cell.
struct StyleStep : MemTableDelegate
{
    // Qt declares initStyleOption() protected. Naming it through StyleStep passes the access
    // check, and the resulting member pointer can be applied to a MemTableDelegate that is not a
    // StyleStep.
    static QStyleOptionViewItem option_for(const QAbstractItemDelegate *delegate, const QModelIndex &index)
    {
        QStyleOptionViewItem option;
        const auto *mem = dynamic_cast<const MemTableDelegate *>(delegate);
        // A delegate of another type leaves the option at its defaults, so access() verifies the
        // type before it relies on the result.
        if (mem)
            (mem->*(&StyleStep::initStyleOption))(&option, index);
        return option;
    }
};

// Relocked and DroppedWhileUnlocked both start from Unlocked. The values travel through the data
// table as int and are cast back in access().
enum Stage { BeforeConnect, Locked, Unlocked, Relocked, DroppedWhileUnlocked };

void show_memory_page(Kestrane &window)
{
    window.resize(900, 1400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Widgets on a tab that is not current are not visible, and open_editor() goes by visibility.
    kt::find<QTabWidget>(&window, "tabWidget")->setCurrentWidget(kt::find<QWidget>(&window, "PS_Mem"));
}

// The line edit that an edit of a cell opened, if one is open.
QLineEdit *open_editor(QTableWidget *table)
{
    // A closed editor can stay a child of the viewport until the event loop deletes it, so being
    // found is not enough.
    for (QLineEdit *edit : table->viewport()->findChildren<QLineEdit *>()) {
        if (edit->isVisible())
            return edit;
    }
    return nullptr;
}

// A click makes the cell current, as an operator's first click would; the
// double click that follows asks for the editor.
void double_click(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    // visualRect() depends on the scroll position, so scrolling comes first; the mouse events take
    // viewport coordinates.
    table->scrollTo(index);
    const QPoint centre = table->visualRect(index).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
}

QColor drawn_colour(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    table->scrollTo(index);
    const QRect cell = table->visualRect(index);
    const QImage image = table->viewport()->grab().toImage();
    // Samples at mid height near the right edge, away from where short left-aligned text is drawn:
    // a cell whose right edge is 199 and centre height 40 is read at (195, 40).
    return image.pixelColor(cell.right() - 4, cell.center().y());
}
} // namespace

// QtTest runs access() once for each row that access_data() adds.
class TestMemTable : public QObject
{
    Q_OBJECT

private slots:
    void access_data();
    void access();
    void empty_open_cell_takes_typed_text();
    void clear_empties_values_only();

private:
    // Brings the bench to the given stage through the form and the supply.
    static void reach(MemBench &bench, Stage stage);
};

// A failed QVERIFY here returns from reach() but not from the test, so the caller has to look at
// currentTestFailed().
void TestMemTable::reach(MemBench &bench, Stage stage)
{
    if (stage == BeforeConnect)
        return;
    QVERIFY(bench.connect());
    bench.settle();
    if (stage == Locked)
        return;
    bench.unlock();
    // The two later stages pass through this check too, so they start from an accepted password.
    QVERIFY(KestraneProbe(bench.window).password_accepted());
    if (stage == Relocked) {
        bench.button("set_pass_button")->click(); // the supply refuses the relock word
        bench.run_queue();
        QVERIFY(!KestraneProbe(bench.window).password_accepted());
    }
    if (stage == DroppedWhileUnlocked) {
        bench.host.drop_client();
        // The client learns of the closed connection through its event loop, which the polling
        // wait keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(!bench.connected(), PATIENCE_MS);
    }
}

void TestMemTable::access_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("stage");
    // Lists rows, not cells: the name column never gets an editor, whatever the stage.
    QTest::addColumn<QList<int>>("editable");

    QTest::newRow("before the first connection") << "127.0.40.10" << int(BeforeConnect) << QList<int>{};
    QTest::newRow("connected without password") << "127.0.40.11" << int(Locked) << OPEN;
    QTest::newRow("password accepted") << "127.0.40.12" << int(Unlocked) << all_rows();
    QTest::newRow("password reset") << "127.0.40.13" << int(Relocked) << OPEN;
    // The password had been accepted here, yet without a link no row may stay editable.
    QTest::newRow("link dropped while unlocked") << "127.0.40.14" << int(DroppedWhileUnlocked) << QList<int>{};
}

void TestMemTable::access()
{
    QFETCH(QString, address);
    QFETCH(int, stage);
    QFETCH(QList<int>, editable);

    MemBench bench(address);
    reach(bench, Stage(stage));
    if (QTest::currentTestFailed())
        return;
    QTableWidget *table = bench.table();
    for (int row = 0; row < MemBench::ROWS; ++row) {
        if (row != 14) // one open cell stays without an item
            table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("v%1").arg(row)));
    }
    QAbstractItemDelegate *delegate = table->itemDelegate();
    QVERIFY(dynamic_cast<MemTableDelegate *>(delegate));

    const QPalette table_palette = table->palette();
    for (int row = 0; row < MemBench::ROWS; ++row) {
        for (int column = 0; column < 2; ++column) {
            const QModelIndex index = table->model()->index(row, column);
            const QString where = QStringLiteral("row %1, column %2").arg(row).arg(column);

            // A null editor is how the delegate refuses. When Locked, row 13 gives one in column 1
            // but none in column 0, and row 0 gives none at all.
            QWidget *editor = delegate->createEditor(table->viewport(), QStyleOptionViewItem(), index);
            QVERIFY2((editor != nullptr) == (column == 1 && editable.contains(row)), qPrintable(where));
            delete editor;

            const QStyleOptionViewItem option = StyleStep::option_for(delegate, index);
            // The marking goes by row alone, so the name cell of an editable row is coloured
            // although it cannot be edited.
            if (editable.contains(row)) {
                QVERIFY2(option.backgroundBrush.style() == Qt::SolidPattern, qPrintable(where));
                QVERIFY2(option.backgroundBrush.color() == COLOR_EDITABLE, qPrintable(where));
                // The text has to stay black when the cell is selected or the window is inactive,
                // hence both roles in all three groups.
                for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                    QVERIFY2(option.palette.color(group, QPalette::Text) == QColor(Qt::black), qPrintable(where));
                    QVERIFY2(
                        option.palette.color(group, QPalette::HighlightedText) == QColor(Qt::black), qPrintable(where));
                }
            } else {
                QVERIFY2(option.backgroundBrush.style() == Qt::NoBrush, qPrintable(where));
                QVERIFY2(option.palette.color(QPalette::Active, QPalette::HighlightedText)
                        == table_palette.color(QPalette::Active, QPalette::HighlightedText),
                    qPrintable(where));
            }
        }
    }
    // The checks above compare with the constant and would follow a changed value; this pins the
    // colour itself.
    QCOMPARE(COLOR_EDITABLE, QColor(198, 239, 206));

    // What the operator sees: the marking on screen, and what a double click opens.
    show_memory_page(bench.window);
    for (int row : {0, 13, 30}) {
        for (int column = 0; column < 2; ++column) {
            const QColor colour = drawn_colour(table, row, column);
            QCOMPARE(colour == COLOR_EDITABLE, editable.contains(row));
        }
    }
    struct Cell
    {
        int row;
        int column;
    };
    // Covers an open row, a row that needs the password, the open cell without an item, and the
    // name cells of two open rows.
    for (const Cell cell : {Cell{13, 1}, Cell{0, 1}, Cell{14, 1}, Cell{13, 0}, Cell{27, 0}}) {
        double_click(table, cell.row, cell.column);
        const bool opened = open_editor(table) != nullptr;
        QVERIFY2(opened == (cell.column == 1 && editable.contains(cell.row)),
            qPrintable(QStringLiteral("double click on row %1, column %2").arg(cell.row).arg(cell.column)));
        if (QLineEdit *edit = open_editor(table))
            QTest::keyClick(edit, Qt::Key_Escape);
        // Without this wait the next round could find the old editor and take it for its own.
        QTRY_VERIFY_WITH_TIMEOUT(!open_editor(table), PATIENCE_MS);
    }
}

void TestMemTable::empty_open_cell_takes_typed_text()
{
    MemBench bench(QStringLiteral("127.0.40.20"));
    QVERIFY(bench.connect());
    show_memory_page(bench.window);
    QTableWidget *table = bench.table();
    QVERIFY(!bench.has_item(13));

    double_click(table, 13, 1);
    QLineEdit *edit = open_editor(table);
    QVERIFY(edit);
    // Neither a number nor trimmed: the cell must keep the operator's text exactly.
    QTest::keyClicks(edit, QStringLiteral("  1e3x  "));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!open_editor(table), PATIENCE_MS);
    QVERIFY(bench.has_item(13));
    QCOMPARE(table->item(13, 1)->text(), QStringLiteral("  1e3x  "));
}

void TestMemTable::clear_empties_values_only()
{
    MemBench bench(QStringLiteral("127.0.40.21"));
    QVERIFY(bench.connect());
    bench.unlock();
    QVERIFY(KestraneProbe(bench.window).password_accepted());
    show_memory_page(bench.window);
    QTableWidget *table = bench.table();
    // Taken before the click, so the name column can be compared with its earlier state.
    QStringList names;
    for (int row = 0; row < MemBench::ROWS; ++row) {
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("value %1").arg(row)));
        names.append(table->item(row, 0)->text());
    }

    // An edit under way and a selection: both go with the values.
    double_click(table, 2, 1);
    QLineEdit *edit = open_editor(table);
    QVERIFY(edit);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    table->selectionModel()->select(table->model()->index(5, 1), QItemSelectionModel::Select);
    QVERIFY(table->selectionModel()->hasSelection());

    // Planted so that the test can tell whether Clear touches the queue; both commands must
    // remain, in this order.
    bench.probe.set_queue({CMD_READ_SLEW, CMD_WRITE_MEM});
    // Forgets the lines from connecting and unlocking, so the last check concerns Clear alone.
    bench.host.clear_wire();
    bench.button("clear_table_button")->click();

    for (int row = 0; row < MemBench::ROWS; ++row) {
        QVERIFY2(!bench.has_item(row), qPrintable(QStringLiteral("row %1").arg(row)));
        QCOMPARE(table->item(row, 0)->text(), names.at(row));
    }
    // A commit arriving while the editor closes would create the item again, so row 2 is checked
    // once more after the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!open_editor(table), PATIENCE_MS);
    QVERIFY(!bench.has_item(2)); // the open editor's text was not committed
    QVERIFY(!table->selectionModel()->hasSelection());
    QVERIFY(!table->currentIndex().isValid());
    QCOMPARE(bench.probe.queue(), (QList<int>{CMD_READ_SLEW, CMD_WRITE_MEM}));
    QVERIFY(bench.probe.delegate_link_up());
    QVERIFY(bench.probe.delegate_full_access());
    QCOMPARE(drawn_colour(table, 0, 0), COLOR_EDITABLE);
    // Gives a line sent late the time to arrive before the wire is declared silent.
    QTest::qWait(200);
    QVERIFY(bench.host.lines().isEmpty());
}

KESTRANE_TEST_MAIN(TestMemTable)
#include "tst_mem_table.moc"
