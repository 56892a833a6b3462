/*
 * Drives the main window against a simulated supply and checks what its labels, colours and status
 * bar show for exact reply bytes. A test sets the reply for a command word, has the probe run the
 * matching read, and then inspects the window and the lines the supply received. One bench is
 * shared by all tests, and init() settles it before each data row, so a test that depends on an
 * earlier window state must set that state up itself. The status tests go further and send several
 * words in a row, because fault marks outlast the word that set them.
 */
#include <QtTest>

#include <memory>

#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>

#include "link/command_codes.h"
#include "supply_bench.h"

namespace {
// GREEN marks an output that is on, PALE a label without a mark, RED a fault and YELLOW the bulk
// warning. The values are compared exactly with the labels' backgrounds.
const QColor GREEN(30, 250, 30);
const QColor PALE(235, 235, 255);
const QColor RED(255, 126, 126);
const QColor YELLOW(250, 250, 60);
// Stands for the window's own background, on which a stale label stands.
const QColor NEUTRAL(1, 2, 3);

// Stands for "the command that reads the current", which has no queue code.
constexpr int READ_CURRENT = -100;

// The order is that of the "colours" column in colours_latch_data(): fault, dc link, mosfet,
// shunt. Changing one without the other compares the wrong labels.
const char *const MARKED_LABELS[] = {"fault_label", "dc_link_label", "temp_label_M", "temp_label_S"};
} // namespace

class TestReadbacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void readback_data();
    void readback();
    void reading_told_data();
    void reading_told();
    void status_data();
    void status();
    void colours_latch_data();
    void colours_latch();
    void fault_message_lasts_two_seconds();
    void queue_codes_reach_their_labels();

private:
    QLabel *label(const char *name) { return kt::find<QLabel>(&bench->window, name); }
    QString message() { return bench->window.statusBar()->currentMessage(); }
    // Read from the live palette, as the window's background depends on style and platform. The
    // data rows therefore hold NEUTRAL, which the tests swap for this colour just before
    // comparing.
    QColor neutral() { return bench->window.palette().color(QPalette::Window); }
    // Runs the status read with this exact reply from the supply.
    void status_reply(const QByteArray &reply);

    // Built in initTestCase() and kept for the whole run, so the connection is made once. Replies
    // set by one row would reach the next if init() did not settle the bench.
    std::unique_ptr<SupplyBench> bench;
};

void TestReadbacks::initTestCase()
{
    bench = std::make_unique<SupplyBench>(SupplyBench::options_at(QStringLiteral("127.0.30.1")));
    QVERIFY(bench->connect());
    // A missing reply costs 20 waits; keep them short.
    bench->probe.set_ans_wait_ms(15);
}

// QtTest calls this before each data row, not just once per test function. The status bar is
// cleared too, since a fault message from the row before could still be showing.
void TestReadbacks::init()
{
    bench->settle();
    bench->window.statusBar()->clearMessage();
}

// The reply must be in place before the read is run. It stays set afterwards, until the next
// set_reply() or the settling in init().
void TestReadbacks::status_reply(const QByteArray &reply)
{
    bench->host.set_reply("MST", reply);
    bench->probe.run(CMD_READ_STATUS);
}

