#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

#include "fifo_feeder.h"
#include "memory/param_file.h"

using Rows = QMap<int, QString>;
using Differences = QList<param_file::Difference>;
// Lets the type be a test data column. The alias is needed because the comma in QMap<int, QString>
// would split the macro's argument.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Differences)

namespace QTest {
// Used by QtTest to print a mismatch, as in {row 1, table "x", file missing}. QtTest frees the
// text with delete[], hence qstrdup().
template <> char *toString(const param_file::Difference &difference)
{
    return qstrdup(qPrintable(QStringLiteral("{row %1, table \"%2\", file %3}")
                                  .arg(difference.row)
                                  .arg(difference.table_value,
                                      difference.in_file ? QLatin1Char('"') + difference.file_value + QLatin1Char('"')
                                                         : QStringLiteral("missing"))));
}
} // namespace QTest

class TestParamFile : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void parse_data();
    void parse();
    void format_then_parse_gives_the_values_back();
    void differences_data();
    void differences();
    void differences_of_a_file_read_back();
    void refused_lines_data();
    void refused_lines();
    void read_file_refuses_what_is_not_a_regular_file_data();
    void read_file_refuses_what_is_not_a_regular_file();
};

// The row number is the position in the list, counted from 0, and the last line ends with a line
// feed too.
void TestParamFile::format_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("one row") << QStringList{QStringLiteral("0.5")} << QStringLiteral("0:0.5\n");
    QTest::newRow("empty values end at the colon")
        << QStringList{QString(), QStringLiteral("x"), QString()} << QStringLiteral("0:\n1:x\n2:\n");
    QTest::newRow("value kept character for character") << QStringList{QStringLiteral(" 1e3 x "),
        QStringLiteral("Ext. Int. Level ")} << QStringLiteral("0: 1e3 x \n1:Ext. Int. Level \n");

    QStringList many;
    QString expected;
    // The factor 7 keeps value and row number apart: row 5 must give "5:v35" and row 30 "30:v210".
    for (int row = 0; row < 31; ++row) {
        many.append(QStringLiteral("v%1").arg(row * 7));
        expected += QStringLiteral("%1:v%2\n").arg(row).arg(row * 7);
    }
    QTest::newRow("31 rows, numbers without leading zeros") << many << expected;
}

void TestParamFile::format()
{
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QCOMPARE(param_file::format(values), text);
}

// The expected maps assume a table of 31 rows, the bound that parse() is given below, so rows 0 to
// 30 count.
void TestParamFile::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("empty file") << QString() << Rows{};
    QTest::newRow("fewer lines") << QStringLiteral("13:0.5\n14:\n") << Rows{{13, "0.5"}, {14, ""}};
    QTest::newRow("other order") << QStringLiteral("30:9\n0:1\n15:3\n") << Rows{{0, "1"}, {15, "3"}, {30, "9"}};
    // Row 5 holds "second" at the end: a repeated row replaces the value and is no error.
    QTest::newRow("later line wins") << QStringLiteral("5:first\n6:x\n5:second\n") << Rows{{5, "second"}, {6, "x"}};
    QTest::newRow("row 40 ignored") << QStringLiteral("40:7\n1:a\n") << Rows{{1, "a"}};
    QTest::newRow("row -1 ignored") << QStringLiteral("-1:7\n") << Rows{};
    QTest::newRow("row 31 ignored, row 30 kept") << QStringLiteral("31:x\n30:y\n") << Rows{{30, "y"}};
    // The value is what stands between the first and second colon; here "12" is kept and "30"
    // dropped.
    QTest::newRow("value cut at the second colon") << QStringLiteral("26:12:30\n") << Rows{{26, "12"}};
    QTest::newRow("value between colons may be empty") << QStringLiteral("26::30\n") << Rows{{26, ""}};
    QTest::newRow("CR LF line ends") << QStringLiteral("1:a\r\n2:b\r\n") << Rows{{1, "a"}, {2, "b"}};
    QTest::newRow("LF line ends") << QStringLiteral("1:a\n2:b\n") << Rows{{1, "a"}, {2, "b"}};
    QTest::newRow("last line without line end") << QStringLiteral("1:a\r\n2:b") << Rows{{1, "a"}, {2, "b"}};
    // QString::toInt() returns 0 for an empty text, so a reader that ignored its ok flag would
    // overwrite "keep" in row 0.
    QTest::newRow("blank lines skipped, not row 0")
        << QStringLiteral("0:keep\n\n\r\n3:c\n") << Rows{{0, "keep"}, {3, "c"}};
    // The whole part before the colon has to be a number: "1x" does not count as row 1, nor the
    // empty part in ":7" as row 0.
    QTest::newRow("row that is not a number skipped") << QStringLiteral("abc:5\n1x:6\n:7\n2:ok\n") << Rows{{2, "ok"}};
    QTest::newRow("line without colon: an empty value") << QStringLiteral("5\n") << Rows{{5, ""}};
    QTest::newRow("spaces inside the value kept") << QStringLiteral("29:  a b  \r\n") << Rows{{29, "  a b  "}};
    // The CR between a and b belongs to the value; the one right before the line feed does not.
    QTest::newRow("only the line end's CR removed") << QStringLiteral("4:a\rb\r\n") << Rows{{4, "a\rb"}};
}

