#include <cmath>

#include <QLocale>
#include <QString>

#include "app/operator_number.h"
#include "commands/reply.h"
#include "fuzz_support.h"

namespace {
// Decimal digits of the text (ASCII ones), before and after the first decimal point.
void count_digits(const QString &text, QChar point, int *whole, int *fraction)
{
    bool pointed = false;
    for (const QChar c : text) {
        if (c == point && !pointed)
            pointed = true;
        else if (c.unicode() >= '0' && c.unicode() <= '9')
            ++(pointed ? *fraction : *whole);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int decimals = input.byte() % 11;
    // Limits in whole amperes, as the operator's are, low at most high.
    const double low = input.byte() - 128;
    const double high = low + input.byte();
    const QLocale locale(input.byte() % 2 ? QLocale::German : QLocale::C);
    const QString text = kf::decode(input.byte(), input.rest());

    const TypedNumber typed = typed_number(text, decimals, low, high, locale);
    int whole = 0;
    int fraction = 0;
    count_digits(text, locale.decimalPoint(), &whole, &fraction);
    switch (typed.state) {
    case TypedState::Incomplete:
        // Nothing but a sign, a point and white space.
        FUZZ_REQUIRE(whole + fraction == 0);
        return 0;
    case TypedState::Malformed:
        return 0;
    case TypedState::InRange:
    case TypedState::OutOfRange:
        break;
    }
    // A number: some digits, no more decimals than the field takes, a finite
    // value on the side of the limits its state says.
    FUZZ_REQUIRE(whole + fraction > 0);
    FUZZ_REQUIRE(fraction <= decimals);
    FUZZ_REQUIRE(std::isfinite(typed.value));
    FUZZ_REQUIRE((typed.state == TypedState::InRange) == (typed.value >= low && typed.value <= high));
    // Written back with the field's decimals, it reads as the same number.
    QString again = format_fixed(typed.value, decimals);
    again.replace(QLatin1Char('.'), locale.decimalPoint());
    const TypedNumber back = typed_number(again, decimals, low, high, locale);
    FUZZ_REQUIRE(back.state == typed.state);
    FUZZ_REQUIRE(back.value == typed.value);
    return 0;
}
