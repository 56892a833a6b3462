/*
 * Checks the functions that turn a supply's reply into text and numbers by handing them literal
 * replies and comparing what comes back. Most tables hold one quirk of the wire format per row: a
 * bare CR, a missing colon, a unit, a cut line. They begin with the shared steps, splitting at
 * colons and parsing or formatting a number, and go on to the texts on the display. After those
 * come the replies that echo another command, the status word with its fault ranking, and strict
 * UTF-8 decoding. No state passes from one row to the next, so tests and rows can run in any
 * order.
 */
#include <QtTest>

#include <limits>

#include <QByteArray>

#include "commands/reply.h"
#include "commands/status_bits.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"

// Qt Test finds the slots through the meta-object, so Q_OBJECT, the private slots section and the
// moc include at the end are all needed. A slot named like a test plus "_data" builds the table,
// and the test slot then runs once for each row. The names and types in addColumn must match those
// in QFETCH, which looks a column up by name at run time.
class TestReply : public QObject
{
    Q_OBJECT

private slots:
    void field_data();
    void field();
    void number_data();
    void number();
    void fixed_data();
    void fixed();
    void tenths_data();
    void tenths();
    void current_data();
    void current();
    void temperature_data();
    void temperature();
    void voltage_data();
    void voltage();
    void readout_data();
    void readout();
    void command_word_data();
    void command_word();
    void other_command_reply_data();
    void other_command_reply();
    void drop_other_replies_data();
    void drop_other_replies();
    void status_word_data();
    void status_word();
    void slew_reply_data();
    void slew_reply();
    void fault_ranking_data();
    void fault_ranking();
    void other_commands_echo_data();
    void other_commands_echo();
    void voltage_value_data();
    void voltage_value();
    void strict_utf8_data();
    void strict_utf8();
};

// Fields are counted from zero, and field 0 is the echo with its "#". Nothing is trimmed at this
// level: the line end stays on the last field, so callers have to strip it themselves.
void TestReply::field_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    QTest::newRow("echo") << "#MRI:1.5\r\n" << 0 << "#MRI";
    QTest::newRow("value keeps line end") << "#MRI:1.5\r\n" << 1 << "1.5\r\n";
    QTest::newRow("middle field") << "#MVER:A:B:C\r\n" << 2 << "B";
    QTest::newRow("last field") << "#MVER:A:B:C\r\n" << 3 << "C\r\n";
    // The text has fields 0 to 2, and index 3 gives an empty string. A caller can therefore not
    // tell a missing field from an empty one by the result alone.
    QTest::newRow("beyond the last colon") << "#MVER:A:B\r" << 3 << "";
    // With no colon the whole text is field 0, line end included, and field 1 is empty.
    QTest::newRow("no colon, field 0") << "#MRI\r\n" << 0 << "#MRI\r\n";
    QTest::newRow("no colon, field 1") << "#MRI\r\n" << 1 << "";
    QTest::newRow("empty text") << "" << 0 << "";
    // Two colons in a row enclose a field that counts: "a::b" is "a", "" and "b", so "b" has index
    // 2 and not 1.
    QTest::newRow("empty field counts") << "a::b" << 1 << "";
    QTest::newRow("after an empty field") << "a::b" << 2 << "b";
    QTest::newRow("leading colon") << ":x" << 0 << "";
    QTest::newRow("leading colon, field 1") << ":x" << 1 << "x";
    QTest::newRow("trailing colon") << "x:" << 1 << "";
    QTest::newRow("extra colons") << "#MRP:48.0:9\r" << 1 << "48.0";
    QTest::newRow("spaces kept") << " #MST: 9 \r\n" << 1 << " 9 \r\n";
    // A negative index does not count from the end; it gives the empty string like one that is too
    // large.
    QTest::newRow("negative index") << "a:b" << -1 << "";
}

void TestReply::field()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(reply_field(text, n), expected);
}