void TestReadbacks::readback_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");

    const QString current = QStringLiteral("current_display_label");
    QTest::newRow("current cr lf") << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:1.5\r\n") << current
                                   << "1.500";
    QTest::newRow("current negative, cr")
        << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:-0.5\r") << current << "-0.500";
    // 0.0004 is below half of the last shown digit, so three decimals give 0.000.
    QTest::newRow("current rounds to zero")
        << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:0.0004\r\n") << current << "0.000";
    QTest::newRow("current spaces") << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI: 2.5 \r\n") << current
                                    << "2.500";
    // The current's label shows the unreadable text itself. The temperatures and the DC link
    // further down keep their old text instead.
    QTest::newRow("current not a number")
        << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:abc\r\n") << current << "abc";
    QTest::newRow("current no colon") << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI\r\n") << current << "";
    // An empty array stands for a supply that does not answer. The current's label goes blank
    // then, so that an old current is not taken for a fresh one.
    QTest::newRow("current no reply") << READ_CURRENT << QByteArray("MRI") << QByteArray() << current << "";
    // The length is given because the constructor would otherwise stop at the first NUL and the
    // bytes behind it would never be sent. The digits after the NUL must not count: 1.25 is read,
    // not 1.2599.
    QTest::newRow("current up to the nul") << READ_CURRENT << QByteArray("MRI")
                                           << QByteArray("#MRI:1.25\0"
                                                         "99\r\n",
                                                  12)
                                           << current << "1.250";
    // The literal is split because a hex escape takes in every hex digit that follows, and "A" is
    // one. Byte b5 must come out as its Latin-1 character, and as "5" followed by it is no number,
    // the field is shown unchanged.
    QTest::newRow("current latin-1") << READ_CURRENT << QByteArray("MRI")
                                     << QByteArray("#MRI:5\xb5"
                                                   "A\r\n")
                                     << current
                                     << QString::fromLatin1("5\xb5"
                                                            "A");

    const QString mosfet = QStringLiteral("temp_label_M");
    QTest::newRow("mosfet half away from zero")
        << int(CMD_READ_TEMP_M) << QByteArray("MRT") << QByteArray("#MRT:25.25\r\n") << mosfet << "25.3";
    // Halves move away from zero on the negative side as well: -0.25 becomes -0.3, not -0.2.
    QTest::newRow("mosfet negative half")
        << int(CMD_READ_TEMP_M) << QByteArray("MRT") << QByteArray("#MRT:-0.25\r") << mosfet << "-0.3";
    QTest::newRow("mosfet whole") << int(CMD_READ_TEMP_M) << QByteArray("MRT") << QByteArray("#MRT:41\r") << mosfet
                                  << "41.0";
    QTest::newRow("mosfet small") << int(CMD_READ_TEMP_M) << QByteArray("MRT") << QByteArray("#MRT:0.04\r") << mosfet
                                  << "0.0";

    const QString shunt = QStringLiteral("temp_label_S");
    // A temperature or the DC link that was not read keeps what it showed
    // (here "before"): the supply sent no "0.0".
    QTest::newRow("shunt not a number") << int(CMD_READ_TEMP_S) << QByteArray("MRTS") << QByteArray("#MRTS:xyz\r")
                                        << shunt << "before";
    // Silence is treated like an unreadable number: the label keeps "before".
    QTest::newRow("shunt no reply") << int(CMD_READ_TEMP_S) << QByteArray("MRTS") << QByteArray() << shunt << "before";
    // 30.96 rounds up across the whole degree, to 31.0.
    QTest::newRow("shunt value") << int(CMD_READ_TEMP_S) << QByteArray("MRTS") << QByteArray("#MRTS:30.96\r\n") << shunt
                                 << "31.0";

    const QString dc_link = QStringLiteral("dc_link_label");
    // The value is the field between the first and the second colon, so the trailing ":9" is
    // ignored.
    QTest::newRow("dc link extra colons")
        << int(CMD_READ_DC_LINK) << QByteArray("MRP") << QByteArray("#MRP:48.0:9\r") << dc_link << "48.0";
    QTest::newRow("dc link no colon") << int(CMD_READ_DC_LINK) << QByteArray("MRP") << QByteArray("#MRP\r\n") << dc_link
                                      << "before";

    const QString voltage = QStringLiteral("voltage_display_label");
    // The voltage is shown as sent, without its unit and line end. Digits are not padded: the next
    // row shows 12.3 and not 12.300.
    QTest::newRow("voltage unit and cr lf")
        << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray("#MRV:12.345V\r\n") << voltage << "12.345";
    QTest::newRow("voltage cr only") << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray("#MRV:12.3\r")
                                     << voltage << "12.3";
    QTest::newRow("voltage unit and cr only")
        << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray("#MRV:2.345V\r") << voltage << "2.345";
    // Unlike the DC link, a voltage that was not read empties its label.
    QTest::newRow("voltage no reply") << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray() << voltage << "";
    // Only the unit and the line end are cut, so the space before the "V" stays in the label:
    // "high V" is shown as "high ".
    QTest::newRow("voltage not parsed") << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray("#MRV:high V\r\n")
                                        << voltage << "high ";

    const QString model = QStringLiteral("ps_version_label");
    const QString firmware = QStringLiteral("firmware_version_label");
    // Splitting "#MVER:A:B:C" at the colons gives the fields #MVER, A, B and C. The model is the
    // third and the firmware the fourth.
    QTest::newRow("model") << int(CMD_READ_VERSION) << QByteArray("MVER") << QByteArray("#MVER:A:B:C\r\n") << model
                           << "B";
    QTest::newRow("firmware keeps its line end")
        << int(CMD_READ_VERSION) << QByteArray("MVER") << QByteArray("#MVER:A:B:C\r\n") << firmware << "C\r\n";
    // The fields of the version reply are not trimmed. Whichever comes last carries the line end,
    // here the model with "B\r".
    QTest::newRow("model is the last field")
        << int(CMD_READ_VERSION) << QByteArray("MVER") << QByteArray("#MVER:A:B\r") << model << "B\r";
    // A missing fourth field empties the firmware label and does not leave the previous version
    // standing.
    QTest::newRow("firmware missing") << int(CMD_READ_VERSION) << QByteArray("MVER") << QByteArray("#MVER:A:B\r")
                                      << firmware << "";
    QTest::newRow("model no reply") << int(CMD_READ_VERSION) << QByteArray("MVER") << QByteArray() << model << "";
}

