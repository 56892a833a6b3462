#include <QtTest>

#include "memory/param_file.h"

using Rows = QMap<int, QString>;
Q_DECLARE_METATYPE(Rows)

class TestParamFile : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void parse_data();
    void parse();
    void format_then_parse_gives_the_values_back();
};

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

void TestParamFile::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("empty file") << QString() << Rows{};
    QTest::newRow("fewer lines") << QStringLiteral("13:0.5\n14:\n") << Rows{{13, "0.5"}, {14, ""}};
    QTest::newRow("other order") << QStringLiteral("30:9\n0:1\n15:3\n") << Rows{{0, "1"}, {15, "3"}, {30, "9"}};
    QTest::newRow("later line wins") << QStringLiteral("5:first\n6:x\n5:second\n") << Rows{{5, "second"}, {6, "x"}};
    QTest::newRow("row 40 ignored") << QStringLiteral("40:7\n1:a\n") << Rows{{1, "a"}};
    QTest::newRow("row -1 ignored") << QStringLiteral("-1:7\n") << Rows{};
    QTest::newRow("row 31 ignored, row 30 kept") << QStringLiteral("31:x\n30:y\n") << Rows{{30, "y"}};
    QTest::newRow("value cut at the second colon") << QStringLiteral("26:12:30\n") << Rows{{26, "12"}};
    QTest::newRow("value between colons may be empty") << QStringLiteral("26::30\n") << Rows{{26, ""}};
    QTest::newRow("CR LF line ends") << QStringLiteral("1:a\r\n2:b\r\n") << Rows{{1, "a"}, {2, "b"}};
    QTest::newRow("LF line ends") << QStringLiteral("1:a\n2:b\n") << Rows{{1, "a"}, {2, "b"}};
    QTest::newRow("last line without line end") << QStringLiteral("1:a\r\n2:b") << Rows{{1, "a"}, {2, "b"}};
    QTest::newRow("blank lines skipped, not row 0")
        << QStringLiteral("0:keep\n\n\r\n3:c\n") << Rows{{0, "keep"}, {3, "c"}};
    QTest::newRow("row that is not a number skipped") << QStringLiteral("abc:5\n1x:6\n:7\n2:ok\n") << Rows{{2, "ok"}};
    QTest::newRow("line without colon: an empty value") << QStringLiteral("5\n") << Rows{{5, ""}};
    QTest::newRow("spaces inside the value kept") << QStringLiteral("29:  a b  \r\n") << Rows{{29, "  a b  "}};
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
    for (int row = 0; row < 31; ++row)
        values.append(row % 4 == 0 ? QString() : QStringLiteral(" %1.25 ").arg(row));
    const Rows rows = param_file::parse(param_file::format(values), 31);
    QCOMPARE(rows.size(), 31);
    for (int row = 0; row < 31; ++row)
        QCOMPARE(rows.value(row), values.at(row));
}

QTEST_APPLESS_MAIN(TestParamFile)
#include "tst_param_file.moc"