// A refused text gives ok false and the value 0.0. As 0.0 is also a possible reading, a caller has
// to look at ok before it uses the value.
void TestReply::number_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("plain") << "1.5" << true << 1.5;
    QTest::newRow("negative") << "-0.5" << true << -0.5;
    QTest::newRow("plus sign") << "+2" << true << 2.0;
    QTest::newRow("integer") << "41" << true << 41.0;
    QTest::newRow("no leading digit") << ".5" << true << 0.5;
    QTest::newRow("no trailing digit") << "5." << true << 5.0;
    QTest::newRow("exponent") << "1.25e2" << true << 125.0;
    QTest::newRow("negative exponent") << "-25E-1" << true << -2.5;
    QTest::newRow("spaces around") << " 2.5 " << true << 2.5;
    QTest::newRow("cr lf around") << "\r\n 3\r\n" << true << 3.0;
    QTest::newRow("tab") << "\t7" << true << 7.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("only white space") << " \r\n" << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    // The number parser knows no units and takes no leading part of a text. The V of a voltage
    // reply must be removed before its field comes here.
    QTest::newRow("trailing unit") << "12.345V" << false << 0.0;
    QTest::newRow("decimal comma") << "1,5" << false << 0.0;
    // A comma is refused in either role, so "1,000" becomes neither 1 nor 1000.
    QTest::newRow("group separator") << "1,000" << false << 0.0;
    QTest::newRow("inner space") << "1 000" << false << 0.0;
    QTest::newRow("lone point") << "." << false << 0.0;
    QTest::newRow("lone sign") << "-" << false << 0.0;
    QTest::newRow("two signs") << "--1" << false << 0.0;
    QTest::newRow("open exponent") << "1e" << false << 0.0;
    QTest::newRow("hex") << "0x1A" << false << 0.0;
    // Qt's own conversion from text to double takes "inf" and "nan". They are refused here, as is
    // 1e999 below, so none of them passes for a reading.
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("not a number") << "nan" << false << 0.0;
    QTest::newRow("beyond double range") << "1e999" << false << 0.0;
    // QString::trimmed would remove U+00A0, so this row holds the parser to a narrower idea of
    // white space. The literal is in two parts because a hex escape swallows every hex digit after
    // it: "\xa05" would be one character.
    QTest::newRow("non-breaking space is not white space") << QString::fromLatin1("\xa0"
                                                                                  "5")
                                                           << false << 0.0;
    // The explicit length of 3 carries the text past its NUL; without it fromLatin1 would stop
    // there and pass on "1", which parses. The literal is split because "\02" would be a single
    // octal escape.
    QTest::newRow("nul inside") << QString::fromLatin1("1\0"
                                                       "2",
        3) << false << 0.0;
}

void TestReply::number()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const ParsedNumber parsed = parse_number(text);
    QCOMPARE(parsed.ok, ok);
    // QCOMPARE on doubles allows a relative difference of about one part in 10^12. Against an
    // expected 0.0 that leaves no room, so a refused text must give zero itself.
    QCOMPARE(parsed.value, value);
}

// Rounding goes by the value the double really holds, and an exact half goes away from zero. The
// rows keep the two cases apart, because a decimal that looks like a half often is not one in
// binary.
void TestReply::fixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");

    QTest::newRow("set-point") << 1.5 << 10 << "1.5000000000";
    QTest::newRow("negative set-point") << -2.25 << 10 << "-2.2500000000";
    QTest::newRow("zero set-point") << 0.0 << 10 << "0.0000000000";
    QTest::newRow("four decimals") << 12.3456 << 10 << "12.3456000000";
    QTest::newRow("slew rate") << 5.0 << 1 << "5.0";
    QTest::newRow("slew rate 100") << 100.0 << 1 << "100.0";
    QTest::newRow("current") << 1.5 << 3 << "1.500";
    QTest::newRow("rounds up") << 12.3456 << 3 << "12.346";
    QTest::newRow("rounds down") << 0.0004 << 3 << "0.000";
    // The double nearest to 2.675 lies slightly below it, so this is no tie and rounds down to
    // 2.67. Scaling by 100 first could round the product up to 267.5 and give 2.68.
    QTest::newRow("double below the half") << 2.675 << 2 << "2.67";
    QTest::newRow("double below the half, three") << 1.0005 << 3 << "1.000";
    // 0.125 is one eighth, which a double holds exactly, so this is a true tie. Rounding half to
    // even would give 0.12 here.
    QTest::newRow("exact half away from zero") << 0.125 << 2 << "0.13";
    QTest::newRow("exact negative half away from zero") << -0.125 << 2 << "-0.13";
    QTest::newRow("no group separators") << 1234567.0 << 1 << "1234567.0";
    // 1e21 is beyond the range of a 64-bit integer, so a formatter that scales into one would fail
    // this row. The text also has to be written out in full, without an exponent.
    QTest::newRow("large") << 1e21 << 0 << "1000000000000000000000";
    // A result whose digits are all zero carries no minus sign, whether the value was negative
    // zero or, as in the next two rows, a small negative number rounded to zero.
    QTest::newRow("negative zero") << -0.0 << 1 << "0.0";
    QTest::newRow("small negative rounds to zero") << -0.0004 << 3 << "0.000";
    QTest::newRow("small negative, no decimals") << -0.4 << 0 << "0";
    // The sign stays as soon as one digit is not zero: -0.0005 goes away from zero to -0.001.
    QTest::newRow("negative not zero") << -0.0005 << 3 << "-0.001";
}