void TestReadbacks::readback()
{
    QFETCH(int, code);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(QString, label);
    QFETCH(QString, expected);

    auto *target = kt::find<QLabel>(&bench->window, label.toLatin1().constData());
    QVERIFY(target);
    // The marker text tells a label that was left alone from one that was written, even if the
    // written text is empty.
    target->setText(QStringLiteral("before"));
    bench->window.statusBar()->showMessage(QStringLiteral("untouched"));
    bench->host.set_reply(word, reply);
    // Reading the current has no queue code to pass to run(), so the probe has a call of its own
    // for it.
    if (code == READ_CURRENT)
        bench->probe.read_current();
    else
        bench->probe.run(code);

    QCOMPARE(target->text(), expected);
    // The comparison is retried because the supply may record the line a little later than the
    // window finishes. It also proves that exactly one command went out, even when no reply came.
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{word});
    // A readback reports nothing of its own.
    QCOMPARE(message(), QStringLiteral("untouched"));
}

void TestReadbacks::reading_told_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("current") << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:1.2345\r\n")
                             << int(Quantity::Current) << "current_display_label" << true << 1.2345;
    QTest::newRow("current not a number") << READ_CURRENT << QByteArray("MRI") << QByteArray("#MRI:abc\r\n")
                                          << int(Quantity::Current) << "current_display_label" << false << 0.0;
    QTest::newRow("voltage") << int(CMD_READ_VOLTAGE) << QByteArray("MRV") << QByteArray("#MRV:12.345V\r\n")
                             << int(Quantity::Voltage) << "voltage_display_label" << true << 12.345;
    // The number told is the unrounded 47.96, although the label shows tenths.
    QTest::newRow("dc link") << int(CMD_READ_DC_LINK) << QByteArray("MRP") << QByteArray("#MRP:47.96\r")
                             << int(Quantity::DcLink) << "dc_link_label" << true << 47.96;
    QTest::newRow("mosfet") << int(CMD_READ_TEMP_M) << QByteArray("MRT") << QByteArray("#MRT:25.25\r\n")
                            << int(Quantity::TempMosfet) << "temp_label_M" << true << 25.25;
    // Nothing was read, so ok is false and the number is 0.0, but the text told must still be the
    // one the label goes on showing.
    QTest::newRow("shunt silent") << int(CMD_READ_TEMP_S) << QByteArray("MRTS") << QByteArray()
                                  << int(Quantity::TempShunt) << "temp_label_S" << false << 0.0;
}

