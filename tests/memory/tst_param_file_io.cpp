#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTabWidget>
#include <QTemporaryDir>

#include "mem_bench.h"
#include "memory/mem_table_delegate.h"

using Rows = QMap<int, QString>;
Q_DECLARE_METATYPE(Rows)

namespace {
constexpr int PATIENCE_MS = 10000;

QTableWidget *table_of(Kestrane &window)
{
    return kt::find<QTableWidget>(&window, "tableWidget");
}

QPushButton *button_of(Kestrane &window, const char *name)
{
    return kt::find<QPushButton>(&window, name);
}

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
        if (const QTableWidgetItem *item = table_of(window)->item(row, 1))
            rows.insert(row, item->text());
    }
    return rows;
}

QByteArray text_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QByteArray("<cannot read>");
    return file.readAll();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Rows sample_rows()
{
    Rows rows;
    for (int row = 0; row < MemBench::ROWS; ++row)
        rows.insert(row, row % 5 == 0 ? QString() : QStringLiteral("%1.5e-%2 x").arg(row).arg(row % 3));
    rows.insert(29, QStringLiteral("  spaced  out  "));
    return rows;
}
} // namespace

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
    void acceptance_against_the_supply();

private:
    QTemporaryDir dir;
};

void TestParamFileIo::init()
{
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
    QCOMPARE(QDir::cleanPath(seen.directory), QDir::cleanPath(QDir::current().absoluteFilePath(QStringLiteral(".."))));
    QStringList filters;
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
    for (int row = 0; row < MemBench::ROWS; ++row) {
        all.insert(row, QStringLiteral("v%1").arg(row));
        full += QByteArray::number(row) + ":v" + QByteArray::number(row) + "\n";
        cleared += QByteArray::number(row) + ":\n";
    }
    QByteArray partly = cleared;
    partly.replace("13:\n", "13:0.5\n");
    partly.replace("27:\n", "27:MAGNET 7\n");

    QTest::newRow("every cell filled") << all << full;
    QTest::newRow("after Clear") << Rows{} << cleared;
    QTest::newRow("some cells never filled") << Rows{{13, "0.5"}, {27, "MAGNET 7"}} << partly;
    QTest::newRow("an empty item is an empty value") << Rows{{13, ""}} << cleared;
}

void TestParamFileIo::save_writes_one_line_per_row()
{
    QFETCH(Rows, rows);
    QFETCH(QByteArray, text);

    Kestrane window;
    fill(window, rows);
    const QString path = dir.filePath(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')) + ".EP5");
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    button_of(window, "save_mem_button")->click();
    QCOMPARE(watcher.file_dialogs().size(), 1);
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(text_of(path), text);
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
    QVERIFY(table_rows(window).isEmpty());
    probe.set_queue({CMD_READ_SLEW});
    watcher.answer_file_dialog(path);
    button_of(window, "load_mem_button")->click();

    QCOMPARE(watcher.file_dialogs().size(), 2);
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(table_rows(window), sample_rows());
    QCOMPARE(probe.queue(), QList<int>{CMD_READ_SLEW});
}

void TestParamFileIo::save_replaces_an_older_longer_file()
{
    const QString path = dir.filePath(QStringLiteral("older.EP5"));
    QByteArray older;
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

    QTest::newRow("LF line ends") << "127.0.40.82" << QByteArray("0:a\n13:0.5\n14:\n30:9\n")
                                  << Rows{{0, "a"}, {13, "0.5"}, {14, ""}, {30, "9"}};
    QTest::newRow("CR LF line ends") << "127.0.40.83" << QByteArray("0:a\r\n13:0.5\r\n14:\r\n30:9\r\n")
                                     << Rows{{0, "a"}, {13, "0.5"}, {14, ""}, {30, "9"}};
    QTest::newRow("other order, later line wins")
        << "127.0.40.84" << QByteArray("30:9\n2:first\n1:b\n2:second\n") << Rows{{1, "b"}, {2, "second"}, {30, "9"}};
    QTest::newRow("rows outside the table, cut value, rubbish")
        << "127.0.40.85" << QByteArray("40:7\n-1:7\n26:12:30\n\nabc:1\n5:ok\n") << Rows{{5, "ok"}, {26, "12"}};
    QTest::newRow("nothing usable empties the table")
        << "127.0.40.86" << QByteArray("\n\nnot a parameter file\n") << Rows{};
}

void TestParamFileIo::load()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);

    MemBench bench(address);
    QVERIFY(bench.connect());
    bench.settle();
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
    QVERIFY(bench.probe.delegate_link_up());
    QVERIFY(!bench.probe.delegate_full_access());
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
    QCOMPARE(QDir(fresh.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList{QStringLiteral("not-a-folder")});
    QCOMPARE(table_rows(window), sample_rows());
}

void TestParamFileIo::load_failure_leaves_the_table()
{
    // A local socket is there to be chosen but cannot be opened as a file.
    QLocalServer server;
    const QString path = dir.filePath(QStringLiteral("socket.EP5"));
    QVERIFY(server.listen(path));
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
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    kt::find<QTabWidget>(&bench.window, "tabWidget")->setCurrentWidget(kt::find<QWidget>(&bench.window, "PS_Mem"));
    QTableWidget *table = bench.table();
    const QModelIndex index = table->model()->index(4, 1);
    table->scrollTo(index);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QLineEdit *edit = nullptr;
    for (QLineEdit *child : table->viewport()->findChildren<QLineEdit *>()) {
        if (child->isVisible())
            edit = child;
    }
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("18.5"));
    QTest::keyClick(edit, Qt::Key_Return); // the delegate commits from the event loop
    QTRY_COMPARE_WITH_TIMEOUT(table->item(4, 1)->text(), QStringLiteral("18.5"), PATIENCE_MS);

    bench.settle();
    bench.button("write_mem_button")->click();
    bench.run_queue();
    QVERIFY(bench.lines_with("MWG:").contains("MWG:4:18.5"));
    QCOMPARE(bench.host.state().cells.at(4), QStringLiteral("18.5"));

    bench.read_all();
    QCOMPARE(table->item(4, 1)->text(), QStringLiteral("18.5"));
    const Rows read_back = table_rows(bench.window);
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

KESTRANE_TEST_MAIN(TestParamFileIo)
#include "tst_param_file_io.moc"