void TestReply::fixed()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(format_fixed(value, decimals), expected);
}

// round_tenths returns a number and not a text, with halves going away from zero on both sides.
// 25.25 is 252.5 tenths, which becomes 253 and so 25.3.
void TestReply::tenths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");

    QTest::newRow("half up") << 25.25 << 25.3;
    QTest::newRow("negative half away from zero") << -0.25 << -0.3;
    // 0.45 is 4.5 tenths. Rounding half to even would give 4 tenths, so this row tells the two
    // rules apart, which 25.25 does not do against plain rounding up.
    QTest::newRow("half of an even tenth") << 0.45 << 0.5;
    QTest::newRow("whole") << 41.0 << 41.0;
    QTest::newRow("small") << 0.04 << 0.0;
    QTest::newRow("below the half") << 1.24 << 1.2;
    QTest::newRow("negative below the half") << -1.24 << -1.2;
}

void TestReply::tenths()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(round_tenths(value), expected);
}

// The current is taken from field 1, cut at the line end, trimmed, and shown with three decimals
// if it parses. The echo word is not compared here; sorting out the replies of other commands is a
// separate step.
void TestReply::current_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cr lf") << "#MRI:1.5\r\n"
                           << "1.500";
    QTest::newRow("cr only") << "#MRI:-0.5\r"
                             << "-0.500";
    QTest::newRow("rounds to zero") << "#MRI:0.0004\r\n"
                                    << "0.000";
    QTest::newRow("spaces round the value") << "#MRI: 2.5 \r\n"
                                            << "2.500";
    // A field that is no number is shown as the supply sent it, only trimmed. The tenths display
    // differs: it shows "0.0" for such a field.
    QTest::newRow("not a number") << "#MRI:abc\r\n"
                                  << "abc";
    QTest::newRow("not a number, spaces trimmed") << "#MRI: a b \r\n"
                                                  << "a b";
    QTest::newRow("no colon") << "#MRI\r\n"
                              << "";
    QTest::newRow("nothing") << ""
                             << "";
    // Splitting at colons alone gives "1.25\r#MST" as field 1. The field has to be cut at the CR,
    // or the start of the next reply would make a good number unreadable.
    QTest::newRow("text after the cr") << "#MRI:1.25\r#MST"
                                       << "1.250";
    QTest::newRow("text after the lf") << "#MRI:x\ny"
                                       << "x";
    QTest::newRow("extra field") << "#MRI:3:4\r\n"
                                 << "3.000";
    QTest::newRow("white space before the echo") << "  #MRI:7\r\n"
                                                 << "7.000";
    QTest::newRow("exponent") << "#MRI:1e-3\r\n"
                              << "0.001";
}

void TestReply::current()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(current_display(reply), expected);
}

// One function formats the replies to MRT, MRTS and MRP, and it does not look at which of them it
// was given.
void TestReply::temperature_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("half away from zero") << "#MRT:25.25\r\n"
                                         << "25.3";
    QTest::newRow("negative half") << "#MRT:-0.25\r"
                                   << "-0.3";
    QTest::newRow("whole") << "#MRT:41\r"
                           << "41.0";
    QTest::newRow("small") << "#MRT:0.04\r"
                           << "0.0";
    QTest::newRow("small negative") << "#MRT:-0.04\r"
                                    << "0.0";
    // A text that is no number, a missing field and an empty reply all show "0.0", the same as a
    // true zero. The text cannot tell them apart; the ok flag of the readout can.
    QTest::newRow("not a number") << "#MRTS:xyz\r"
                                  << "0.0";
    QTest::newRow("nothing") << ""
                             << "0.0";
    QTest::newRow("no colon") << "#MRP\r\n"
                              << "0.0";
    QTest::newRow("extra colons") << "#MRP:48.0:9\r"
                                  << "48.0";
    QTest::newRow("value with two decimals") << "#MRP:47.96\r\n"
                                             << "48.0";
}

