#include <QRegularExpression>
#include <QString>
#include <QTest>

#include "commands/reply.h"

// Inputs that the fuzzers found to break a property, kept with the property.
class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void tenths_of_huge_values_data();
    void tenths_of_huge_values();
};

void TestFuzzRegressions::tenths_of_huge_values_data()
{
    QTest::addColumn<QString>("value");

    // 6e307 written out: times ten it overflowed, and the label read "inf".
    QTest::newRow("6e307 in digits") << QStringLiteral("6") + QString(307, QLatin1Char('0'));
    QTest::newRow("1e308") << QStringLiteral("1e308");
    QTest::newRow("largest double") << QStringLiteral("1.7976931348623157e308");
    QTest::newRow("most negative double") << QStringLiteral("-1.7976931348623157e308");
    QTest::newRow("at the edge of whole tenths") << QStringLiteral("450359962737049.7");
    QTest::newRow("1e20") << QStringLiteral("1e20");
}

// A temperature or DC link reply with a finite value shows that value with
// one decimal, however large it is.
void TestFuzzRegressions::tenths_of_huge_values()
{
    QFETCH(QString, value);
    const double number = parse_number(value).value;
    QVERIFY(parse_number(value).ok);

    const double rounded = round_tenths(number);
    QVERIFY2(qAbs(rounded - number) <= 0.05 + qAbs(number) * 1e-15, qPrintable(QString::number(rounded)));

    const QString shown = tenths_display(QStringLiteral("#MRT:") + value + QStringLiteral("\r"));
    QVERIFY2(QRegularExpression(QStringLiteral("\\A-?[0-9]+\\.[0-9]\\z")).match(shown).hasMatch(), qPrintable(shown));
    const ParsedNumber back = parse_number(shown);
    QVERIFY(back.ok);
    QVERIFY2(qAbs(back.value - number) <= 0.05 + qAbs(number) * 1e-15, qPrintable(shown));
}

QTEST_APPLESS_MAIN(TestFuzzRegressions)
#include "tst_fuzz_regressions.moc"
