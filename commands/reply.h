#pragma once

#include <QtGlobal>

class QByteArray;
class QString;

// Reading the supply's replies and writing its values. Replies are fields
// separated by ':', field 0 being the supply's echo of the command.

// Field n of a reply: the text between the n-th and the (n+1)-th colon, or
// from the last colon to the end (line end included). Empty when the text
// has fewer than n colons.
QString reply_field(const QString &text, int n);

// Removes the C locale's white space (space, tab, CR, LF, VT, FF) from both ends.
QString trim_c_space(const QString &text);

struct ParsedNumber
{
    double value = 0.0;
    bool ok = false;
};

// Decimal floating-point text in the C locale: optional sign, digits with an
// optional '.', optional exponent, no group separators; white space at both
// ends ignored. Anything else (and a value beyond double range) fails with 0.
ParsedNumber parse_number(const QString &text);

// Fixed-point text with exactly `decimals` decimals and '.' as the point,
// correctly rounded (exact halves away from zero), no group separators.
// A value that rounds to zero is written without a sign.
QString format_fixed(double value, int decimals);

// Rounds to tenths, halves away from zero (25.25 gives 25.3, -0.25 gives -0.3).
double round_tenths(double value);

// The numbers that the displays below show, for the trend and the log: not
// ok when the display shows no number of the reply (text, an empty field).
ParsedNumber current_reading(const QString &reply);
ParsedNumber voltage_reading(const QString &reply);
ParsedNumber tenths_reading(const QString &reply);

// What the current display shows for an "MRI" reply: the value with three
// decimals, or the cleaned-up value field when it is not a number.
QString current_display(const QString &reply);

// What the temperature and DC link displays show for their reply: field 1
// as a number (0 when it is not one), rounded to tenths, one decimal.
QString tenths_display(const QString &reply);

// What the voltage display shows for an "MRV" reply: field 1 without its last
// three characters (the supply's unit and line end).
QString voltage_display(const QString &reply);

// The status word from field 1 of an "MST" reply: hexadecimal digits with an
// optional sign, white space at both ends ignored. Text that is not such a
// number, or a value outside the signed 32-bit range, gives 0.
qint32 parse_status_word(const QString &field);

// The same, telling whether the field held a status word at all.
struct StatusWord
{
    qint32 value = 0;
    bool ok = false;
};
StatusWord status_word_reading(const QString &field);

// The slew rate from an "MRSR" reply, which must begin with "#MRSR:" once
// trimmed; field 1 is the value.
ParsedNumber parse_slew_reply(const QString &reply);

// Whether a reply belongs to another command: its first field, white space
// trimmed, is the echo ('#' and a command word the console sends) of a
// command other than `command_word`. A first field that is no known echo,
// the echo of `command_word` itself, or no field at all is not.
bool is_other_commands_echo(const QString &reply, const QByteArray &command_word);

// The voltage of an "MRV" reply as text: field 1 up to its first CR or LF,
// white space trimmed, then one trailing 'V' dropped ("12.345V" gives
// "12.345", "12.3" stays "12.3").
QString voltage_value_text(const QString &reply);

// Bytes decoded as UTF-8 when they are valid UTF-8 through to the end; false
// (and `text` untouched) when any byte sequence is not.
bool strict_utf8(const QByteArray &bytes, QString *text);