void TestReply::temperature()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(tenths_display(reply), expected);
}

// The voltage keeps the digits the supply sent instead of being formatted anew: "12.3" stays
// "12.3", where the current would show "12.300". Only the line end, the white space around the
// value and one final V are taken off.
void TestReply::voltage_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unit and cr lf") << "#MRV:12.345V\r\n"
                                    << "12.345";
    QTest::newRow("cr only, no unit") << "#MRV:12.3\r"
                                      << "12.3";
    QTest::newRow("unit and cr, lf not yet read") << "#MRV:2.345V\r"
                                                  << "2.345";
    QTest::newRow("no line end at all") << "#MRV:2.345V"
                                        << "2.345";
    // The order of the steps matters: the space has to go before the unit is looked for, or V is
    // not the last character and stays in the text.
    QTest::newRow("unit padded by a space") << "#MRV:12.345V \r"
                                            << "12.345";
    QTest::newRow("lf alone") << "#MRV:7.5V\n"
                              << "7.5";
    QTest::newRow("bytes after the cr") << "#MRV:1.25V\r\n#MRI"
                                        << "1.25";
    QTest::newRow("one digit and unit") << "#MRV:1V\r"
                                        << "1";
    QTest::newRow("only the unit") << "#MRV:V\r\n"
                                   << "";
    // A single V is removed, so "5VV" leaves "5V", which is still visibly not a number.
    QTest::newRow("only one V dropped") << "#MRV:5VV\r\n"
                                        << "5V";
    QTest::newRow("lower-case unit kept") << "#MRV:5v\r\n"
                                          << "5v";
    QTest::newRow("empty field") << "#MRV:\r"
                                 << "";
    QTest::newRow("no colon") << "#MRV\r\n"
                              << "";
    QTest::newRow("nothing") << ""
                             << "";
    // This reply has neither a unit nor a line end. Cutting a fixed number of characters from the
    // end would lose letters here.
    QTest::newRow("not parsed") << "#MRV:abcdef"
                                << "abcdef";
    QTest::newRow("extra field") << "#MRV:5.000V:x"
                                 << "5.000";
    QTest::newRow("negative") << "#MRV:-0.125V\r\n"
                              << "-0.125";
}

void TestReply::voltage()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(voltage_display(reply), expected);
}

// One read of a reply gives the display's text and the number the trend takes.
void TestReply::readout_data()
{
    // The quantity travels through the table as an int, a type that Qt's meta-type system already
    // knows, and is cast back in the test.
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    // The text is rounded for the display while the number keeps its full precision: 1.23456 shows
    // as "1.235" but is passed on as 1.23456. The dc link row does the same with 47.96 and "48.0".
    QTest::newRow("current") << int(Quantity::Current) << "#MRI:1.23456\r\n"
                             << "1.235" << true << 1.23456;
    QTest::newRow("current, text") << int(Quantity::Current) << "#MRI: a b \r\n"
                                   << "a b" << false << 0.0;
    QTest::newRow("current, no field") << int(Quantity::Current) << "#MRI\r\n"
                                       << "" << false << 0.0;
    QTest::newRow("voltage with its unit") << int(Quantity::Voltage) << "#MRV:12.345V\r\n"
                                           << "12.345" << true << 12.345;
    QTest::newRow("voltage, text") << int(Quantity::Voltage) << "#MRV:high\r"
                                   << "high" << false << 0.0;
    QTest::newRow("dc link, tenths") << int(Quantity::DcLink) << "#MRP:47.96\r\n"
                                     << "48.0" << true << 47.96;
    // The text here is the one a true zero would give, so ok is the only sign that nothing was
    // read.
    QTest::newRow("temperature, text shows zero") << int(Quantity::TempMosfet) << "#MRT:hot\r\n"
                                                  << "0.0" << false << 0.0;
}

void TestReply::readout()
{
    QFETCH(int, quantity);
    QFETCH(QString, reply);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);

    Readout shown;
    // The dc link and both temperatures share one function, since they are all shown in tenths. A
    // new quantity needs a case here, or its row would compare a Readout that no function has
    // filled.
    switch (Quantity(quantity)) {
    case Quantity::Current:
        shown = current_readout(reply);
        break;
    case Quantity::Voltage:
        shown = voltage_readout(reply);
        break;
    case Quantity::DcLink:
    case Quantity::TempMosfet:
    case Quantity::TempShunt:
        shown = tenths_readout(reply);
        break;
    }
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.number.ok, ok);
    QCOMPARE(shown.number.value, value);
}

