/*
 * Pins the READBACKS table, which describes for each Quantity the command to send, the names used
 * in outputs and the way its reply is read. The tests first prove that looking up by quantity and
 * indexing by position reach the same row, then compare the fixed facts, and then run sample
 * replies through the row's readout and reading functions. A last check looks for duplicates
 * across rows, which comparing single rows would not point out.
 */
#include <QtTest>

#include <QByteArray>
#include <QSet>

#include "commands/readback_table.h"

// Lets a Quantity be stored in a QVariant, which is how QtTest keeps the values of a data column.
// It has to stand at file scope, ahead of the addColumn calls that use the type.
Q_DECLARE_METATYPE(Quantity)

class TestReadbackTable : public QObject
{
    Q_OBJECT

private slots:
    void rows_by_quantity();
    void facts_data();
    void facts();
    void replies_data();
    void replies();
    void names_apart();
};

// Each quantity finds its own row, and the rows follow the enumeration.
void TestReadbackTable::rows_by_quantity()
{
    // An enumerator's number must equal its position in the table. Inserting a quantity in the
    // enumeration without moving the rows to match fails here.
    for (int i = 0; i < QUANTITY_COUNT; ++i) {
        const auto quantity = Quantity(i);
        QCOMPARE(int(READBACKS[i].quantity), i);
        QCOMPARE(int(readback_row(quantity).quantity), i);
        // Comparing addresses proves that the lookup hands out the table's own row, not a copy
        // with equal contents.
        QCOMPARE(&readback_row(quantity), &READBACKS[i]);
    }
}

void TestReadbackTable::facts_data()
{
    QTest::addColumn<Quantity>("quantity");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("log_column");
    QTest::addColumn<QString>("json_key");
    QTest::addColumn<QString>("tango_attribute");

    // The command is wrapped in QByteArray because QtTest stores a bare string literal as a
    // QString, which would not match the column's type. The plain literals after it go into
    // QString columns.
    QTest::newRow("current") << Quantity::Current << QByteArray("MRI\r\n") << 3 << "A"
                             << "current"
                             << "current_A"
                             << "current_A"
                             << "Current";
    QTest::newRow("voltage") << Quantity::Voltage << QByteArray("MRV\r\n") << 3 << "V"
                             << "voltage"
                             << "voltage_V"
                             << "voltage_V"
                             << "Voltage";
    QTest::newRow("dc link") << Quantity::DcLink << QByteArray("MRP\r\n") << 1 << "V"
                             << "dc link"
                             << "dc_link_V"
                             << "dc_link_V"
                             << "DcLinkVoltage";
    QTest::newRow("temp mosfet") << Quantity::TempMosfet << QByteArray("MRT\r\n") << 1 << "C"
                                 << "temp mosfet"
                                 << "temp_mosfet_C"
                                 << "temp_mosfet_C"
                                 << "MosfetTemperature";
    // MRTS only adds a letter to the mosfet's MRT, so the two commands are easily mixed up. The
    // whole text is compared, line end included.
    QTest::newRow("temp shunt") << Quantity::TempShunt << QByteArray("MRTS\r\n") << 1 << "C"
                                << "temp shunt"
                                << "temp_shunt_C"
                                << "temp_shunt_C"
                                << "ShuntTemperature";
}

// The bytes sent and the names each program's output carries.
void TestReadbackTable::facts()
{
    QFETCH(Quantity, quantity);
    QFETCH(QByteArray, command);
    QFETCH(int, decimals);
    QFETCH(QString, unit);
    QFETCH(QString, label);
    QFETCH(QString, log_column);
    QFETCH(QString, json_key);
    QFETCH(QString, tango_attribute);

    const ReadbackRow &row = readback_row(quantity);
    QCOMPARE(QByteArray(row.command), command);
    QCOMPARE(row.decimals, decimals);
    QCOMPARE(QString::fromLatin1(row.unit), unit);
    QCOMPARE(QString::fromLatin1(row.label), label);
    QCOMPARE(QString::fromLatin1(row.log_column), log_column);
    QCOMPARE(QString::fromLatin1(row.json_key), json_key);
    QCOMPARE(QString::fromLatin1(row.tango_attribute), tango_attribute);
}