// Each readback tells the window's pages once of what its readout shows and
// of the number shown, from the same read.
void TestReadbacks::reading_told()
{
    QFETCH(int, code);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(int, quantity);
    QFETCH(QString, label);
    QFETCH(bool, ok);
    QFETCH(double, value);

    QList<QPair<Quantity, Readout>> told;
    // The lambda holds a reference to the local list, so the connection must not outlive this
    // function.
    const QMetaObject::Connection heard
        = QObject::connect(&bench->window, &Kestrane::reading_shown, [&told](Quantity q, const Readout &readout) {
              told.append({q, readout});
          });
    bench->host.set_reply(word, reply);
    if (code == READ_CURRENT)
        bench->probe.read_current();
    else
        bench->probe.run(code);
    // Disconnected ahead of the comparisons, because a failing QCOMPARE returns at once and would
    // leave the window connected to a list that no longer exists.
    QObject::disconnect(heard);

    // The count comes first: with an empty list the at(0) calls below would be out of range.
    QCOMPARE(told.size(), 1);
    QCOMPARE(int(told.at(0).first), quantity);
    // The label is the reference here, not a fixed text, so pages that listen to the signal and
    // the window itself cannot show different readings.
    QCOMPARE(told.at(0).second.text, kt::find<QLabel>(&bench->window, label.toLatin1().constData())->text());
    QCOMPARE(told.at(0).second.number.ok, ok);
    QCOMPARE(told.at(0).second.number.value, value);
}