// The word ends at the first colon or at the line end, whichever comes first, and has no "#". That
// is the form in which the reply checks below expect the word of the command that is waiting.
void TestReply::command_word_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("MRI\r\n") << QByteArray("MRI");
    QTest::newRow("four letters") << QByteArray("MRTS\r\n") << QByteArray("MRTS");
    QTest::newRow("with argument") << QByteArray("MWI:1.5000000000\r\n") << QByteArray("MWI");
    QTest::newRow("ramp stop") << QByteArray("MRM:STOP\r\n") << QByteArray("MRM");
    QTest::newRow("no line end") << QByteArray("MST") << QByteArray("MST");
}

void TestReply::command_word()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(supply::command_word(command), expected);
}

// A reply counts as another command's only if it starts with "#", its echo is complete, and the
// echo is a known word other than the one waited for. In every doubtful case the answer is false,
// so a reply is not thrown away on a guess.
void TestReply::other_command_reply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("other");

    QTest::newRow("own reply") << QByteArray("#MRV:1.250V\r\n") << QByteArray("MRV") << false;
    QTest::newRow("current while reading the voltage") << QByteArray("#MRI:1.5\r\n") << QByteArray("MRV") << true;
    QTest::newRow("after a stray lf") << QByteArray("\n#MST:01\r") << QByteArray("MRP") << true;
    QTest::newRow("echo without a value") << QByteArray("#MON\r\n") << QByteArray("MRI") << true;
    // A line ended by LF alone ends its echo as well as CR does.
    QTest::newRow("echo without a value, LF only") << QByteArray("#MON\n") << QByteArray("MRI") << true;
    QTest::newRow("own echo, LF only") << QByteArray("#MON\n") << QByteArray("MON") << false;
    QTest::newRow("echo after white space, LF only") << QByteArray(" #MST\n") << QByteArray("MRP") << true;
    // MRT is the beginning of MRTS, so whole words must be compared. A test with startsWith would
    // take a shunt reading for the MOSFET's; the next row is the reverse case.
    QTest::newRow("shunt is not mosfet") << QByteArray("#MRTS:30.0\r") << QByteArray("MRT") << true;
    QTest::newRow("mosfet is not shunt") << QByteArray("#MRT:30.0\r") << QByteArray("MRTS") << true;
    // Only the first field decides: the STOP and ACK after it do not matter.
    QTest::newRow("ramp stop acknowledged") << QByteArray("#MRM:STOP:ACK\r\n") << QByteArray("MRM") << false;
    QTest::newRow("unknown word") << QByteArray("#MXYZ:1\r") << QByteArray("MRI") << false;
    QTest::newRow("another echo style") << QByteArray("MRI:1.5\r") << QByteArray("MRV") << false;
    QTest::newRow("tail of a cut reply") << QByteArray("RI:1.5\r") << QByteArray("MRV") << false;
    // Neither a colon nor a line end has come, so the echo may still grow, as "#MRT" may become
    // "#MRTS". Judging it now could name the wrong command.
    QTest::newRow("first field still coming") << QByteArray("#MRI") << QByteArray("MRV") << false;
    QTest::newRow("lower case") << QByteArray("#mri:1.5\r") << QByteArray("MRV") << false;
    // A reply without any echo cannot be matched to a command, and so it is not held to be
    // another's.
    QTest::newRow("memory value") << QByteArray("0.5\r") << QByteArray("MRI") << false;
    QTest::newRow("nothing") << QByteArray() << QByteArray("MRI") << false;
}

void TestReply::other_command_reply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, word);
    QFETCH(bool, other);
    QCOMPARE(is_other_command_reply(reply, word), other);
}

