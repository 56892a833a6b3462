// What a number field's text holds, against its decimals and limits.
#include <QLocale>
#include <QtTest>

#include "app/operator_number.h"

// Lets QTest keep a TypedState in a data column and QFETCH take it out again; it has to stand
// before the first such use.
Q_DECLARE_METATYPE(TypedState)

class TestTypedNumber : public QObject
{
    Q_OBJECT

private slots:
    void typed_data();
    void typed();
};

void TestTypedNumber::typed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<TypedState>("state");
    // Compared only for a number in or out of range; the 0.0 of the other rows is a filler.
    QTest::addColumn<double>("value");

    // The text is read as UTF-8 so that a row can hold characters outside ASCII.
    const auto row = [](const char *name, const char *text, int decimals, const char *locale, TypedState state,
                         double value) {
        QTest::newRow(name) << QString::fromUtf8(text) << decimals << QString::fromLatin1(locale) << state << value;
    };
    // Limits -10 to 10 throughout.
    row("inside", "7.5", 4, "C", TypedState::InRange, 7.5);
    // Both limits belong to the range: 10 and -10 are inside.
    row("the upper limit", "10", 4, "C", TypedState::InRange, 10.0);
    row("the lower limit", "-10.0000", 4, "C", TypedState::InRange, -10.0);
    row("12 over", "12", 4, "C", TypedState::OutOfRange, 12.0);
    row("12.5 over", "12.5", 4, "C", TypedState::OutOfRange, 12.5);
    // The smallest step that 4 decimals allow, 10 + 0.0001, is already outside.
    row("one step over", "10.0001", 4, "C", TypedState::OutOfRange, 10.0001);
    row("under", "-15", 4, "C", TypedState::OutOfRange, -15.0);
    row("plus sign", "+3", 4, "C", TypedState::InRange, 3.0);
    row("white space around", "  12 ", 4, "C", TypedState::OutOfRange, 12.0);
    row("point last", "12.", 4, "C", TypedState::OutOfRange, 12.0);
    row("point first", ".5", 4, "C", TypedState::InRange, 0.5);
    row("minus point", "-.5", 4, "C", TypedState::InRange, -0.5);
    // Text that more typing could still make a number is Incomplete, not Malformed.
    row("empty", "", 4, "C", TypedState::Incomplete, 0.0);
    row("a sign alone", "-", 4, "C", TypedState::Incomplete, 0.0);
    row("a point alone", ".", 4, "C", TypedState::Incomplete, 0.0);
    // Five decimals where 4 are allowed: refused, not rounded to 1.2346.
    row("too many decimals", "1.23456", 4, "C", TypedState::Malformed, 0.0);
    // 12.5 is above the limit as well, but the form of the text is judged before its range.
    row("a point where none is taken", "12.5", 0, "C", TypedState::Malformed, 0.0);
    row("whole number, no decimals", "150", 0, "C", TypedState::OutOfRange, 150.0);
    row("letters", "12a", 4, "C", TypedState::Malformed, 0.0);
    // QLocale by itself would read this as 1000, so the field's rule is stricter than Qt's
    // conversion.
    row("exponent", "1e3", 4, "C", TypedState::Malformed, 0.0);
    row("two points", "1.2.3", 4, "C", TypedState::Malformed, 0.0);
    row("sign inside", "1-2", 4, "C", TypedState::Malformed, 0.0);
    row("group separator", "1,000", 4, "C", TypedState::Malformed, 0.0);
    // The locale decides the decimal sign: the comma gives 12.5 here, and the point in the next
    // row is refused.
    row("decimal comma", "12,5", 4, "de_DE", TypedState::OutOfRange, 12.5);
    row("a point in a comma locale", "12.5", 4, "de_DE", TypedState::Malformed, 0.0);
    row("other digits", "\xd9\xa1\xd9\xa2", 4, "C", TypedState::Malformed, 0.0);
}

void TestTypedNumber::typed()
{
    QFETCH(QString, text);
    QFETCH(int, decimals);
    QFETCH(QString, locale);
    QFETCH(TypedState, state);
    QFETCH(double, value);

    const TypedNumber number = typed_number(text, decimals, -10.0, 10.0, QLocale(locale));
    QCOMPARE(number.state, state);
    // An out-of-range number keeps the value typed: 12 comes back as 12, not cut to the limit of
    // 10.
    if (state == TypedState::InRange || state == TypedState::OutOfRange)
        QCOMPARE(number.value, value);
}

QTEST_APPLESS_MAIN(TestTypedNumber)
#include "tst_typed_number.moc"