void TestParamFile::parse()
{
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    QCOMPARE(param_file::parse(text, 31), rows);
}

void TestParamFile::format_then_parse_gives_the_values_back()
{
    QStringList values;
    // Every fourth row is empty and the others have spaces at both ends, so row 5 holds " 5.25 ".
    for (int row = 0; row < 31; ++row)
        values.append(row % 4 == 0 ? QString() : QStringLiteral(" %1.25 ").arg(row));
    const Rows rows = param_file::parse(param_file::format(values), 31);
    // The size matters because value() also returns an empty text for an absent row; 31 entries
    // prove that empty values came back as rows.
    QCOMPARE(rows.size(), 31);
    for (int row = 0; row < 31; ++row)
        QCOMPARE(rows.value(row), values.at(row));
}

// A Difference is written here as row, table value, file value, and whether the file has the row.
void TestParamFile::differences_data()
{
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<Rows>("file");
    QTest::addColumn<Differences>("expected");

    const QStringList three{QStringLiteral("0.5"), QStringLiteral("x"), QStringLiteral("7")};
    const Rows same{{0, "0.5"}, {1, "x"}, {2, "7"}};

    QTest::newRow("same values") << three << same << Differences{};
    QTest::newRow("one value differs") << three << Rows{{0, "0.5"}, {1, "y"}, {2, "7"}}
                                       << Differences{{1, "x", "y", true}};
    // The last field tells a row that the file lacks from one that it holds with an empty value.
    QTest::newRow("row missing from the file")
        << three << Rows{{0, "0.5"}, {2, "7"}} << Differences{{1, "x", QString(), false}};
    QTest::newRow("file names no row") << three << Rows{}
                                       << Differences{{0, "0.5", QString(), false}, {1, "x", QString(), false},
                                              {2, "7", QString(), false}};
    QTest::newRow("cell without item") << QStringList{QStringLiteral("0.5"), QString(), QStringLiteral("7")} << same
                                       << Differences{{1, QString(), "x", true}};
    // An empty cell is never a match: it is reported even when the file's value is empty as well.
    QTest::newRow("empty cell differs from an empty file value")
        << QStringList{QStringLiteral("0.5"), QStringLiteral(""), QStringLiteral("7")}
        << Rows{{0, "0.5"}, {1, ""}, {2, "7"}} << Differences{{1, "", "", true}};
    QTest::newRow("empty file value differs from a value")
        << three << Rows{{0, "0.5"}, {1, ""}, {2, "7"}} << Differences{{1, "x", "", true}};
    QTest::newRow("exact text: spaces count")
        << three << Rows{{0, "0.5 "}, {1, "x"}, {2, "7"}} << Differences{{0, "0.5", "0.5 ", true}};
    QTest::newRow("exact text: case counts")
        << three << Rows{{0, "0.5"}, {1, "X"}, {2, "7"}} << Differences{{1, "x", "X", true}};
    QTest::newRow("exact text: same number, other writing")
        << three << Rows{{0, "0.50"}, {1, "x"}, {2, "7"}} << Differences{{0, "0.5", "0.50", true}};
    // The table's length sets the range, so row 3 of the file is passed over; rows 0 and 2 come
    // out in ascending order.
    QTest::newRow("rows in row order, file rows beyond the table ignored")
        << three << Rows{{0, "a"}, {1, "x"}, {2, "b"}, {3, "extra"}}
        << Differences{{0, "0.5", "a", true}, {2, "7", "b", true}};
    QTest::newRow("empty table") << QStringList() << same << Differences{};
}

void TestParamFile::differences()
{
    QFETCH(QStringList, table);
    QFETCH(Rows, file);
    QFETCH(Differences, expected);
    QCOMPARE(param_file::differences(table, file), expected);
}

