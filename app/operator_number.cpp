/*
 * Turns text typed by the operator into numbers. A plain integer goes straight to Qt's parser; a
 * number field's text is walked character by character in the field's locale, rebuilt in C-locale
 * form, parsed, and only then compared with the limits.
 */
#include "app/operator_number.h"

#include <QLocale>
#include <QString>

int operator_number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    // A number too large for an int fails to parse as well, and so counts as 0.
    return ok ? value : 0;
}

TypedNumber typed_number(const QString &text, int decimals, double low, double high, const QLocale &locale)
{
    const QString typed = text.trimmed();
    const QChar point = locale.decimalPoint();
    int at = 0;
    if (at < typed.size() && (typed.at(at) == locale.negativeSign() || typed.at(at) == locale.positiveSign()))
        ++at;
    int whole = 0;
    int fraction = 0;
    bool pointed = false;
    QString plain = typed.left(at) == locale.negativeSign() ? QStringLiteral("-") : QString();
    for (; at < typed.size(); ++at) {
        const QChar c = typed.at(at);
        if (c == point && !pointed && decimals > 0) {
            pointed = true;
            plain += QLatin1Char('.');
        } else if (c.isDigit() && c.unicode() < 128) {
            ++(pointed ? fraction : whole);
            plain += c;
        } else {
            // Group separators end here too: with a dot as decimal point, "1,000" is Malformed.
            return {};
        }
    }
    if (fraction > decimals)
        return {};
    if (whole + fraction == 0)
        return {TypedState::Incomplete, 0.0};
    // "5." and ".5" are numbers to the field; the parser wants a digit on each side.
    if (whole == 0)
        plain.insert(plain.startsWith(QLatin1Char('-')) ? 1 : 0, QLatin1Char('0'));
    if (pointed && fraction == 0)
        plain += QLatin1Char('0');
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    if (!ok)
        return {};
    // Both limits themselves count as in range.
    return {value < low || value > high ? TypedState::OutOfRange : TypedState::InRange, value};
}
