#pragma once

#include <QtGlobal>

#include <QString>

class QByteArray;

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

// The quantities that the readbacks measure.
enum class Quantity { Current, Voltage, DcLink, TempMosfet, TempShunt };
inline constexpr int QUANTITY_COUNT = 5;

// A readback's reply read once: the text its display shows (see the
// *_display functions below) and the number that text shows, for the trend
// and the log; the number is not ok when the display shows no number of the
// reply (text, an empty field).
struct Readout
{
    QString text;
    ParsedNumber number;
};
Readout current_readout(const QString &reply);
Readout voltage_readout(const QString &reply);
Readout tenths_readout(const QString &reply);

// The number of a readout alone.
ParsedNumber current_reading(const QString &reply);
ParsedNumber voltage_reading(const QString &reply);
ParsedNumber tenths_reading(const QString &reply);

// What the current display shows for an "MRI" reply: the value with three
// decimals, or the cleaned-up value field when it is not a number.
QString current_display(const QString &reply);

// What the temperature and DC link displays show for their reply: field 1
// as a number (0 when it is not one), rounded to tenths, one decimal.
QString tenths_display(const QString &reply);

// What the voltage display shows for an "MRV" reply: field 1 up to its first
// CR or LF, white space trimmed, less one trailing 'V' (the supply's unit).
// "#MRV:12.345V" CR LF shows 12.345, "#MRV:12.3" CR shows 12.3.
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

// Telling a reply to another command from this command's own. A known echo is
// '#' followed by one of the words the console sends (supply::COMMAND_WORDS:
// "#MRI", "#MST", ...).

// Field 0 of a reply, white space and line ends trimmed: the echo when the
// reply has one ("#MON" for "#MON:ACK" CR LF, and for "#MON" CR).
QByteArray reply_echo(const QByteArray &reply);

// Whether an echo is '#' followed by a word that the console sends.
bool is_known_echo(const QByteArray &echo);

// Whether the reply's first field is complete and is the known echo of a
// command other than `word`: then the reply belongs to that command. A reply
// whose echo is no known one (another echo style, a memory value, a piece
// cut short) never counts as another command's.
bool is_other_command_reply(const QByteArray &reply, const QByteArray &word);

// Removes from the front of the collected bytes every complete reply (up to
// and with its CR, and an LF right after it) that belongs to another command
// than `word`; what follows them stays. Returns true when something was removed.
bool drop_other_command_replies(QByteArray *collected, const QByteArray &word);
