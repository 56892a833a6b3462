/*
 * Checks two string functions with tables of inputs: each _data slot fills a table, and Qt Test
 * runs the slot of the matching name once per row. is_dotted_ipv4 has to accept four fields of one
 * to three decimal digits, each at most 255, with nothing around them. dot_one_line has to give a
 * line for other text as well, since its rows include addresses that is_dotted_ipv4 refuses.
 */
#include <QtTest>

#include "netmodule/module_text.h"

class TestModuleText : public QObject
{
    Q_OBJECT

private slots:
    void dotted_ipv4_data();
    void dotted_ipv4();
    void dot_one_line_data();
    void dot_one_line();
};

void TestModuleText::dotted_ipv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "192.168.1.20" << true;
    QTest::newRow("lowest") << "0.0.0.0" << true;
    QTest::newRow("highest") << "255.255.255.255" << true;
    // Zeros in front are accepted as long as a field keeps to three digits; 0007 below is refused.
    QTest::newRow("leading zeros") << "010.000.000.007" << true;
    QTest::newRow("field above 255") << "192.168.1.256" << false;
    QTest::newRow("two fields") << "10.0" << false;
    QTest::newRow("three fields") << "10.0.0" << false;
    QTest::newRow("five fields") << "10.0.0.7.1" << false;
    QTest::newRow("empty field") << "10..0.7" << false;
    QTest::newRow("trailing dot") << "10.0.0.7." << false;
    QTest::newRow("four digits") << "10.0.0.0007" << false;
    QTest::newRow("sign") << "10.0.0.+7" << false;
    QTest::newRow("negative") << "10.0.0.-7" << false;
    QTest::newRow("space around") << " 10.0.0.7" << false;
    QTest::newRow("space inside") << "10.0. 0.7" << false;
    QTest::newRow("hexadecimal") << "10.0.0.0x7" << false;
    // Unicode counts this character as a decimal digit, so a check built on QChar::isDigit would
    // let it through.
    QTest::newRow("other digits") << QString::fromUtf8("10.0.0.\u0667") << false;
    QTest::newRow("host name") << "supply.local" << false;
    QTest::newRow("IPv6") << "fe80::1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestModuleText::dotted_ipv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(is_dotted_ipv4(text), valid);
}

void TestModuleText::dot_one_line_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("line");
    QTest::newRow("10.0.0.7") << "10.0.0.7"
                              << "10.0.0.1\r\n";
    QTest::newRow("192.168.1.20") << "192.168.1.20"
                                  << "192.168.1.1\r\n";
    QTest::newRow("fewer than three dots") << "10.0"
                                           << "10.0.1\r\n";
    // The first three fields are kept and .1 follows, so both 4 and 5 are dropped.
    QTest::newRow("more fields") << "1.2.3.4.5"
                                 << "1.2.3.1\r\n";
    QTest::newRow("empty") << ""
                           << ".1\r\n";
}

void TestModuleText::dot_one_line()
{
    QFETCH(QString, address);
    QFETCH(QString, line);
    // The leading :: picks the free function; inside the class the slot of the same name hides it.
    QCOMPARE(::dot_one_line(address), line);
}

QTEST_APPLESS_MAIN(TestModuleText)
#include "tst_module_text.moc"
