// The Main page's readouts tell a value that was read from one that was not:
// each looks stale (disabled: the same text, dimmed, on the window's own
// background instead of a status colour) from start, from a link drop and
// from a reply that is missing or does not parse, until a reply that parses
// is shown in it.
#include <QtTest>

#include <memory>

#include <QImage>
#include <QLabel>
#include <QMap>

#include "app/label_color.h"
#include "link/command_codes.h"
#include "supply_bench.h"

namespace {
// readouts_where and all_readouts both walk this array, so their lists come out in the same order
// and can be compared directly. A readout missing here has its state checked by no test.
const char *const READOUTS[] = {"voltage_display_label", "current_display_label", "on_off_label", "dc_link_label",
    "temp_label_S", "temp_label_M", "fault_label"};
// Stands for "the command that reads the current", which has no queue code.
constexpr int READ_CURRENT = -100;
// Tests tick 2 * CYCLE = 18 times and then expect every readout to have been read at least once,
// the current included.
constexpr int CYCLE = 9;

// Tests compare the whole list, so one label in the wrong state is enough to fail. isEnabled is
// also false when a parent widget is disabled, so a readout counts as enabled only if its parents
// are too.
QStringList readouts_where(Kestrane &w, bool enabled)
{
    QStringList names;
    for (const char *name : READOUTS)
        if (kt::find<QLabel>(&w, name)->isEnabled() == enabled)
            names << QString::fromLatin1(name);
    return names;
}

QStringList all_readouts()
{
    QStringList names;
    for (const char *name : READOUTS)
        names << QString::fromLatin1(name);
    return names;
}

// Keyed by object name, so that snapshots from before and after a link drop can be compared whole
// and a single text still be looked up.
QMap<QString, QString> readout_texts(Kestrane &w)
{
    QMap<QString, QString> texts;
    for (const char *name : READOUTS)
        texts.insert(QString::fromLatin1(name), kt::find<QLabel>(&w, name)->text());
    return texts;
}

QMap<QString, QColor> readout_backgrounds(Kestrane &w)
{
    QMap<QString, QColor> colours;
    for (const char *name : READOUTS)
        colours.insert(QString::fromLatin1(name), kt::background(kt::find<QLabel>(&w, name)));
    return colours;
}

using Look = kt::DrawnLook;
using kt::drawn_look;

// The tolerance applies to each channel separately and is inclusive. It is needed because smoothed
// glyph edges blend the text colour with the background, and thin strokes may not reach the pure
// text colour.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

class TestReadouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stale_from_start();
    void only_a_reply_that_parses_restores_data();
    void only_a_reply_that_parses_restores();
    void drop_greys_and_a_read_restores_data();
    void drop_greys_and_a_read_restores();
    void stale_look_keeps_text_loses_colour_data();
    void stale_look_keeps_text_loses_colour();

private:
    // The read is finished when this returns, so callers check the label at once. READ_CURRENT has
    // to be caught here because it is no code that the probe's run could be given.
    void run(int code)
    {
        if (code == READ_CURRENT)
            bench->probe.read_current();
        else
            bench->probe.run(code);
    }

    std::unique_ptr<SupplyBench> bench;
};

void TestReadouts::initTestCase()
{
    bench = std::make_unique<SupplyBench>(SupplyBench::options_at(QStringLiteral("127.0.201.1")));
    QVERIFY(bench->connect());
    // A missing reply costs 20 waits; keep them short.
    bench->probe.set_ans_wait_ms(10);
}

void TestReadouts::init()
{
    bench->settle();
}

void TestReadouts::stale_from_start()
{
    // A window of its own, never connected, because the shared one has a link and may already show
    // readings.
    Kestrane window;
    QCOMPARE(readouts_where(window, false), all_readouts());
    // The form's texts stand as they are, only dimmed.
    const QMap<QString, QString> texts = readout_texts(window);
    QCOMPARE(texts.value("voltage_display_label"), QStringLiteral("0"));
    QCOMPARE(texts.value("current_display_label"), QStringLiteral("0"));
    QCOMPARE(texts.value("on_off_label"), QStringLiteral("OFF"));
    QCOMPARE(texts.value("fault_label"), QStringLiteral("No"));
    QCOMPARE(texts.value("temp_label_M"), QStringLiteral("0.0"));
    // The link controls keep their own rules.
    QVERIFY(kt::find<QWidget>(&window, "connect_button")->isEnabled());
}