// Whole lines that answer other commands are removed from the front of the buffer, in place. The
// removal stops at the first line that is the command's own, unknown or unfinished, and what
// follows it stays as it is.
void TestReply::drop_other_replies_data()
{
    QTest::addColumn<QByteArray>("collected");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("own reply kept") << QByteArray("#MRV:1V\r\n") << QByteArray("MRV") << QByteArray("#MRV:1V\r\n");
    // "#MRI:1.5\r\n" goes together with its LF; the next echo is the word waited for, which ends
    // the removal.
    QTest::newRow("other, then own") << QByteArray("#MRI:1.5\r\n#MRV:1V\r") << QByteArray("MRV")
                                     << QByteArray("#MRV:1V\r");
    // Two lines are dropped in one call. The "#MR" left over may be the start of "#MRP", so it has
    // to stay until more bytes arrive.
    QTest::newRow("two others, own begun")
        << QByteArray("#MRI:1\r\n#MST:01\r\n#MR") << QByteArray("MRP") << QByteArray("#MR");
    // The echo is known to be another's, but the line has not ended. If it were dropped now, the
    // rest of it would arrive later with no echo to show whose it is.
    QTest::newRow("other without its cr waits")
        << QByteArray("#MRI:1.5") << QByteArray("MRV") << QByteArray("#MRI:1.5");
    // An unknown echo at the front stops the removal, so nothing is taken out even though the
    // command's own reply stands behind it.
    QTest::newRow("unknown echo kept") << QByteArray("#XY:1\r#MRV:2\r") << QByteArray("MRV")
                                       << QByteArray("#XY:1\r#MRV:2\r");
    // A dropped line takes at most one LF with it; the second one stays in the buffer.
    QTest::newRow("lf of the other, not more") << QByteArray("#MRI:1\r\n\n") << QByteArray("MRV") << QByteArray("\n");
}

void TestReply::drop_other_replies()
{
    QFETCH(QByteArray, collected);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, left);
    drop_other_command_replies(&collected, word);
    QCOMPARE(collected, left);
}

// The status word is a signed 32-bit number in hexadecimal, with white space allowed around it.
// Every refused text gives 0, which is also the word with no bit set, so the result alone does not
// show that parsing failed.
void TestReply::status_word_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");

    QTest::newRow("one") << "1" << 1;
    QTest::newRow("two digits") << "0D" << 0x0D;
    QTest::newRow("lower case") << "8f" << 0x8F;
    QTest::newRow("line end") << "82\r\n" << 0x82;
    QTest::newRow("spaces and line end") << " 9 \r\n" << 9;
    QTest::newRow("plus sign") << "+1F" << 0x1F;
    QTest::newRow("minus sign") << "-1" << -1;
    QTest::newRow("leading zeros") << "000000000000000D" << 0x0D;
    QTest::newRow("largest") << "7FFFFFFF" << std::numeric_limits<qint32>::max();
    // The negative range reaches one further than the positive one. A parser that put the digits
    // into a qint32 before applying the sign would refuse this valid word.
    QTest::newRow("smallest") << "-80000000" << std::numeric_limits<qint32>::min();
    // 80000000 is 2147483648, one more than the largest qint32. It gives 0 and does not wrap round
    // to the smallest value, which would set the top bit.
    QTest::newRow("beyond the largest") << "80000000" << 0;
    QTest::newRow("beyond the smallest") << "-80000001" << 0;
    QTest::newRow("far beyond") << "123456789ABCDEF01" << 0;
    QTest::newRow("not hex") << "zz" << 0;
    QTest::newRow("hex then junk") << "1G" << 0;
    // Many base 16 conversions, strtol among them, accept a 0x prefix. Here the x is junk like any
    // other letter beyond F.
    QTest::newRow("prefix") << "0x1F" << 0;
    QTest::newRow("inner space") << "1 2" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("only white space") << " \r\n" << 0;
    QTest::newRow("lone sign") << "-" << 0;
    QTest::newRow("sign after space") << " -2" << -2;
    // White space is dropped at the ends only; between the sign and the digits it spoils the word.
    QTest::newRow("space after sign") << "- 2" << 0;
}

void TestReply::status_word()
{
    QFETCH(QString, field);
    QFETCH(int, expected);
    QCOMPARE(parse_status_word(field), expected);
}

// Unlike the display functions, this parser checks the echo itself: field 0 must be "#MRSR" in
// capitals, apart from white space around it. A good number behind another echo is refused.
void TestReply::slew_reply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("value") << "#MRSR:25\r\n" << true << 25.0;
    // The parser does not limit the value to what the spin box can show, so a caller that needs
    // the limit has to apply it.
    QTest::newRow("beyond the spin box") << "#MRSR:250\r\n" << true << 250.0;
    QTest::newRow("fraction") << "#MRSR:12.5\r" << true << 12.5;
    QTest::newRow("white space around") << " \r\n#MRSR:7 \r\n" << true << 7.0;
    QTest::newRow("extra field") << "#MRSR:3:9\r\n" << true << 3.0;
    QTest::newRow("space in the value") << "#MRSR: 4 \r\n" << true << 4.0;
    QTest::newRow("no hash") << "MRSR:25\r\n" << false << 0.0;
    QTest::newRow("lower case") << "#mrsr:25\r\n" << false << 0.0;
    QTest::newRow("other echo") << "#MRI:25\r\n" << false << 0.0;
    QTest::newRow("no colon") << "#MRSR\r\n" << false << 0.0;
    QTest::newRow("not a number") << "#MRSR:fast\r\n" << false << 0.0;
    QTest::newRow("empty value") << "#MRSR:\r\n" << false << 0.0;
    QTest::newRow("nothing") << "" << false << 0.0;
}