// The word is hexadecimal, and the rows pin its bits: 1 output on, 2 bulk warning, 4 DC link, 8
// mosfet, 10 shunt, 20 load, 40 over current, 80 crowbar. When several faults are set, one of them
// is named and gives the message.
void TestReadbacks::status_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QColor>("output_colour");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QColor>("fault_colour");
    QTest::addColumn<QColor>("dc_link_colour");
    QTest::addColumn<QColor>("mosfet_colour");
    QTest::addColumn<QColor>("shunt_colour");
    QTest::addColumn<QString>("message"); // empty: none shown

    QTest::newRow("on") << QByteArray("#MST:1\r") << "ON" << GREEN << "No" << PALE << PALE << PALE << PALE << "";
    QTest::newRow("off") << QByteArray("#MST:0\r\n") << "OFF" << PALE << "No" << PALE << PALE << PALE << PALE << "";
    // 0D is 8 + 4 + 1: output on, with the mosfet and DC link faults together. The DC link wins,
    // and the mosfet label stays unmarked although its bit is set.
    QTest::newRow("dc link over mosfet") << QByteArray("#MST:0D\r") << "ON" << GREEN << "V DC" << RED << RED << PALE
                                         << PALE << "DC Link Voltage out of range";
    QTest::newRow("mosfet") << QByteArray("#MST:8\r\n") << "OFF" << PALE << "Temp" << RED << PALE << RED << PALE
                            << "MOSFET OVERTEMPERATURE";
    QTest::newRow("shunt") << QByteArray("#MST:11\r\n") << "ON" << GREEN << "Temp" << RED << PALE << PALE << RED
                           << "SHUNT OVERTEMPERATURE";
    QTest::newRow("load") << QByteArray("#MST:20\r\n") << "OFF" << PALE << "Load" << RED << PALE << PALE << PALE
                          << "Magnet Fault";
    QTest::newRow("over current") << QByteArray("#MST:40\r\n") << "OFF" << PALE << "OVC" << RED << PALE << PALE << PALE
                                  << "Over Current";
    // 82 is 80 + 2. The crowbar fault takes the place of the bulk warning, so the fault label is
    // red and not yellow.
    QTest::newRow("crowbar over bulk") << QByteArray("#MST:82\r") << "OFF" << PALE << "CrowBar" << RED << PALE << PALE
                                       << PALE << "CrowBar";
    QTest::newRow("bulk") << QByteArray("#MST:2\r") << "OFF" << PALE << "DC Bulk" << YELLOW << PALE << PALE << PALE
                          << "Warning DC Bulk not OK";
    // c5 is 80 + 40 + 4 + 1, so the DC link also goes before crowbar and over current.
    QTest::newRow("lower case hex") << QByteArray("#MST:c5\r\n") << "ON" << GREEN << "V DC" << RED << RED << PALE
                                    << PALE << "DC Link Voltage out of range";
    // 100 has its single bit above the low eight. It neither switches the output on nor names a
    // fault, yet it counts as a valid word, so the colours are not stale.
    QTest::newRow("bit above the byte") << QByteArray("#MST:100\r") << "OFF" << PALE << "No" << PALE << PALE << PALE
                                        << PALE << "";
    // A reply without a status word leaves the output state and the fault as
    // they were ("ON", "No"), stale; every colour of the last word gives way to
    // the window's own background (NEUTRAL).
    QTest::newRow("beyond 32 bits signed")
        << QByteArray("#MST:80000000\r") << "ON" << NEUTRAL << "No" << NEUTRAL << NEUTRAL << NEUTRAL << NEUTRAL << "";
    // 7FFFFFFF is the highest word accepted, and one more, the row above, is no status word. All
    // its low bits are set, so the DC link is named as the first in rank.
    QTest::newRow("largest signed") << QByteArray("#MST:7FFFFFFF\r") << "ON" << GREEN << "V DC" << RED << RED << PALE
                                    << PALE << "DC Link Voltage out of range";
    QTest::newRow("not hex") << QByteArray("#MST:zz\r") << "ON" << NEUTRAL << "No" << NEUTRAL << NEUTRAL << NEUTRAL
                             << NEUTRAL << "";
    // 9 is 8 + 1. Spaces around the reply and around the field do not spoil the word.
    QTest::newRow("spaces") << QByteArray(" #MST: 9 \r\n") << "ON" << GREEN << "Temp" << RED << PALE << RED << PALE
                            << "MOSFET OVERTEMPERATURE";
    QTest::newRow("no colon") << QByteArray("#MST\r\n") << "ON" << NEUTRAL << "No" << NEUTRAL << NEUTRAL << NEUTRAL
                              << NEUTRAL << "";
    QTest::newRow("no reply") << QByteArray() << "ON" << NEUTRAL << "No" << NEUTRAL << NEUTRAL << NEUTRAL << NEUTRAL
                              << "";
    // The literal is split so that "\0" and "4" do not merge into one octal escape, and the length
    // of 9 carries the NUL along. The word is 1. If the 4 counted, 14 would report the shunt and
    // the DC link.
    QTest::newRow("up to the nul") << QByteArray("#MST:1\0"
                                                 "4\r",
        9) << "ON" << GREEN << "No" << PALE
                                   << PALE << PALE << PALE << "";
}