void TestReadouts::only_a_reply_that_parses_restores_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("good");
    QTest::addColumn<QString>("good_text");
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("bad_text");

    const auto row = [](const char *name, const char *label, int code, const char *word, const char *good,
                         const char *good_text, const char *bad, const char *bad_text) {
        QTest::newRow(name) << QString::fromLatin1(label) << code << QByteArray(word) << QByteArray(good)
                            << QString::fromLatin1(good_text) << QByteArray(bad) << QString::fromLatin1(bad_text);
    };
    row("current, text", "current_display_label", READ_CURRENT, "MRI", "#MRI:1.5\r\n", "1.500", "#MRI:abc\r\n", "abc");
    row("current, no reply", "current_display_label", READ_CURRENT, "MRI", "#MRI:-0.5\r", "-0.500", "", "");
    row("current, no colon", "current_display_label", READ_CURRENT, "MRI", "#MRI:2\r\n", "2.000", "#MRI\r\n", "");
    row("voltage, empty field", "voltage_display_label", CMD_READ_VOLTAGE, "MRV", "#MRV:12.345V\r\n", "12.345",
        "#MRV:\r\n", "");
    row("voltage, no reply", "voltage_display_label", CMD_READ_VOLTAGE, "MRV", "#MRV:2.500V\r\n", "2.500", "", "");
    // The others keep the last value they showed: the supply sent no other.
    row("dc link, not a number", "dc_link_label", CMD_READ_DC_LINK, "MRP", "#MRP:48.26\r\n", "48.3", "#MRP:n/a\r\n",
        "48.3");
    row("mosfet temperature, no reply", "temp_label_M", CMD_READ_TEMP_M, "MRT", "#MRT:41\r", "41.0", "", "41.0");
    row("shunt temperature, not a number", "temp_label_S", CMD_READ_TEMP_S, "MRTS", "#MRTS:25.25\r\n", "25.3",
        "#MRTS:xyz\r", "25.3");
    // A silent supply last seen on still reads "ON": never switched off with no faults.
    row("output state, no reply", "on_off_label", CMD_READ_STATUS, "MST", "#MST:1\r", "ON", "", "ON");
    row("output state, out of range", "on_off_label", CMD_READ_STATUS, "MST", "#MST:1\r", "ON", "#MST:80000000\r",
        "ON");
    row("fault, not hexadecimal", "fault_label", CMD_READ_STATUS, "MST", "#MST:8\r", "Temp", "#MST:zz\r", "Temp");
    row("fault, no reply", "fault_label", CMD_READ_STATUS, "MST", "#MST:82\r", "CrowBar", "", "CrowBar");
}

void TestReadouts::only_a_reply_that_parses_restores()
{
    QFETCH(QString, label);
    QFETCH(int, code);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, good);
    QFETCH(QString, good_text);
    QFETCH(QByteArray, bad);
    QFETCH(QString, bad_text);
    auto *readout = kt::find<QLabel>(&bench->window, qPrintable(label));
    QVERIFY(readout);

    // Good, bad, good: the first read proves that the readout can be enabled, the second that a
    // failed read makes a shown value stale again, the third that it recovers.
    bench->host.set_reply(word, good);
    run(code);
    QCOMPARE(readout->text(), good_text);
    QVERIFY(readout->isEnabled());

    // The others keep the state they had: one command, one readout.
    const QStringList others_enabled = readouts_where(bench->window, true);
    bench->host.set_reply(word, bad);
    run(code);
    QCOMPARE(readout->text(), bad_text);
    QVERIFY(!readout->isEnabled());
    // The list taken before the bad reply includes the readout under test, and taking out what the
    // command feeds leaves what must still be enabled. A fixed list would not do, as earlier rows
    // on the shared bench leave other readouts enabled.
    QStringList expected_enabled = others_enabled;
    expected_enabled.removeAll(label);
    if (code == CMD_READ_STATUS) {
        // The status word feeds both the output state and the fault.
        expected_enabled.removeAll(QStringLiteral("on_off_label"));
        // In the status rows `label` is one of these two and already gone; removeAll does nothing
        // for a name that is absent.
        expected_enabled.removeAll(QStringLiteral("fault_label"));
    }
    QCOMPARE(readouts_where(bench->window, true), expected_enabled);

    bench->host.set_reply(word, good);
    run(code);
    QCOMPARE(readout->text(), good_text);
    QVERIFY(readout->isEnabled());
}

void TestReadouts::drop_greys_and_a_read_restores_data()
{
    // Each row has its own address, which keeps its simulator apart from the shared one and from
    // the other row's.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("by_operator");
    QTest::newRow("the supply drops the link") << QStringLiteral("127.0.201.2") << false;
    QTest::newRow("the operator disconnects") << QStringLiteral("127.0.201.3") << true;
}

void TestReadouts::drop_greys_and_a_read_restores()
{
    QFETCH(QString, address);
    QFETCH(bool, by_operator);
    SupplyBench b(SupplyBench::options_at(address));
    QVERIFY(b.connect());
    // The connect reads the identification and the slew rate, no readout.
    QCOMPARE(readouts_where(b.window, false), all_readouts());
    b.settle();
    b.host.set_reply("MST", "#MST:09\r\n"); // on, MOSFET over-temperature
    for (int i = 0; i < 2 * CYCLE; ++i)
        b.probe.tick();
    QCOMPARE(readouts_where(b.window, true), all_readouts());
    const QMap<QString, QString> texts = readout_texts(b.window);
    const QMap<QString, QColor> colours = readout_backgrounds(b.window);
    QCOMPARE(texts.value("on_off_label"), QStringLiteral("ON"));
    QCOMPARE(colours.value("temp_label_M"), COLOR_RED);

    if (by_operator)
        b.button("connect_button")->click();
    else
        b.host.drop_client();
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(readouts_where(b.window, false), all_readouts());
    // What was last read stays in view, on the window's own background.
    QCOMPARE(readout_texts(b.window), texts);
    QMap<QString, QColor> neutral;
    for (const char *name : READOUTS)
        neutral.insert(QString::fromLatin1(name), b.window.palette().color(QPalette::Window));
    QCOMPARE(readout_backgrounds(b.window), neutral);

    QVERIFY(b.connect());
    QCOMPARE(readouts_where(b.window, false), all_readouts());
    b.settle();
    b.host.set_reply("MST", "#MST:09\r\n");
    for (int i = 0; i < 2 * CYCLE; ++i)
        b.probe.tick();
    QCOMPARE(readouts_where(b.window, true), all_readouts());
    // The live colours come back with the readings: the MOSFET still marked.
    QCOMPARE(readout_backgrounds(b.window), colours);
}

