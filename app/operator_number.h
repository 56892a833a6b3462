#pragma once

class QLocale;
class QString;

// Numbers typed by the operator: a decimal integer, white space around it
// ignored; any other text counts as 0.
int operator_number(const QString &text);

// What a number field's text holds, read as the field reads it (its locale's
// decimal point, at most `decimals` decimals, white space around it ignored).
enum class TypedState {
    Incomplete, // nothing, or only a sign or a decimal point yet
    InRange, // a number within low..high
    OutOfRange, // a number outside low..high
    Malformed, // anything else
};

struct TypedNumber
{
    TypedState state = TypedState::Malformed;
    double value = 0.0; // the number, for InRange and OutOfRange
};

TypedNumber typed_number(const QString &text, int decimals, double low, double high, const QLocale &locale);