void TestReadbacks::status()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, output);
    QFETCH(QColor, output_colour);
    QFETCH(QString, fault);
    QFETCH(QColor, fault_colour);
    QFETCH(QColor, dc_link_colour);
    QFETCH(QColor, mosfet_colour);
    QFETCH(QColor, shunt_colour);
    QFETCH(QString, message);

    // From a supply that reported an output that was on and no fault.
    status_reply("#MST:1\r\n");
    // Proves that the starting state was reached. Without it, the rows that expect "ON" to be kept
    // could fail for another reason than the one they test.
    QCOMPARE(label("on_off_label")->text(), QStringLiteral("ON"));
    bench->window.statusBar()->clearMessage();
    // Forgets the first MST, so that the last check counts just the line of the read under test.
    bench->host.clear_wire();

    status_reply(reply);
    // Must be worked out before the loop below, which replaces NEUTRAL by the palette's colour and
    // so removes the sign of a stale row.
    const bool stale = output_colour == NEUTRAL;
    for (QColor *colour : {&output_colour, &fault_colour, &dc_link_colour, &mosfet_colour, &shunt_colour})
        if (*colour == NEUTRAL)
            *colour = neutral();
    QCOMPARE(label("on_off_label")->text(), output);
    QCOMPARE(kt::background(label("on_off_label")), output_colour);
    QCOMPARE(label("fault_label")->text(), fault);
    QCOMPARE(kt::background(label("fault_label")), fault_colour);
    // A stale state is shown twice over: by the neutral background and by a disabled label. The
    // next valid word has to enable it again.
    QCOMPARE(label("on_off_label")->isEnabled(), !stale);
    QCOMPARE(label("fault_label")->isEnabled(), !stale);
    QCOMPARE(kt::background(label("dc_link_label")), dc_link_colour);
    QCOMPARE(kt::background(label("temp_label_M")), mosfet_colour);
    QCOMPARE(kt::background(label("temp_label_S")), shunt_colour);
    // The local from QFETCH hides the method of the same name, hence this->.
    QCOMPARE(this->message(), message);
    QTRY_COMPARE(bench->host.lines(), QList<QByteArray>{"MST"});
}

// Each row is a sequence of words, and the expected state is the one after the last. The marks of
// the DC link and the temperatures add up from word to word until a word without a fault arrives.
void TestReadbacks::colours_latch_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<QColor>>("colours"); // fault, dc link, mosfet, shunt

    // The second word reports the mosfet alone. The fault text follows it, but the DC link stays
    // red from the first word.
    QTest::newRow("dc link then mosfet") << QList<QByteArray>{"#MST:4\r", "#MST:8\r"} << "Temp"
                                         << QList<QColor>{RED, RED, RED, PALE};
    QTest::newRow("cleared") << QList<QByteArray>{"#MST:4\r", "#MST:8\r", "#MST:0\r"} << "No"
                             << QList<QColor>{PALE, PALE, PALE, PALE};
    // 14 is 10 + 4, two faults at once. The following 1 has just the output bit, which does not
    // count as a fault and so does not stop the clearing.
    QTest::newRow("cleared with the output on")
        << QList<QByteArray>{"#MST:14\r", "#MST:1\r"} << "No" << QList<QColor>{PALE, PALE, PALE, PALE};
    // A load fault has no reading label of its own, so the only mark besides the fault label is
    // the DC link's earlier one.
    QTest::newRow("dc link then load") << QList<QByteArray>{"#MST:4\r", "#MST:20\r"} << "Load"
                                       << QList<QColor>{RED, RED, PALE, PALE};
    // The fault label takes the colour of the latest word, yellow for the warning, while the shunt
    // keeps its red.
    QTest::newRow("shunt then bulk") << QList<QByteArray>{"#MST:10\r", "#MST:2\r"} << "DC Bulk"
                                     << QList<QColor>{YELLOW, PALE, PALE, RED};
    // It takes three words to mark all three labels, since a single word marks only the fault it
    // names.
    QTest::newRow("all three marked") << QList<QByteArray>{"#MST:10\r", "#MST:8\r", "#MST:4\r"} << "V DC"
                                      << QList<QColor>{RED, RED, RED, RED};
    // No word clears nothing: the fault stays named, and every colour waits,
    // on the neutral background, for the next word.
    QTest::newRow("out of range keeps") << QList<QByteArray>{"#MST:1C\r", "#MST:80000000\r"} << "V DC"
                                        << QList<QColor>{NEUTRAL, NEUTRAL, NEUTRAL, NEUTRAL};
    QTest::newRow("silence keeps") << QList<QByteArray>{"#MST:4\r", QByteArray()} << "V DC"
                                   << QList<QColor>{NEUTRAL, NEUTRAL, NEUTRAL, NEUTRAL};
    // The marks are hidden during the silence, not forgotten: the last word reports the mosfet
    // alone, yet the DC link turns red again with it.
    QTest::newRow("the next word shows its colours")
        << QList<QByteArray>{"#MST:4\r", QByteArray(), "#MST:8\r"} << "Temp" << QList<QColor>{RED, RED, RED, PALE};
}