void TestReadouts::stale_look_keeps_text_loses_colour_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QColor>("colour"); // invalid: the label keeps the window's palette
    QTest::newRow("output on") << QStringLiteral("on_off_label") << QByteArray("#MST:1\r") << COLOR_GREEN;
    QTest::newRow("output off") << QStringLiteral("on_off_label") << QByteArray("#MST:0\r") << COLOR_PALE;
    QTest::newRow("fault") << QStringLiteral("fault_label") << QByteArray("#MST:80\r") << COLOR_RED;
    QTest::newRow("warning") << QStringLiteral("fault_label") << QByteArray("#MST:2\r") << COLOR_YELLOW;
    QTest::newRow("dc link marked") << QStringLiteral("dc_link_label") << QByteArray("#MST:4\r") << COLOR_RED;
    QTest::newRow("shunt temperature") << QStringLiteral("temp_label_S") << QByteArray("#MST:0\r") << COLOR_PALE;
    QTest::newRow("voltage") << QStringLiteral("voltage_display_label") << QByteArray("#MST:0\r") << QColor();
    QTest::newRow("current") << QStringLiteral("current_display_label") << QByteArray("#MST:0\r") << QColor();
}

void TestReadouts::stale_look_keeps_text_loses_colour()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, status);
    QFETCH(QColor, colour);
    SupplyBench b(SupplyBench::options_at(QStringLiteral("127.0.201.4")));
    b.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.window));
    QVERIFY(b.connect());
    b.settle();
    b.host.set_reply("MST", status);
    b.host.set_reply("MRI", "#MRI:2.5\r\n");
    b.host.set_reply("MRV", "#MRV:1.250V\r\n");
    for (int i = 0; i < 2 * CYCLE; ++i)
        b.probe.tick();
    auto *readout = kt::find<QLabel>(&b.window, qPrintable(label));
    QVERIFY(readout->isEnabled());
    const QString text = readout->text();
    const Look fresh = drawn_look(readout);

    b.host.drop_client();
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(!readout->isEnabled());
    const Look stale = drawn_look(readout);

    QCOMPARE(readout->text(), text);
    // Read, the status colour where the status read gave one; stale, the
    // window's own background, whatever the colour was.
    if (colour.isValid())
        QVERIFY2(fresh.background == colour, qPrintable(describe(fresh.background)));
    const QColor window_background = b.window.palette().color(QPalette::Window);
    QVERIFY2(stale.background == window_background,
        qPrintable(describe(stale.background) + QStringLiteral(" / ") + describe(window_background)));
    // The tool tip tells when it was last read.
    QVERIFY2(readout->toolTip().startsWith(QStringLiteral("Last read at ")), qPrintable(readout->toolTip()));
    // The text: black while read, the disabled palette's text colour since.
    QVERIFY2(near(fresh.darkest, Qt::black, 40), qPrintable(describe(fresh.darkest)));
    const QColor dimmed = readout->palette().color(QPalette::Disabled, QPalette::WindowText);
    QVERIFY2(near(stale.darkest, dimmed, 24),
        qPrintable(describe(stale.darkest) + QStringLiteral(" / ") + describe(dimmed)));
    QVERIFY2(stale.darkest.lightness() - fresh.darkest.lightness() >= 40,
        qPrintable(describe(fresh.darkest) + QStringLiteral(" / ") + describe(stale.darkest)));

    // The next reading brings the live look back.
    QVERIFY(b.connect());
    b.settle();
    b.host.set_reply("MST", status);
    b.host.set_reply("MRI", "#MRI:2.5\r\n");
    b.host.set_reply("MRV", "#MRV:1.250V\r\n");
    for (int i = 0; i < 2 * CYCLE; ++i)
        b.probe.tick();
    QVERIFY(readout->isEnabled());
    const Look live = drawn_look(readout);
    QVERIFY2(live.background == fresh.background,
        qPrintable(describe(fresh.background) + QStringLiteral(" / ") + describe(live.background)));
    QVERIFY2(near(live.darkest, Qt::black, 40), qPrintable(describe(live.darkest)));
    QVERIFY(readout->toolTip().isEmpty());
}

KESTRANE_TEST_MAIN(TestReadouts)
#include "tst_readouts.moc"