void TestReply::slew_reply()
{
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const ParsedNumber parsed = parse_slew_reply(reply);
    QCOMPARE(parsed.ok, ok);
    QCOMPARE(parsed.value, value);
}

// top_fault names one fault for a status word with several bits set, and returns null if no fault
// bit is set. Rows with more than one bit pin down the ranking, those with a single bit the texts.
void TestReply::fault_ranking_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("label"); // empty: no fault named
    QTest::addColumn<QString>("message");

    QTest::newRow("none") << 0x00 << ""
                          << "";
    // Bit 0 tells that the output is on and is no fault, so this word gives null like 0x00.
    QTest::newRow("output on only") << 0x01 << ""
                                    << "";
    QTest::newRow("bits above the byte") << 0x100 << ""
                                         << "";
    QTest::newRow("dc link") << 0x04 << "V DC"
                             << "DC Link Voltage out of range";
    // 0xFD is every bit of the byte except 0x02, and the dc link's 0x04 still wins.
    QTest::newRow("dc link over everything") << 0xFD << "V DC"
                                             << "DC Link Voltage out of range";
    // 0x18 holds both 0x08, the MOSFET, and 0x10, the shunt; the MOSFET is named.
    QTest::newRow("mosfet over shunt") << 0x18 << "Temp"
                                       << "MOSFET OVERTEMPERATURE";
    QTest::newRow("shunt") << 0x10 << "Temp"
                           << "SHUNT OVERTEMPERATURE";
    QTest::newRow("load over current") << 0x60 << "Load"
                                       << "Magnet Fault";
    QTest::newRow("over current") << 0x40 << "OVC"
                                  << "Over Current";
    // 0x82 is 0x80 and 0x02 together. The higher bit wins here, while in 0x18 the lower one did,
    // so the ranking follows its own order and not that of the bits.
    QTest::newRow("crowbar over bulk") << 0x82 << "CrowBar"
                                       << "CrowBar";
    QTest::newRow("bulk") << 0x02 << "DC Bulk"
                          << "Warning DC Bulk not OK";
    // As a 32-bit number -1 has every bit set, 0x04 among them, so a negative word is ranked by
    // its bits like any other.
    QTest::newRow("negative word") << -1 << "V DC"
                                   << "DC Link Voltage out of range";
}

void TestReply::fault_ranking()
{
    QFETCH(int, status);
    QFETCH(QString, label);
    QFETCH(QString, message);
    const FaultRow *row = top_fault(status);
    // Rows without a label expect a null pointer, so the test has to leave here before the fields
    // are read.
    if (label.isEmpty()) {
        QVERIFY(!row);
        return;
    }
    // QVERIFY leaves the function when it fails, which keeps the lines below from reading through
    // a null pointer.
    QVERIFY(row);
    QCOMPARE(QString::fromLatin1(row->label), label);
    QCOMPARE(QString::fromLatin1(row->message), message);
    // The bulk warning is the one fault shown in yellow. The expected colour comes from the row's
    // bit, so the table needs no column for it.
    QCOMPARE(row->color, row->bit == STATUS_DC_BULK_WARNING ? FaultColor::Yellow : FaultColor::Red);
}