void TestReadbacks::colours_latch()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QString, fault);
    QFETCH(QList<QColor>, colours);

    // A word without a fault clears the marks left by earlier rows, which would otherwise be added
    // to this row's.
    status_reply("#MST:0\r");
    for (const QByteArray &reply : replies)
        status_reply(reply);
    QCOMPARE(label("fault_label")->text(), fault);
    QList<QColor> shown;
    // The colours are collected in the order of MARKED_LABELS and compared as one list with the
    // row's.
    for (const char *name : MARKED_LABELS)
        shown << kt::background(label(name));
    for (QColor &colour : colours)
        if (colour == NEUTRAL)
            colour = neutral();
    QCOMPARE(shown, colours);
}

void TestReadbacks::fault_message_lasts_two_seconds()
{
    QElapsedTimer clock;
    // Started before the read, so the measured time includes the read itself as well as the time
    // the message stood.
    clock.start();
    status_reply("#MST:40\r\n");
    QCOMPARE(message(), QStringLiteral("Over Current"));
    // The limit is generous so that a slow machine does not fail the test. The lower bound below
    // is what tells two seconds from a shorter message.
    QTRY_VERIFY_WITH_TIMEOUT(message().isEmpty(), 10000);
    // Timers may fire a little early; an acknowledgement's second is far below this.
    QVERIFY2(clock.elapsed() >= 1600, qPrintable(QString::number(clock.elapsed())));

    // The next status poll renews it, and a fault-free word shows nothing.
    status_reply("#MST:40\r\n");
    // The fault-free word must not wipe the message either: it stays until its own time runs out.
    status_reply("#MST:0\r\n");
    QCOMPARE(message(), QStringLiteral("Over Current"));
}

void TestReadbacks::queue_codes_reach_their_labels()
{
    // Through the poll tick, against the simulator's own readings.
    bench->probe.set_queue(
        {CMD_READ_STATUS, CMD_READ_DC_LINK, CMD_READ_TEMP_M, CMD_READ_TEMP_S, CMD_READ_VOLTAGE, CMD_READ_VERSION});
    // Six codes get twelve ticks, two for each, because a tick need not take a code from the
    // queue. The empty queue checked next proves that all six were taken.
    for (int tick = 0; tick < 12; ++tick)
        bench->probe.tick();
    QCOMPARE(bench->probe.queue(), QList<int>{});
    const sim::State state = bench->host.state();
    QCOMPARE(label("dc_link_label")->text(), QStringLiteral("48.0"));
    // The expected temperatures come from the simulator's state, so a change of its readings needs
    // no change here. Only the rounding to one decimal is fixed.
    QCOMPARE(label("temp_label_M")->text(), QString::number(state.temp_mosfet_c, 'f', 1));
    QCOMPARE(label("temp_label_S")->text(), QString::number(state.temp_shunt_c, 'f', 1));
    QCOMPARE(label("voltage_display_label")->text(), QStringLiteral("0.000"));
    // No code for the current was queued, so this reading has to come from outside the queue.
    QCOMPARE(label("current_display_label")->text(), QStringLiteral("0.000"));
    QCOMPARE(label("ps_version_label")->text(), QStringLiteral("ORVEX-2048-SIM"));
    // The line end belongs to the expected text, as the firmware is the last field of the version
    // reply and is shown untrimmed.
    QCOMPARE(label("firmware_version_label")->text(), QStringLiteral("2.4.1\r\n"));
    QCOMPARE(label("on_off_label")->text(), QStringLiteral("OFF"));
    QCOMPARE(label("fault_label")->text(), QStringLiteral("No"));
}

KESTRANE_TEST_MAIN(TestReadbacks)
#include "tst_readbacks.moc"
