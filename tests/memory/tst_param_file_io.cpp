/*
 * Saves, loads and compares parameter files through the window's own buttons, and checks what is
 * left on disk, in the value column, in the message boxes and in the command queue. A file holds
 * one "row:value" line per table row, numbered from 0. A test usually fills the table with fill(),
 * gives a DialogWatcher the path the next file dialog will return, clicks, and then compares
 * table_rows() or text_of() with what it expects. The answer has to be set before the click,
 * because the dialog runs inside it. Most tests use a bare window; load() and the acceptance test
 * go through a MemBench connected to a host.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

#include "fifo_feeder.h"
#include "mem_bench.h"
#include "memory/mem_table_delegate.h"

using Rows = QMap<int, QString>;
// The alias matters here: a bare QMap<int, QString> contains a comma, which the preprocessor would
// take as a second macro argument.
Q_DECLARE_METATYPE(Rows)

namespace {
// Upper limit for the polling waits. A wait ends as soon as its condition holds, so only a failing
// test spends the whole time.
constexpr int PATIENCE_MS = 10000;

QTableWidget *table_of(Kestrane &window)
{
    return kt::find<QTableWidget>(&window, "tableWidget");
}

QPushButton *button_of(Kestrane &window, const char *name)
{
    return kt::find<QPushButton>(&window, name);
}

// Only the rows in the map are touched; the other cells keep their item or stay without one. The
// table takes ownership of each new item and deletes the one it replaces.
void fill(Kestrane &window, const Rows &rows)
{
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        table_of(window)->setItem(it.key(), 1, new QTableWidgetItem(it.value()));
}

// The value column as row -> text, rows without an item left out.
Rows table_rows(Kestrane &window)
{
    Rows rows;
    for (int row = 0; row < MemBench::ROWS; ++row) {
        // A cell without an item and a cell with an empty item are different results: the first
        // gives no entry, the second gives an entry with an empty string. Comparisons rely on this
        // to tell a cleared row from a loaded "14:" line.
        if (const QTableWidgetItem *item = table_of(window)->item(row, 1))
            rows.insert(row, item->text());
    }
    return rows;
}

// Text mode turns CR LF into LF, so comparisons don't depend on the line ends on disk. An
// unreadable file yields a marker instead of empty bytes, so it cannot pass for an empty file.
QByteArray text_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {"<cannot read>"};
    return file.readAll();
}

// Opening with WriteOnly truncates, so a path can be reused from one data row to the next. A short
// write counts as failure.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Rows sample_rows()
{
    Rows rows;
    // Rows divisible by 5 get an empty text, the others a number-like one: row 7 becomes "7.5e-1
    // x". Every row gets an item, which round_trip() depends on.
    for (int row = 0; row < MemBench::ROWS; ++row)
        rows.insert(row, row % 5 == 0 ? QString() : QStringLiteral("%1.5e-%2 x").arg(row).arg(row % 3));
    // Replaces the generated text of row 29, to show that leading, trailing and doubled spaces
    // survive.
    rows.insert(29, QStringLiteral("  spaced  out  "));
    return rows;
}
} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", or just once
// where there is none. A new pair must keep that naming.
class TestParamFileIo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void dialogs_data();
    void dialogs();
    void save_writes_one_line_per_row_data();
    void save_writes_one_line_per_row();
    void round_trip();
    void save_replaces_an_older_longer_file();
    void load_data();
    void load();
    void save_failure_is_reported();
    void load_failure_leaves_the_table();
    void refused_files_data();
    void refused_files();
    void acceptance_against_the_supply();

private:
    // One folder shared by all tests of the object and removed with it. Files stay between tests,
    // so each test uses its own file names; tests that inspect a folder or need a fresh one create
    // their own.
    QTemporaryDir dir;
};

void TestParamFileIo::init()
{
    // Runs before every test function and data row; a failure here keeps that test from running.
    QVERIFY(dir.isValid());
}

void TestParamFileIo::dialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("save");

    QTest::newRow("save") << "save_mem_button"
                          << "Save File" << true;
    QTest::newRow("load") << "load_mem_button"
                          << "Choose a parameter file to load" << false;
}

void TestParamFileIo::dialogs()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(bool, save);

    Kestrane window;
    // A single known cell, so that the last check can show that a cancelled dialog changes
    // nothing.
    fill(window, {{3, QStringLiteral("kept")}});
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(QString()); // cancelled
    QPushButton *pressed = button_of(window, qPrintable(button));
    QVERIFY(pressed->isEnabled()); // without any link
    pressed->click();

    QCOMPARE(watcher.file_dialogs().size(), 1);
    const kt::SeenFileDialog seen = watcher.file_dialogs().at(0);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.save, save);
    // The dialog should start in the parent of the working directory. absoluteFilePath() leaves
    // the ".." in place, so both sides are cleaned: "/a/b/.." becomes "/a".
    QCOMPARE(QDir::cleanPath(seen.directory), QDir::cleanPath(QDir::current().absoluteFilePath(QStringLiteral(".."))));
    QStringList filters;
    // Spaces around a filter's text are not part of the check.
    for (const QString &filter : seen.name_filters)
        filters.append(filter.trimmed());
    QCOMPARE(filters, QStringList({QStringLiteral("R58 EEPROM (*.EP5)"), QStringLiteral("All (*.*)")}));
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(table_rows(window), (Rows{{3, QStringLiteral("kept")}}));
}

void TestParamFileIo::save_writes_one_line_per_row_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QByteArray>("text");

    QByteArray full;
    QByteArray cleared;
    Rows all;
    // Builds the expected file beside the input: row 13 gives "13:v13" when filled and "13:" when
    // cleared.
    for (int row = 0; row < MemBench::ROWS; ++row) {
        all.insert(row, QStringLiteral("v%1").arg(row));
        full += QByteArray::number(row) + ":v" + QByteArray::number(row) + "\n";
        cleared += QByteArray::number(row) + ":\n";
    }
    QByteArray partly = cleared;
    // replace() changes every match, which works because "13:" and "27:" each end just one line's
    // row number. A one-digit row would not do: "3:" also matches in rows 13 and 23.
    partly.replace("13:\n", "13:0.5\n");
    partly.replace("27:\n", "27:MAGNET 7\n");

    QTest::newRow("every cell filled") << all << full;
    QTest::newRow("after Clear") << Rows{} << cleared;
    QTest::newRow("some cells never filled") << Rows{{13, "0.5"}, {27, "MAGNET 7"}} << partly;
    // An empty item and a missing one are saved alike, as "13:", so the file cannot tell them
    // apart.
    QTest::newRow("an empty item is an empty value") << Rows{{13, ""}} << cleared;
}

void TestParamFileIo::save_writes_one_line_per_row()
{
    QFETCH(Rows, rows);
    QFETCH(QByteArray, text);

    Kestrane window;
    fill(window, rows);
    // Each data row saves to its own file, such as "after-Clear.EP5", so no row finds an existing
    // file and brings up the question about replacing it.
    const QString path = dir.filePath(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')) + ".EP5");
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "save_mem_button")->click();
    QCOMPARE(watcher.file_dialogs().size(), 1);
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(text_of(path), text);
    // Saving must not create items for the cells it wrote as empty.
    QCOMPARE(table_rows(window), rows);
}

void TestParamFileIo::round_trip()
{
    Kestrane window;
    KestraneProbe probe(window);
    fill(window, sample_rows());
    const QString path = dir.filePath(QStringLiteral("round.EP5"));
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "save_mem_button")->click();

    button_of(window, "clear_table_button")->click();
    // With the column proved empty, the values compared below can only come from the file.
    QVERIFY(table_rows(window).isEmpty());
    // A pending command set just before the load shows that loading neither adds to the queue nor
    // drops from it.
    probe.set_queue({CMD_READ_SLEW});
    watcher.answer_file_dialog(path);
    button_of(window, "load_mem_button")->click();

    QCOMPARE(watcher.file_dialogs().size(), 2);
    QVERIFY(watcher.boxes().isEmpty());
    // Equality holds because the sample has an item in every row. A row without one would come
    // back with an empty item.
    QCOMPARE(table_rows(window), sample_rows());
    QCOMPARE(probe.queue(), QList<int>{CMD_READ_SLEW});
}

void TestParamFileIo::save_replaces_an_older_longer_file()
{
    const QString path = dir.filePath(QStringLiteral("older.EP5"));
    QByteArray older;
    // 200 long lines against the 31 short ones of the new save: if the old content were not cut
    // off, its tail would show up in the comparison.
    for (int row = 0; row < 200; ++row)
        older += QByteArray::number(row) + ":an older and much longer value\n";
    QVERIFY(write_file(path, older));

    Kestrane window;
    fill(window, {{0, QStringLiteral("new")}});
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "save_mem_button")->click();

    // The dialog asks before it replaces the file; the watcher says yes.
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.box_open(), PATIENCE_MS);
    QByteArray expected = "0:new\n";
    for (int row = 1; row < MemBench::ROWS; ++row)
        expected += QByteArray::number(row) + ":\n";
    QCOMPARE(text_of(path), expected);
}

void TestParamFileIo::load_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    // Rows missing from the file must end up without an item, though load() fills the whole table
    // first. "14:" gives an empty item instead.
    QTest::newRow("LF line ends") << "127.0.40.82" << QByteArray("0:a\n13:0.5\n14:\n30:9\n")
                                  << Rows{{0, "a"}, {13, "0.5"}, {14, ""}, {30, "9"}};
    // The carriage return must not end up in the value.
    QTest::newRow("CR LF line ends") << "127.0.40.83" << QByteArray("0:a\r\n13:0.5\r\n14:\r\n30:9\r\n")
                                     << Rows{{0, "a"}, {13, "0.5"}, {14, ""}, {30, "9"}};
    QTest::newRow("other order, later line wins")
        << "127.0.40.84" << QByteArray("30:9\n2:first\n1:b\n2:second\n") << Rows{{1, "b"}, {2, "second"}, {30, "9"}};
    // Rows 40 and -1, the blank line and "abc" are skipped without a message, since valid lines
    // remain. "26:12:30" keeps only the part up to the second colon, "12".
    QTest::newRow("rows outside the table, cut value, rubbish")
        << "127.0.40.85" << QByteArray("40:7\n-1:7\n26:12:30\n\nabc:1\n5:ok\n") << Rows{{5, "ok"}, {26, "12"}};
    QByteArray at_the_bound = "13:0.5\n";
    // The 7 bytes of the first line plus 1048569 newlines make exactly 1048576, the largest size
    // accepted. refused_files() covers one byte more.
    at_the_bound += QByteArray(1048576 - at_the_bound.size(), '\n');
    QTest::newRow("exactly 1 048 576 bytes") << "127.0.40.86" << at_the_bound << Rows{{13, "0.5"}};
    // One valid line, "7:x", is enough for the file to be accepted; the "7" before it has no colon
    // and doesn't count.
    QTest::newRow("one row line among rubbish")
        << "127.0.152.20" << QByteArray("\xff\xfe\n7\n7:x\nnot a parameter file\n") << Rows{{7, "x"}};
}

void TestParamFileIo::load()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);

    MemBench bench(address);
    QVERIFY(bench.connect());
    bench.settle();
    // Every row starts filled, so values left over from before the load would show in the
    // comparison.
    fill(bench.window, sample_rows());
    bench.probe.set_queue({CMD_READ_SLEW, CMD_WRITE_MEM});
    const QString path = dir.filePath(QStringLiteral("load.EP5"));
    QVERIFY(write_file(path, bytes));

    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    bench.button("load_mem_button")->click();

    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(table_rows(bench.window), rows);
    QCOMPARE(bench.probe.queue(), (QList<int>{CMD_READ_SLEW, CMD_WRITE_MEM}));
    // The load leaves the link up and does not grant full access to the cells.
    QVERIFY(bench.probe.delegate_link_up());
    QVERIFY(!bench.probe.delegate_full_access());
    // Keeps the event loop running for a moment, so that a line sent by mistake can reach the host
    // before the check that it heard none.
    QTest::qWait(100);
    QVERIFY(bench.host.lines().isEmpty());
}

void TestParamFileIo::save_failure_is_reported()
{
    // A folder that is a regular file: no one can write beneath it, root neither.
    QTemporaryDir fresh;
    QVERIFY(fresh.isValid());
    const QString blocker = fresh.filePath(QStringLiteral("not-a-folder"));
    QVERIFY(write_file(blocker, "x"));
    const QString path = blocker + QStringLiteral("/params.EP5");

    Kestrane window;
    fill(window, sample_rows());
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "save_mem_button")->click();

    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Kestrane"));
    QCOMPARE(watcher.boxes().at(0).icon, QMessageBox::Warning);
    QVERIFY2(
        watcher.boxes().at(0).text.contains(QDir::toNativeSeparators(path)), qPrintable(watcher.boxes().at(0).text));
    QCOMPARE(text_of(blocker), QByteArray("x"));
    // Hidden and system entries are listed too, so a temporary file left by the failed save would
    // be noticed.
    QCOMPARE(QDir(fresh.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList{QStringLiteral("not-a-folder")});
    QCOMPARE(table_rows(window), sample_rows());
}

void TestParamFileIo::load_failure_leaves_the_table()
{
    // A local socket is there to be chosen but cannot be opened as a file.
    QLocalServer server;
    const QString path = dir.filePath(QStringLiteral("socket.EP5"));
    // The server must stay alive until the load has been tried, because closing it removes the
    // socket file. listen() also fails if the path exceeds the short limit for Unix socket names.
    QVERIFY(server.listen(path));
    // Makes sure the load meets a file that exists but cannot be opened, not a missing one.
    QVERIFY(QFileInfo::exists(path));

    Kestrane window;
    fill(window, sample_rows());
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "load_mem_button")->click();

    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Kestrane"));
    QCOMPARE(watcher.boxes().at(0).icon, QMessageBox::Warning);
    QVERIFY2(
        watcher.boxes().at(0).text.contains(QDir::toNativeSeparators(path)), qPrintable(watcher.boxes().at(0).text));
    QCOMPARE(table_rows(window), sample_rows());
}

void TestParamFileIo::refused_files_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reason");

    const QString too_large = QStringLiteral("It holds %1 bytes; a parameter file holds at most 1048576.");
    const QString not_regular = QStringLiteral("It is not a regular file.");
    const QString no_rows
        = QStringLiteral("It holds no parameter line (a row number from 0 to 30, a colon and the value).");
    // Load and compare must refuse the same files with the same words, so each case is run for
    // both buttons. The suffix keeps the row names distinct.
    for (const char *button : {"load_mem_button", "compare_mem_button"}) {
        const QString b = QString::fromLatin1(button);
        const QString on = b.startsWith(QLatin1String("load")) ? QStringLiteral(", load") : QStringLiteral(", compare");
        QTest::newRow(qPrintable("one byte over the bound" + on)) << "over" << b << too_large.arg(1048577);
        // 3000000000 is beyond a signed 32-bit integer (at most 2147483647), so a size narrowed to
        // one would give a wrong number in the message.
        QTest::newRow(qPrintable("sparse 3 GB" + on)) << "sparse" << b << too_large.arg(3000000000LL);
        QTest::newRow(qPrintable("FIFO" + on)) << "fifo" << b << not_regular;
        // A kind that starts with a slash is used as the path itself.
        QTest::newRow(qPrintable("device" + on)) << "/dev/zero" << b << not_regular;
        QTest::newRow(qPrintable("UTF-16" + on)) << "utf16" << b << no_rows;
        QTest::newRow(qPrintable("binary" + on)) << "binary" << b << no_rows;
        QTest::newRow(qPrintable("empty" + on)) << "empty" << b << no_rows;
        QTest::newRow(qPrintable("no row line" + on)) << "text" << b << no_rows;
        QTest::newRow(qPrintable("row numbers without a colon" + on)) << "no colon" << b << no_rows;
        QTest::newRow(qPrintable("rows outside the table" + on)) << "outside" << b << no_rows;
    }
}

void TestParamFileIo::refused_files()
{
    QFETCH(QString, kind);
    QFETCH(QString, button);
    QFETCH(QString, reason);

    QTemporaryDir fresh;
    QVERIFY(fresh.isValid());
    QString path = fresh.filePath(QStringLiteral("refused.EP5"));
    // Feeds a valid file to a reader that opens it instead of refusing it.
    std::unique_ptr<FifoFeeder> fifo;
    if (kind == QLatin1String("over")) {
        // The first line is valid, so size alone is the ground for refusal.
        QVERIFY(write_file(path, "13:0.5\n" + QByteArray(1048577 - 7, '\n')));
    } else if (kind == QLatin1String("sparse")) {
        QFile file(path);
        // resize() extends the file past its 7 written bytes without writing the rest, which takes
        // hardly any disk space where the file system supports holes.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("13:0.5\n") == 7 && file.resize(3000000000LL));
    } else if (kind == QLatin1String("fifo")) {
        fifo = std::make_unique<FifoFeeder>(path);
        QVERIFY(fifo->made());
    } else if (kind.startsWith(QLatin1Char('/'))) {
        path = kind;
    } else if (kind == QLatin1String("utf16")) {
        // Little-endian UTF-16 with its byte order mark: "1" becomes 0x31 0x00. The zero bytes
        // between the characters keep any line from reading as a row number and a colon.
        QByteArray utf16("\xff\xfe");
        for (const QChar c : QStringLiteral("13:0.5\n14:2\n"))
            utf16 += QByteArray(1, static_cast<char>(c.unicode())) + '\0';
        QVERIFY(write_file(path, utf16));
    } else if (kind == QLatin1String("binary")) {
        QByteArray bytes;
        // A fixed sequence, the same on every run: 7, 158, 53 and so on. As 151 is odd, each run
        // of 256 bytes holds every byte value once, line feeds and colons included.
        for (int i = 0; i < 4096; ++i)
            bytes += static_cast<char>((i * 151 + 7) % 256);
        QVERIFY(write_file(path, bytes));
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(write_file(path, QByteArray()));
    } else if (kind == QLatin1String("text")) {
        QVERIFY(write_file(path, "\n\nnot a parameter file\n"));
    } else if (kind == QLatin1String("no colon")) {
        QVERIFY(write_file(path, "5\n13\n"));
    } else {
        // Well-formed lines whose rows all lie outside 0 to 30; 31 is the first one past the end.
        // Any kind not named above also lands here, so a new one needs its own branch.
        QVERIFY(write_file(path, "31:1\n-1:2\n40:7\n"));
    }

    Kestrane window;
    fill(window, sample_rows());
    KestraneProbe probe(window);
    probe.mem_delegate()->differing_rows.insert(4); // marked by an earlier compare
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, qPrintable(button))->click();

    // Refused with the reason, nothing read into the table or compared.
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes().isEmpty() || (fifo && fifo->opened()), PATIENCE_MS);
    // The wait above also ends when the pipe is opened, so that mistake is reported by name and
    // not as a missing message box.
    if (fifo)
        QVERIFY2(!fifo->opened(), "the FIFO was opened for reading");
    QCOMPARE(watcher.boxes().size(), 1);
    const kt::SeenBox box = watcher.boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The two-argument arg() fills both places in one pass, so a percent sign with a digit in the
    // path is not taken for a placeholder.
    QCOMPARE(box.text,
        QStringLiteral("Could not read the parameter file %1:\n%2").arg(QDir::toNativeSeparators(path), reason));
    QCOMPARE(table_rows(window), sample_rows());
    // A refused compare must keep the marks of the earlier one, neither clearing nor adding any.
    QCOMPARE(probe.mem_delegate()->differing_rows, QSet<int>{4});
}

void TestParamFileIo::acceptance_against_the_supply()
{
    MemBench bench(QStringLiteral("127.0.40.81"));
    QVERIFY(bench.connect());
    bench.read_all();
    QCOMPARE(bench.values(), bench.host.state().cells);

    bench.unlock();
    QCOMPARE(bench.button("set_pass_button")->text(), QStringLiteral("Reset Password"));

    // Edit a protected cell as the operator would.
    bench.window.resize(900, 1400);
    bench.window.show();
    // Mouse events need a window that is on screen and laid out; before that the cell's rectangle
    // may be wrong.
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    kt::find<QTabWidget>(&bench.window, "tabWidget")->setCurrentWidget(kt::find<QWidget>(&bench.window, "PS_Mem"));
    QTableWidget *table = bench.table();
    const QModelIndex index = table->model()->index(4, 1);
    // visualRect() is in viewport coordinates, so the cell has to be scrolled into view for the
    // clicks to hit it.
    table->scrollTo(index);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QLineEdit *edit = nullptr;
    for (QLineEdit *child : table->viewport()->findChildren<QLineEdit *>()) {
        // Hidden line edits are passed over, so the keys go to the editor that the double click
        // opened.
        if (child->isVisible())
            edit = child;
    }
    QVERIFY(edit);
    // Typing replaces the selected text; without the selection it could be added to the old value.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("18.5"));
    QTest::keyClick(edit, Qt::Key_Return); // the delegate commits from the event loop
    QTRY_COMPARE_WITH_TIMEOUT(table->item(4, 1)->text(), QStringLiteral("18.5"), PATIENCE_MS);

    bench.settle();
    bench.button("write_mem_button")->click();
    bench.run_queue();
    QVERIFY(bench.lines_with("MWG:").contains("MWG:4:18.5"));
    QCOMPARE(bench.host.state().cells.at(4), QStringLiteral("18.5"));

    // Reads the cells back from the host, so the next check covers the stored value and not just
    // the text typed above.
    bench.read_all();
    QCOMPARE(table->item(4, 1)->text(), QStringLiteral("18.5"));
    const Rows read_back = table_rows(bench.window);
    // All 31 rows must have an item, or the comparison after the load would cover only part of the
    // column.
    QCOMPARE(read_back.size(), 31);

    const QString path = dir.filePath(QStringLiteral("acceptance.EP5"));
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    bench.button("save_mem_button")->click();
    bench.button("clear_table_button")->click();
    QVERIFY(table_rows(bench.window).isEmpty());
    watcher.answer_file_dialog(path);
    bench.button("load_mem_button")->click();
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(table_rows(bench.window), read_back);
}

// The .moc file has to be included after the class, because a Q_OBJECT class declared in a source
// file has no header for moc to process.
KESTRANE_TEST_MAIN(TestParamFileIo)
#include "tst_param_file_io.moc"