// These rows go to the same function as the other_command_reply table, with the replies written as
// text.
void TestReply::other_commands_echo_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("other");

    QTest::newRow("own echo") << "#MRI:1.5\r\n" << QByteArray("MRI") << false;
    QTest::newRow("echo of another query") << "#MRP:48.0\r\n" << QByteArray("MRI") << true;
    QTest::newRow("echo of a control command") << "#MON:ACK\r\n" << QByteArray("MST") << true;
    QTest::newRow("longer word is another") << "#MRTS:25\r" << QByteArray("MRT") << true;
    QTest::newRow("shorter word is another") << "#MRT:25\r" << QByteArray("MRTS") << true;
    // White space is trimmed before the "#" and also between the word and its colon, so " #MST "
    // is still read as MST.
    QTest::newRow("white space around it") << " #MST :01\r" << QByteArray("MRI") << true;
    QTest::newRow("without a colon") << "#MRP\r\n" << QByteArray("MRI") << true;
    QTest::newRow("unknown word") << "#XYZ:1\r" << QByteArray("MRI") << false;
    QTest::newRow("lower case is unknown") << "#mrp:1\r" << QByteArray("MRI") << false;
    QTest::newRow("no hash") << "MRP:48\r" << QByteArray("MRI") << false;
    QTest::newRow("empty") << "" << QByteArray("MRI") << false;
    // The word after the "#" is empty, which is no known command, so the reply is not held to be
    // another's.
    QTest::newRow("hash alone") << "#:1\r" << QByteArray("MRI") << false;
    // The known words are not limited to the short ones that begin with M.
    QTest::newRow("password echo") << "#PASSWORD:ACK\r\n" << QByteArray("MWG") << true;
}

void TestReply::other_commands_echo()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, word);
    QFETCH(bool, other);
    QCOMPARE(is_other_command_reply(reply.toLatin1(), word), other);
}

// This is a second table for voltage_display, centred on the unit and on line ends that arrive in
// part or in reverse order.
void TestReply::voltage_value_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("value");

    QTest::newRow("unit and CR LF") << "#MRV:12.345V\r\n"
                                    << "12.345";
    QTest::newRow("unit, LF not yet come") << "#MRV:12.345V\r"
                                           << "12.345";
    QTest::newRow("no unit, CR") << "#MRV:12.3\r"
                                 << "12.3";
    QTest::newRow("unit, space, CR") << "#MRV:2.345V \r"
                                     << "2.345";
    QTest::newRow("no line end at all") << "#MRV:2.345V"
                                        << "2.345";
    QTest::newRow("only one V dropped") << "#MRV:5VV\r"
                                        << "5V";
    QTest::newRow("lower-case v kept") << "#MRV:5v\r"
                                       << "5v";
    QTest::newRow("negative") << "#MRV:-0.750V\r\n"
                              << "-0.750";
    // LF and CR have to go in either order before the V is the last character and can be dropped.
    QTest::newRow("LF before CR") << "#MRV:1.5V\n\r"
                                  << "1.5";
    QTest::newRow("no colon") << "#MRV\r\n"
                              << "";
    QTest::newRow("extra field") << "#MRV:1.0V:x\r"
                                 << "1.0";
}

void TestReply::voltage_value()
{
    QFETCH(QString, reply);
    QFETCH(QString, value);
    QCOMPARE(voltage_display(reply), value);
}

// The decoder takes the bytes whole or not at all: one bad sequence refuses the entire text, and
// no replacement character is put in.
void TestReply::strict_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("0.850") << true << "0.850";
    QTest::newRow("empty") << QByteArray() << true << "";
    QTest::newRow("two-byte character") << QByteArray("25\xc2\xb0") << true << QStringLiteral("25\u00b0");
    // QString::fromUtf8 drops a leading byte-order mark, while here it must come through as
    // U+FEFF. The literal is split because A is a hex digit and would be drawn into the escape
    // before it.
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbf"
                                                        "A")
                                          << true << QStringLiteral("\ufeffA");
    QTest::newRow("invalid bytes") << QByteArray("\xff\xfe\xc3\x28") << false << "";
    QTest::newRow("lone continuation") << QByteArray("a\x80") << false << "";
    // These are the first two bytes of a three-byte character. The "a" before them is not handed
    // over as a partial result.
    QTest::newRow("cut at the end") << QByteArray("a\xe2\x82") << false << "";
    // The two bytes would spell "/", which fits in one; UTF-8 allows only the shortest form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << "";
    // The three bytes would give U+D800, half of a UTF-16 surrogate pair, which UTF-8 may not
    // encode.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false << "";
}

void TestReply::strict_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // The start value shows whether the decoder wrote to its output. After a refusal it must still
    // be there, and after good empty input it must have become the empty string.
    QString decoded = QStringLiteral("untouched");
    QCOMPARE(decode_utf8_exactly(bytes, &decoded), ok);
    QCOMPARE(decoded, ok ? text : QStringLiteral("untouched"));
}

// This main creates no application object, which is enough because nothing here uses a widget or
// an event loop. A test that needs either would need another main macro.
QTEST_APPLESS_MAIN(TestReply)
#include "tst_reply.moc"