void TestParamFile::differences_of_a_file_read_back()
{
    // A file written from the table and read back matches it in every
    // filled cell; its empty cells stay different.
    QStringList values;
    // Rows 13 and 30 are written as "13:" and "30:", so the file does have them, with empty
    // values.
    for (int row = 0; row < 31; ++row)
        values.append(row == 13 || row == 30 ? QString() : QStringLiteral(" %1.25 ").arg(row));
    const Differences found = param_file::differences(values, param_file::parse(param_file::format(values), 31));
    QCOMPARE(found, (Differences{{13, QString(), QString(), true}, {30, QString(), QString(), true}}));
}

// Line numbers count from 1, and the reported text comes without its line end.
void TestParamFile::refused_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("saved table") << param_file::format({"1", "", "x"}) << QList<int>() << QStringList();
    QTest::newRow("CR LF line ends") << QStringLiteral("0:1\r\n1:2\r\n") << QList<int>() << QStringList();
    QTest::newRow("no final line end") << QStringLiteral("0:1\n1:2") << QList<int>() << QStringList();
    QTest::newRow("value with a colon is read") << QStringLiteral("26:12:30\n") << QList<int>() << QStringList();
    QTest::newRow("empty text") << QString() << QList<int>() << QStringList();
    QTest::newRow("blank line") << QStringLiteral("0:1\n\n1:2\n") << QList<int>{2} << QStringList{""};
    QTest::newRow("blank CR LF line") << QStringLiteral("0:1\r\n\r\n") << QList<int>{2} << QStringList{""};
    // Refused here although parse() reads such a line as a row with an empty value: a proper row
    // line needs its colon.
    QTest::newRow("row without a colon") << QStringLiteral("13\n14:1\n") << QList<int>{1} << QStringList{"13"};
    QTest::newRow("text for a row") << QStringLiteral("Kp:1\n") << QList<int>{1} << QStringList{"Kp:1"};
    // Row 30 is the last one inside the bound, so the fourth line is not reported.
    QTest::newRow("rows outside") << QStringLiteral("40:7\n-1:7\n31:0\n30:ok\n") << QList<int>{1, 2, 3}
                                  << QStringList{"40:7", "-1:7", "31:0"};
    // The number conversion accepts a leading space, so this line counts as row 5.
    QTest::newRow("row with spaces") << QStringLiteral(" 5:1\n") << QList<int>() << QStringList();
}

void TestParamFile::refused_lines()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, lines);

    const QList<param_file::RefusedLine> refused = param_file::refused_lines(text, 31);
    // Split into two plain lists, which QCOMPARE can compare and print without help for
    // RefusedLine.
    QList<int> seen_numbers;
    QStringList seen_lines;
    for (const param_file::RefusedLine &line : refused) {
        seen_numbers << line.number;
        seen_lines << line.text;
    }
    QCOMPARE(seen_numbers, numbers);
    QCOMPARE(seen_lines, lines);
    // A line not refused is one that the reader takes.
    const int taken = param_file::parse(text, 31).size();
    // Empty text is left out, since it has no refused line and no row either.
    if (refused.isEmpty() && !text.isEmpty())
        QVERIFY(taken > 0);
}

void TestParamFile::read_file_refuses_what_is_not_a_regular_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("character device, empty") << "/dev/null";
    QTest::newRow("character device, endless") << "/dev/zero";
}

// Refused before it is opened: opening a FIFO blocks until someone writes,
// and a device may never end. (The FIFO feeds a valid file to whoever opens
// it, so that a reader without the refusal fails here at once.)
void TestParamFile::read_file_refuses_what_is_not_a_regular_file()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("not_regular.EP5"));
    std::unique_ptr<FifoFeeder> fifo;
    if (kind == QLatin1String("fifo")) {
        fifo = std::make_unique<FifoFeeder>(path);
        QVERIFY(fifo->made());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("not_regular.EP5")));
    } else {
        path = kind;
    }
    const param_file::Read read = param_file::read_file(path, 31);
    if (fifo)
        QVERIFY2(!fifo->opened(), "the FIFO was opened for reading");
    QCOMPARE(read.failure, param_file::Read::NotRegular);
    QVERIFY(read.rows.isEmpty());
}

// No application object is created, as nothing here needs an event loop or a widget.
QTEST_APPLESS_MAIN(TestParamFile)
#include "tst_param_file.moc"