void TestReadbackTable::replies_data()
{
    QTest::addColumn<Quantity>("quantity");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("keeps_last");

    // The text is rounded to 1.235, but the number keeps every digit sent.
    QTest::newRow("current, three decimals") << Quantity::Current << "#MRI:1.23456\r\n"
                                             << "1.235" << true << 1.23456 << false;
    // For the current, a field that is no number is still shown as it came, with ok false.
    QTest::newRow("current, no number") << Quantity::Current << "#MRI:ERR\r\n"
                                        << "ERR" << false << 0.0 << false;
    QTest::newRow("voltage, as sent") << Quantity::Voltage << "#MRV:12.345V\r\n"
                                      << "12.345" << true << 12.345 << false;
    // 25.25 lies exactly halfway between two tenths and must go up to 25.3. Rounding halves to the
    // even digit would give 25.2.
    QTest::newRow("dc link, tenths") << Quantity::DcLink << "#MRP:25.25\r\n"
                                     << "25.3" << true << 25.25 << true;
    QTest::newRow("temp mosfet, tenths") << Quantity::TempMosfet << "#MRT:31.04\r\n"
                                         << "31.0" << true << 31.04 << true;
    // An empty field yields the text "0.0" although nothing was read. Code that shows the text has
    // to look at ok and keeps_last first, or it would present a reading that the supply never
    // sent.
    QTest::newRow("temp shunt, no number") << Quantity::TempShunt << "#MRTS:\r\n"
                                           << "0.0" << false << 0.0 << true;
}

// Each row reads its quantity's reply by that quantity's rule.
void TestReadbackTable::replies()
{
    QFETCH(Quantity, quantity);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QFETCH(bool, ok);
    QFETCH(double, value);
    QFETCH(bool, keeps_last);

    const ReadbackRow &row = readback_row(quantity);
    const Readout readout = row.readout(reply);
    QCOMPARE(readout.text, shown);
    QCOMPARE(readout.number.ok, ok);
    // reading() gives the number without the text. It must agree with readout() on the same reply,
    // so that a caller may use either.
    const ParsedNumber number = row.reading(reply);
    QCOMPARE(number.ok, ok);
    // The number is compared only after a successful read, so the 0.0 in the failing rows is a
    // filler and promises nothing.
    if (ok) {
        QCOMPARE(readout.number.value, value);
        QCOMPARE(number.value, value);
    }
    QCOMPARE(row.keeps_last, keeps_last);
    // Ties the flag to the decimals: rows with one decimal, such as the DC link and the
    // temperatures, round to tenths, while current and voltage with three do not.
    QCOMPARE(row.rounds_to_tenths, row.decimals == 1);
    // Only a readout that shows the reply's own text shows it as sent.
    QCOMPARE(row.shown_as_sent, quantity == Quantity::Voltage);
}

// No two rows share a command or a name in any program's output.
void TestReadbackTable::names_apart()
{
    // A set drops duplicates, so one repeated name leaves it one short of QUANTITY_COUNT. Units
    // are left out on purpose of the check's rule: voltage and DC link both use "V".
    QSet<QByteArray> commands, columns, keys, attributes;
    for (const ReadbackRow &row : READBACKS) {
        commands.insert(row.command);
        columns.insert(row.log_column);
        keys.insert(row.json_key);
        attributes.insert(row.tango_attribute);
    }
    QCOMPARE(commands.size(), QUANTITY_COUNT);
    QCOMPARE(columns.size(), QUANTITY_COUNT);
    QCOMPARE(keys.size(), QUANTITY_COUNT);
    QCOMPARE(attributes.size(), QUANTITY_COUNT);
}

QTEST_GUILESS_MAIN(TestReadbackTable)
#include "tst_readback_table.moc"
