#include <QtTest>

#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <vector>

#include "tango/orvex_supply.h"
#include "tango/orvex_supply_class.h"

// OrvexSupply(1) as the build makes it, held against the tables the device
// class registers: every property with its default, every attribute and every
// command has its entry in its section, and no entry is left of one that went.
class TestServerManual : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void section_lists_the_table_data();
    void section_lists_the_table();

private:
    QString page_;
};

namespace {
// The entries' names of a section of the page: the bold word after each .TP.
QStringList entries(const QString &page, const QString &section)
{
    const int from = page.indexOf(QStringLiteral("\n.SH ") + section + QLatin1Char('\n'));
    if (from < 0)
        return {QStringLiteral("no section ") + section};
    const int to = page.indexOf(QLatin1String("\n.SH "), from + 1);
    const QString body = page.mid(from, to < 0 ? -1 : to - from);
    QStringList names;
    const QRegularExpression entry(QStringLiteral("\\n\\.TP\\n\\\\fB([^\\\\]+)\\\\fR([^\\n]*)"));
    for (auto it = entry.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        names << m.captured(1) + m.captured(2);
    }
    return names;
}
} // namespace

void TestServerManual::initTestCase()
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(KESTRANE_SERVER_MANUAL)});
    QVERIFY(gzip.waitForFinished(30000));
    QCOMPARE(gzip.exitCode(), 0);
    page_ = QString::fromUtf8(gzip.readAllStandardOutput());
    page_.replace(QLatin1String("\\-"), QLatin1String("-"));
    QVERIFY(page_.contains(QLatin1String(".SH NAME\nOrvexSupply ")));
}

void TestServerManual::section_lists_the_table_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("expected");
    QStringList properties;
    for (const SupplyPropertyInfo &p : supply_properties()) {
        const QString fallback = QString::fromUtf8(p.fallback);
        properties << QString::fromUtf8(p.name)
                + (fallback.isEmpty() ? QString() : QStringLiteral(" (default \\fI%1\\fR)").arg(fallback));
    }
    QStringList attributes;
    for (const SupplyAttrInfo &a : SUPPLY_ATTRS)
        attributes << QString::fromUtf8(a.name);
    QStringList commands;
    std::vector<Tango::Command *> made;
    supply_commands(made);
    for (Tango::Command *command : made) {
        const std::unique_ptr<Tango::Command> owned(command);
        commands << QString::fromStdString(command->get_name());
    }
    QTest::newRow("properties") << "DEVICE PROPERTIES" << properties;
    QTest::newRow("attributes") << "ATTRIBUTES" << attributes;
    QTest::newRow("commands") << "COMMANDS" << commands;
}

void TestServerManual::section_lists_the_table()
{
    QFETCH(QString, section);
    QFETCH(QStringList, expected);
    QStringList found = entries(page_, section);
    // Attributes and commands carry their type after the name: compare names.
    if (section != QLatin1String("DEVICE PROPERTIES")) {
        for (QString &name : found)
            name = name.section(QLatin1Char(' '), 0, 0);
    }
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(TestServerManual)
#include "tst_server_manual.moc"
