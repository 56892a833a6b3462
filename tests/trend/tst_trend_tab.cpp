// The "Trend" page against the simulated supply: points as readbacks arrive,
// gaps at link drops, fault marks, the time window and pause, exports and the
// continuous log. The poll cycle's traffic stays what it is.
#include <sys/resource.h>

#include <cmath>
#include <csignal>

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QLineSeries>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

#include "commands/status_bits.h"
#include "trend/trend_tab.h"
#include "window_bench.h"

using namespace QtCharts;

namespace {
// Ticks that take the poll through one full round: a tick sends one command, and after this many
// ticks the tests expect the current, voltage, DC link and both temperatures to have been read.
constexpr int CYCLE = 9;
// The words a poll may put on the wire. readings_become_points checks every sent line against this
// set, so a command sent for the Trend page's own sake would fail there.
const QSet<QByteArray> POLL_WORDS{"MRI", "MRV", "MST", "MRP", "MRT", "MRTS"};

// Window, simulated supply and probe in one object, with shortcuts for the Trend page. Tests
// connect, settle, then move the poll on by hand with ticks(), so the number of commands on the
// wire is known exactly.
struct TrendBench : kt::WindowBench
{
    using WindowBench::WindowBench;

    TrendTab *tab() { return probe.trend_tab(); }
    // Size of the stored series, gap entries included, since the store keeps gaps among the
    // points. A caller interested in new entries takes the difference of two counts.
    std::size_t count(Quantity q) { return tab()->store().points(q).size(); }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            probe.tick();
    }
    // Compares whole lines, so "MRT" does not count the "MRTS" lines. The count covers what the
    // host has recorded so far; settle() before the ticks leaves that record empty.
    int lines_of(const QByteArray &word)
    {
        int n = 0;
        for (const QByteArray &line : host.lines())
            if (line == word)
                ++n;
        return n;
    }
    template <class T> T *widget(const char *name) { return kt::find<T>(&window, name); }
    QTabWidget *tabs() { return widget<QTabWidget>("tabWidget"); }
};

// The file's lines without the empty piece after the final newline: "a\nb\n" splits into "a", "b"
// and "", and gives two lines. An unreadable file gives one marker line, so a comparison fails
// with a telling text. An empty file gives an empty list, on which first() and last() must not be
// called.
QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<unreadable>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Looks an axis up by its title, the one thing that tells the vertical axes of a view apart here.
// Gives null when no title matches or the axis is of another type, so callers check the result
// before using it.
QValueAxis *value_axis(QChartView *view, const QString &title)
{
    for (QAbstractAxis *axis : view->chart()->axes(Qt::Vertical))
        if (axis->titleText() == title)
            return qobject_cast<QValueAxis *>(axis);
    return nullptr;
}

// The first horizontal axis of the view, or null when there is none or it is not a time axis.
QDateTimeAxis *time_axis(QChartView *view)
{
    const auto axes = view->chart()->axes(Qt::Horizontal);
    return axes.isEmpty() ? nullptr : qobject_cast<QDateTimeAxis *>(axes.first());
}

// A Qt message handler is a plain function and cannot carry state, so the list it fills is reached
// through this pointer. Null means that nothing is collected. It points at a test's local list and
// must be reset before that test returns.
QStringList *collected_warnings = nullptr;

// Keeps warnings and worse. The types are named one by one because QtInfoMsg has a higher number
// than QtFatalMsg, so a "greater than" test would let it in. Nothing is passed on to the previous
// handler: messages are not printed while this one is installed.
void collect_warnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (collected_warnings && type != QtDebugMsg && type != QtInfoMsg)
        collected_warnings->append(message);
}

// Date, "T", time to the millisecond and a numeric UTC offset, 29 characters in all. A time ending
// in "Z" or without an offset does not match.
const QRegularExpression ISO_TIME(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
} // namespace

// Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for every row
// made there. The tests build their own window or bench, so no points or events carry over from
// one to the next.
class TestTrendTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void page_after_device_info();
    void readings_become_points_data();
    void readings_become_points();
    void points_follow_a_ramp();
    void gap_while_the_link_is_down();
    void pieces_follow_the_window();
    void fault_events_marked();
    void window_choice_and_pause();
    void logs_every_current_readback();
    void log_file_that_cannot_be_opened_data();
    void log_file_that_cannot_be_opened();
    void log_stops_when_the_file_fills_up();
    void log_failure_lets_polling_go_on_data();
    void log_failure_lets_polling_go_on();
    void exports_the_window();
    void axes_stay_finite_data();
    void axes_stay_finite();
    void noise_looks_like_noise_data();
    void noise_looks_like_noise();
    void mark_texts_never_overlap_data();
    void mark_texts_never_overlap();
};

// Qt Test calls this before every test function and every data row, so the path that a logging
// test leaves in the settings does not reach the next one.
void TestTrendTab::init()
{
    // Every test starts without a chosen log file.
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}});
}

void TestTrendTab::page_after_device_info()
{
    Kestrane window;
    auto *tabs = kt::find<QTabWidget>(&window, "tabWidget");
    // The event list has a page of its own right after the Trend page, the
    // cycling run one after that.
    QCOMPARE(tabs->count(), 8);
    // Object name and visible title, in tab order. The two differ for some pages, and other tests
    // find or expect pages by name or by index, so both are pinned.
    const char *pages[][2] = {{"Main", "Main"}, {"Settings", "Settings"}, {"PS_Mem", "PS Mem"}, {"tab", "Tools"},
        {"tab_Info", "Device Info"}, {"tab_Trend", "Trend"}, {"tab_Events", "Events"}, {"tab_Cycling", "Cycling"}};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), QString::fromLatin1(pages[i][0]));
        QCOMPARE(tabs->tabText(i), QString::fromLatin1(pages[i][1]));
    }
    QCOMPARE(tabs->currentIndex(), 0);

    // The order of the entries matters beyond this test: window_choice_and_pause and
    // pieces_follow_the_window choose a window by its index.
    auto *combo = kt::find<QComboBox>(&window, "trend_window_comboBox");
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("1 min"));
    QCOMPARE(combo->itemText(1), QStringLiteral("10 min"));
    QCOMPARE(combo->itemText(2), QStringLiteral("1 h"));
    for (const char *name : {"trend_pause_button", "trend_export_csv_button", "trend_export_png_button",
             "trend_log_button", "trend_log_file_button"})
        QVERIFY2(kt::find<QPushButton>(&window, name), name);
    QVERIFY(kt::find<QLineEdit>(&window, "trend_log_file_lineEdit"));

    // Axes carry their units, written as on the other pages.
    QStringList titles;
    for (const char *name : {"trend_chartView", "trend_link_temp_chartView"}) {
        auto *view = kt::find<QChartView>(&window, name);
        QVERIFY2(view, name);
        for (QAbstractAxis *axis : view->chart()->axes(Qt::Vertical))
            titles << axis->titleText();
    }
    // Two axes from the upper view, then two from the lower one. value_axis() finds axes by
    // exactly these titles, so a changed title has to be changed in noise_looks_like_noise_data
    // too.
    QCOMPARE(titles, (QStringList{"Current [A]", "Voltage [V]", "DC link [V]", QStringLiteral("Temp. [\u00b0C]")}));
}

void TestTrendTab::readings_become_points_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("point");
    QTest::addColumn<double>("value");
    // The conversions make every cell match its column's type, which Qt Test insists on. A bare
    // const char * would be stored as a QString and not fit a QByteArray column.
    const auto add = [](const char *name, Quantity q, const char *word, const char *reply, bool point, double value) {
        QTest::newRow(name) << int(q) << QByteArray(word) << QByteArray(reply) << point << value;
    };
    // All seven decimals have to come through; the display label shows three, as in "5.000".
    add("current", Quantity::Current, "MRI", "MRI:1.2345678\r\n", true, 1.2345678);
    add("current as text", Quantity::Current, "MRI", "MRI:OVERLOAD\r\n", false, 0);
    add("current empty", Quantity::Current, "MRI", "MRI:\r\n", false, 0);
    // An empty reply makes the host stay silent, so this row covers a read that brings nothing at
    // all, unlike the one above it, where a line without a value arrives.
    add("current no reply", Quantity::Current, "MRI", "", false, 0);
    add("voltage", Quantity::Voltage, "MRV", "MRV:12.50V\r\n", true, 12.5);
    // The voltage reply ends in its unit. Here the unit is in place but what stands before it is
    // no number, so no point may come of it.
    add("voltage as text", Quantity::Voltage, "MRV", "MRV:OFFV\r\n", false, 0);
    // The displays round to tenths; the trend keeps the reading.
    add("dc link", Quantity::DcLink, "MRP", "MRP:48.26\r\n", true, 48.26);
    add("dc link as text", Quantity::DcLink, "MRP", "MRP:n/a\r\n", false, 0);
    // A negative value: the sign has to survive the parsing.
    add("mosfet temperature", Quantity::TempMosfet, "MRT", "MRT:-3.5\r\n", true, -3.5);
    add("shunt temperature", Quantity::TempShunt, "MRTS", "MRTS:31.04\r\n", true, 31.04);
    add("shunt temperature as text", Quantity::TempShunt, "MRTS", "MRTS:--\r\n", false, 0);
}

void TestTrendTab::readings_become_points()
{
    QFETCH(int, quantity);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(bool, point);
    QFETCH(double, value);
    const auto q = Quantity(quantity);

    TrendBench bench(QStringLiteral("127.0.100.10"));
    QVERIFY(bench.connect());
    // A short wait for answers, so that the row without a reply does not hold up every tick that
    // reads its word.
    bench.probe.set_ans_wait_ms(10);
    bench.settle();
    bench.host.set_reply(word, reply);
    // Taken after settling, so points that came in while connecting stay out of the difference.
    const std::size_t before = bench.count(q);
    bench.ticks(2 * CYCLE);

    // No command of its own: one poll command per tick, as before.
    const QList<QByteArray> lines = bench.host.lines();
    // One line per tick over two rounds: 18 ticks, 18 lines. One command too many shows here even
    // if its word is a poll word.
    QCOMPARE(lines.size(), 2 * CYCLE);
    for (const QByteArray &line : lines)
        QVERIFY2(POLL_WORDS.contains(line), line.constData());

    const std::size_t added = bench.count(q) - before;
    // Without the check that the word was read at all, the rows expecting no point would pass even
    // if the poll had skipped the quantity.
    const int reads = bench.lines_of(word);
    QVERIFY(reads > 0);
    // A reply that is no number leaves the series as it was. As the count includes gap entries,
    // this also rules out that a bad reply is stored as a gap.
    if (!point) {
        QCOMPARE(added, std::size_t(0));
        return;
    }
    // Exactly one point for every time the word went out: none dropped, none doubled.
    QCOMPARE(int(added), reads);
    QCOMPARE(bench.tab()->store().points(q).back().value, value);
    // Each point at the time its reply came.
    QVERIFY(qAbs(bench.tab()->store().points(q).back().t_ms - bench.tab()->now_ms()) < 5000);
}

void TestTrendTab::points_follow_a_ramp()
{
    sim::Options options = kt::WindowBench::options_at(QStringLiteral("127.0.100.11"));
    // At 4 A/s the way from 0 to 5 A takes 1.25 s, long enough for many readings to fall on the
    // slope.
    options.slew_a_per_s = 4.0;
    TrendBench bench(options);
    QVERIFY(bench.connect(false)); // the poll timer runs
    bench.widget<QPushButton>("on_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.host.state().output_on, 5000);
    bench.widget<QCheckBox>("ramp_checkBox")->setChecked(true);
    bench.widget<QDoubleSpinBox>("current_spin")->setValue(5.0);
    bench.widget<QPushButton>("setcurrent_button")->click();
    // Points before this moment belong to the time before the ramp and are left out below.
    const qint64 start = bench.tab()->now_ms();
    // Waits for the simulated current to stand exactly on the set-point; the 10 s leave ample room
    // beyond the 1.25 s of the ramp.
    QTRY_VERIFY_WITH_TIMEOUT(bench.host.state().current_a == 5.0, 10000);
    // The supply has arrived, but the readings lag behind it. This gives the poll timer time to
    // fetch the final value, which the last point and the display label must both show.
    QTest::qWait(500);

    const std::deque<TrendPoint> &points = bench.tab()->store().points(Quantity::Current);
    QVector<double> ramp;
    // Gap entries carry no reading and would spoil the comparison of neighbours, so they are
    // skipped.
    for (const TrendPoint &p : points)
        if (p.t_ms >= start && !p.is_gap())
            ramp << p.value;
    QVERIFY2(ramp.size() > 20, qPrintable(QString::number(ramp.size())));
    // Equal neighbours are allowed, since the current stands still at the end; the 1e-9 takes up
    // rounding.
    for (int i = 1; i < ramp.size(); ++i)
        QVERIFY2(ramp[i] >= ramp[i - 1] - 1e-9, "a rising ramp never falls back");
    // The stretch from 0.5 to 4.5 A lasts 1 s at 4 A/s. Five readings inside it show that the plot
    // follows the slope; a series that jumped from 0 to 5 would have none.
    int inside = 0;
    for (double v : ramp)
        if (v > 0.5 && v < 4.5)
            ++inside;
    QVERIFY2(inside >= 5, "points along the ramp, not only at its ends");
    QCOMPARE(ramp.last(), 5.0);
    // The plot and the display agree on the last reading.
    QCOMPARE(bench.widget<QLabel>("current_display_label")->text(), QStringLiteral("5.000"));
}

void TestTrendTab::gap_while_the_link_is_down()
{
    TrendBench bench(QStringLiteral("127.0.100.12"));
    QVERIFY(bench.connect());
    bench.settle();
    // One round gives every quantity a point before the drop; without it the first piece would be
    // absent for some of them.
    bench.ticks(CYCLE);
    // The dividing time: the first piece must end by it and the second begin after it.
    const qint64 before_drop = bench.tab()->now_ms();
    bench.host.drop_client();
    // The window has to notice the drop before it is connected again, or there would be no break
    // to record.
    QTRY_COMPARE_WITH_TIMEOUT(bench.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
    // Lets the clock move on, so that the points after the reconnect are later than before_drop;
    // the check on the second piece is a strict one.
    QTest::qWait(50);
    QVERIFY(bench.connect());
    bench.settle();
    bench.ticks(CYCLE);

    TrendStore &store = bench.tab()->store();
    for (Quantity q : ALL_TREND_QUANTITIES) {
        // From 0 to the latest entry, that is the whole record, so pieces outside the page's
        // chosen time window count as well.
        const auto pieces = trend_segments(store, q, 0, store.latest_ms(), 1000);
        QCOMPARE(pieces.size(), std::size_t(2));
        QVERIFY(pieces[0].last().x() <= double(before_drop));
        QVERIFY(pieces[1].first().x() > double(before_drop));
    }
    // The plot draws the two stretches as separate lines.
    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    // Draws at once and so spares waiting for the page's own redraw.
    bench.tab()->redraw();
    // A line counts when it bears the current's name and holds points; an empty series shows
    // nothing on the plot and must not pass for a stretch.
    int drawn = 0;
    for (QAbstractSeries *series : bench.widget<QChartView>("trend_chartView")->chart()->series())
        if (auto *line = qobject_cast<QLineSeries *>(series);
            line && line->name() == QLatin1String("Current") && line->count() > 0)
            ++drawn;
    QCOMPARE(drawn, 2);
}

void TestTrendTab::pieces_follow_the_window()
{
    // No supply here: the store is filled by hand, which lets the test lay an hour's history with
    // times in the past.
    Kestrane window;
    KestraneProbe probe(window);
    TrendTab *tab = probe.trend_tab();
    kt::find<QTabWidget>(&window, "tabWidget")->setCurrentWidget(tab);
    // Index 2 is the 1 h window, needed because the oldest stretch below starts 50 minutes ago.
    kt::find<QComboBox>(&window, "trend_window_comboBox")->setCurrentIndex(2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QChart *chart = kt::find<QChartView>(&window, "trend_chartView")->chart();
    // With true it counts the current's series that hold points, with false all of them. Comparing
    // both shows whether empty series are left lying in the chart.
    const auto drawn = [chart](bool with_points) {
        int n = 0;
        for (QAbstractSeries *series : chart->series())
            if (series->name() == QLatin1String("Current")
                && (!with_points || qobject_cast<QLineSeries *>(series)->count() > 0))
                ++n;
        return n;
    };

    // Forty link drops within the hour: the newest stretches, each a line of its own.
    const qint64 start = tab->now_ms() - qint64{50} * 60 * 1000;
    for (qint64 drop = 0; drop < 40; ++drop) {
        // Five points from 0 to 4 s into the minute, then a gap at 10 s. The gap is what splits
        // the stretches; the time between the points alone is not relied on here.
        for (qint64 k = 0; k < 5; ++k)
            tab->store().add(Quantity::Current, start + drop * 60000 + k * 1000, drop);
        tab->store().mark_gap(start + drop * 60000 + 10000);
    }
    tab->redraw();
    // Forty stretches but 32 lines: this is the most the plot draws for one quantity, which keeps
    // the number of series bounded when the link drops often.
    QCOMPARE(drawn(true), 32);
    QCOMPARE(drawn(false), 32);

    // One stretch again: the series it no longer needs are given back.
    tab->store().clear();
    // Two points without a gap between them make a single stretch. If the 32 series from before
    // were merely emptied, drawn(false) would still give 32.
    tab->store().add(Quantity::Current, tab->now_ms() - 1000, 1.0);
    tab->store().add(Quantity::Current, tab->now_ms(), 2.0);
    tab->redraw();
    QCOMPARE(drawn(false), 1);
    QCOMPARE(drawn(true), 1);
}

void TestTrendTab::fault_events_marked()
{
    TrendBench bench(QStringLiteral("127.0.100.13"));
    QVERIFY(bench.connect());
    bench.settle();
    bench.ticks(CYCLE);
    // The store's event list also holds the link coming up, so the faults are picked out by kind.
    // It is read anew at every call, which lets the same check run before and after the ticks.
    const auto fault_events = [&bench] {
        std::vector<TrendEvent> faults;
        for (const TrendEvent &event : bench.tab()->store().events())
            if (event.kind == TrendEventKind::Fault)
                faults.push_back(event);
        return faults;
    };
    // An ordinary status must not be taken for a fault appearing, so the list has to start empty.
    QVERIFY(fault_events().empty());

    // The following round reads the status with the bit set, the one after it with the bit
    // released: one event for either change.
    bench.host.set_status_bits(STATUS_MOSFET_OVERTEMP, true);
    bench.ticks(CYCLE);
    bench.host.release_status_bits(STATUS_MOSFET_OVERTEMP);
    bench.ticks(CYCLE);
    // A status reply that holds no word is not a word without faults.
    bench.host.set_reply("MST", "MST:garbage\r\n");
    bench.ticks(CYCLE);

    const std::vector<TrendEvent> events = fault_events();
    // One event as the bit came and one as it went; neither a repeated status nor the garbage
    // reply may add a third.
    QCOMPARE(events.size(), std::size_t(2));
    QCOMPARE(events[0].bit, quint32(STATUS_MOSFET_OVERTEMP));
    QVERIFY(events[0].appeared);
    QVERIFY(!events[1].appeared);

    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    bench.tab()->redraw();
    // The link came up at the connect, before the faults.
    const QStringList expected{"link up", "MOSFET OVERTEMPERATURE appeared", "MOSFET OVERTEMPERATURE cleared"};
    QCOMPARE(bench.tab()->event_mark_texts(), expected);
    // The marks are on the plot, inside its area, each with its whole text
    // as tool tip. The newest marks are placed first: the faults' texts stand
    // in full; the link's, a moment before them, where room is left.
    QChart *chart = bench.widget<QChartView>("trend_chartView")->chart();
    QStringList shown, lines;
    // The marks are direct children of the chart and are told from its other items by their type.
    // Only visible ones count, as a hidden item may stay in the chart.
    for (QGraphicsItem *item : chart->childItems()) {
        if (auto *line = dynamic_cast<QGraphicsLineItem *>(item); line && line->isVisible())
            lines << line->toolTip();
        if (auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item); text && text->isVisible()) {
            shown << text->text();
            QCOMPARE(text->toolTip(), text->text());
            // A child's pos() and the chart's plotArea() are both in the chart's coordinates, so
            // they can be compared without mapping.
            QVERIFY2(chart->plotArea().contains(text->pos()),
                qPrintable(QStringLiteral("%1,%2 in %3,%4 %5x%6")
                               .arg(text->pos().x())
                               .arg(text->pos().y())
                               .arg(chart->plotArea().x())
                               .arg(chart->plotArea().y())
                               .arg(chart->plotArea().width())
                               .arg(chart->plotArea().height())));
        }
    }
    QCOMPARE(lines, expected);
    // Either all three texts stand, or the oldest one gave way: expected.mid(1) is the list
    // without "link up".
    QVERIFY2(shown == expected || shown == expected.mid(1), qPrintable(shown.join(QLatin1String(" | "))));
}

void TestTrendTab::window_choice_and_pause()
{
    // The bench is not connected, so no poll reading gets into the store and the count of one
    // further down is exact.
    TrendBench bench(QStringLiteral("127.0.100.14"));
    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    auto *combo = bench.widget<QComboBox>("trend_window_comboBox");
    QDateTimeAxis *axis = time_axis(bench.widget<QChartView>("trend_link_temp_chartView"));
    QVERIFY(axis);
    // In the order of the combo box's entries, in milliseconds.
    const qint64 spans[] = {qint64{60} * 1000, qint64{600} * 1000, qint64{3600} * 1000};
    for (int i = 0; i < 3; ++i) {
        combo->setCurrentIndex(i);
        // Read right after the choice, with no redraw in between: the choice itself has to move
        // the axis.
        QCOMPARE(axis->max().toMSecsSinceEpoch() - axis->min().toMSecsSinceEpoch(), spans[i]);
    }
    combo->setCurrentIndex(0);

    // Live: the axis ends just after now and moves on in steps of a tenth
    // of the window (6 s here).
    const qint64 live_end = axis->max().toMSecsSinceEpoch();
    QVERIFY(live_end >= bench.tab()->now_ms());
    QVERIFY(live_end <= bench.tab()->now_ms() + 6000);
    // A step comes every 6 s in the 1 min window. In the 10 min window it would be 60 s, which is
    // why the shortest one was chosen above.
    QTRY_VERIFY_WITH_TIMEOUT(axis->max().toMSecsSinceEpoch() > live_end, 20000);
    // The difference is exactly one step: the end jumps by 60 s / 10 and does not creep along with
    // the clock.
    QCOMPARE(axis->max().toMSecsSinceEpoch() - live_end, qint64(6000));

    auto *pause = bench.widget<QPushButton>("trend_pause_button");
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    // Read after the click, since pausing may itself set the axis.
    const qint64 paused_end = axis->max().toMSecsSinceEpoch();
    // Paused, recording goes on but the plot stands still.
    bench.tab()->add_reading(Quantity::DcLink, 47.0);
    // Three redraw periods, so that a redraw has certainly fallen due while the page is paused.
    QTest::qWait(3 * TrendTab::REDRAW_MS);
    QCOMPARE(axis->max().toMSecsSinceEpoch(), paused_end);
    // The reading given during the pause is in the store although the plot did not move.
    QCOMPARE(bench.count(Quantity::DcLink), std::size_t(1));

    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    // Checked straight after the click: resuming brings the plot up to date without waiting for
    // the next redraw.
    QVERIFY(axis->max().toMSecsSinceEpoch() > paused_end);
}

void TestTrendTab::logs_every_current_readback()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("supply-log.csv"));
    {
        // The inner scope ends this window before the second one is built, so the second reads the
        // settings as a new start of the program would.
        TrendBench bench(QStringLiteral("127.0.100.15"));
        kt::DialogWatcher watcher;
        QVERIFY(bench.connect());
        bench.settle();
        // Fixed replies make the content of every row known in advance.
        bench.host.set_reply("MRI", "MRI:1.25\r\n");
        // The word 9 has two bits set (8 + 1), so the rows below can show the output as ON and a
        // fault at the same time.
        bench.host.set_reply("MST", "MST:00000009\r\n");

        // Started without a file: it asks for one first.
        watcher.answer_file_dialog(path);
        // The answer has to be waiting before the click: the dialog opens within click(), which
        // does not return until the dialog is closed.
        auto *button = bench.widget<QPushButton>("trend_log_button");
        button->click();
        QVERIFY(button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("Stop Logging"));
        QCOMPARE(bench.widget<QLineEdit>("trend_log_file_lineEdit")->text(), path);
        // Stored at once, as the second window further down depends on it.
        QCOMPARE(kt::stored_settings().value(QStringLiteral("trend_log_file")).toString(), path);

        // The Trend page is not shown: logging goes on.
        QCOMPARE(bench.tabs()->currentIndex(), 0);
        bench.ticks(3 * CYCLE);
        // The wire is the yardstick: a row goes out for every current readback, not for every
        // tick.
        const int readbacks = bench.lines_of("MRI");
        const QStringList lines = read_lines(path);
        QCOMPARE(lines.first(),
            QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,status,output,fault"));
        // The header takes one line, so three rounds must give as many further lines as MRI was
        // sent.
        QCOMPARE(lines.size() - 1, readbacks);
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(QLatin1Char(','));
            // As many fields as the header has. An empty value still keeps its comma, so the
            // columns stay in place.
            QCOMPARE(fields.size(), 9);
            QVERIFY2(ISO_TIME.match(fields[0]).hasMatch(), qPrintable(fields[0]));
            QCOMPARE(fields[1], QStringLiteral("1.25"));
            QCOMPARE(fields[6], QStringLiteral("0x00000009"));
            QCOMPARE(fields[7], QStringLiteral("ON"));
            QCOMPARE(fields[8], QStringLiteral("MOSFET OVERTEMPERATURE"));
        }
        // Once every quantity has been read, a row holds them all.
        for (const QString &field : lines.last().split(QLatin1Char(',')).mid(0, 6))
            QVERIFY2(!field.isEmpty(), qPrintable(lines.last()));
        // The page tells how many rows went out when it next draws.
        bench.tab()->redraw();
        QCOMPARE(bench.widget<QLabel>("trend_log_state_label")->text(),
            QStringLiteral("%1 row(s) written").arg(lines.size() - 1));

        // After a drop nothing of the old link is logged as if it were new.
        bench.host.drop_client();
        QTRY_COMPARE_WITH_TIMEOUT(bench.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(bench.connect());
        bench.settle();
        bench.probe.set_poll_toggle(true); // the next tick reads the current
        bench.probe.tick();
        const QStringList fields = read_lines(path).last().split(QLatin1Char(','));
        // The one tick since the reconnect read the current. Voltage, DC link and both
        // temperatures (fields 2 to 5) must be blank, although values for them were known before
        // the drop.
        QCOMPARE(fields[1], QStringLiteral("1.25"));
        QCOMPARE(fields.mid(2, 4), (QStringList{"", "", "", ""}));

        // Stopped, the file grows no more.
        button->click();
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("Start Logging"));
        // Counted after the stop, so that a whole further round of polling must leave the number
        // unchanged.
        const int rows = read_lines(path).size();
        bench.ticks(CYCLE);
        QCOMPARE(read_lines(path).size(), rows);
        QVERIFY(watcher.boxes().isEmpty());
    }
    // The next window knows the file; a restart appends without a new header.
    TrendBench again(QStringLiteral("127.0.100.16"));
    QCOMPARE(again.widget<QLineEdit>("trend_log_file_lineEdit")->text(), path);
    const int rows = read_lines(path).size();
    QVERIFY(again.connect());
    again.settle();
    // No answer is waiting and the watcher is gone with the inner scope: the remembered path must
    // spare the file dialog, which nobody would close here.
    again.widget<QPushButton>("trend_log_button")->click();
    again.ticks(CYCLE);
    const QStringList lines = read_lines(path);
    // The old rows are kept and one is added for every current readback of this round; a file
    // opened for overwriting would come out shorter.
    QCOMPARE(lines.size(), rows + again.lines_of("MRI"));
    // The header begins with "time,", while a row begins with the digits of its time, so the
    // filter finds headers alone. A second one would show that the restart did not see the file
    // had content.
    QCOMPARE(lines.filter(QStringLiteral("time,")).size(), 1);
}

void TestTrendTab::log_file_that_cannot_be_opened_data()
{
    QTest::addColumn<QString>("path");
    // Opening fails outright, as the folder does not exist.
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent-kestrane-folder/log.csv");
    // This device opens without complaint and then refuses every write for lack of space. The
    // failure shows when something is written, and it must end in the same message as a failed
    // open.
    QTest::newRow("no room") << QStringLiteral("/dev/full");
}

void TestTrendTab::log_file_that_cannot_be_opened()
{
    QFETCH(QString, path);
    // No connection is made: starting the log and its failure do not depend on the link.
    TrendBench bench(QStringLiteral("127.0.100.17"));
    kt::DialogWatcher watcher;
    // The path is chosen through the file button first, so the log button finds a file set and
    // goes straight to opening it.
    watcher.answer_file_dialog(path);
    bench.widget<QPushButton>("trend_log_file_button")->click();
    auto *button = bench.widget<QPushButton>("trend_log_button");
    button->click();
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().title, QStringLiteral("Kestrane"));
    // The message ends with the reason, which differs between the rows, so its fixed start is
    // compared.
    QVERIFY2(watcher.boxes().first().text.startsWith(QStringLiteral("Could not open the log file %1:\n").arg(path)),
        qPrintable(watcher.boxes().first().text));
    QVERIFY(!button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Start Logging"));
    // The button and the log itself have to agree; a button that sprang back over an open file
    // would leave the file held.
    QVERIFY(!bench.tab()->log().is_open());
}

void TestTrendTab::log_stops_when_the_file_fills_up()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    TrendBench bench(QStringLiteral("127.0.100.18"));
    kt::DialogWatcher watcher;
    QVERIFY(bench.connect());
    bench.settle();
    watcher.answer_file_dialog(path);
    auto *button = bench.widget<QPushButton>("trend_log_button");
    button->click();
    QVERIFY(button->isChecked());

    // A file size limit makes the log's writes fail as a full disk would.
    struct rlimit old_limit
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // returns an error instead, which is what the log has to deal with.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Room for a few rows: a row takes at least 38 characters (29 of time, 8 commas, a newline),
    // so fewer than eight fit into 300. The soft limit alone is lowered, so it can be raised again
    // without special rights.
    limit.rlim_cur = rlim_t(QFileInfo(path).size() + 300);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Stops as soon as the log has closed itself; the upper bound keeps the test from hanging if
    // it does not.
    for (int i = 0; i < 10 * CYCLE && bench.tab()->log().is_open(); ++i)
        bench.probe.tick();
    // The limit holds for every file the process writes, so it is lifted before anything else is
    // done. The limit goes first and the signal handler second: the other way round, a write in
    // between could end the process.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // The box comes once the tick that failed has returned.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, 10000);
    // "write" here and "open" in the test before: the two messages tell a log that failed while
    // running from one that did not start.
    QVERIFY2(watcher.boxes().first().text.startsWith(QStringLiteral("Could not write the log file %1:\n").arg(path)),
        qPrintable(watcher.boxes().first().text));
    QVERIFY(!button->isChecked());
    QVERIFY(!bench.tab()->log().is_open());
    // Polling goes on.
    bench.host.clear_wire();
    // Empties the host's record, so the count after one round can be compared with CYCLE directly.
    bench.ticks(CYCLE);
    QCOMPARE(bench.host.lines().size(), CYCLE);
    // The failure is reported once; further readings must not bring up more boxes.
    QCOMPARE(watcher.boxes().size(), 1);
}

void TestTrendTab::log_failure_lets_polling_go_on_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    // The reason is the system's text for a write beyond the size limit. The two rows below have
    // reasons worded by the program, as the system reports no error for them.
    QTest::newRow("file fills up") << "127.0.100.30"
                                   << "fills up"
                                   << "File too large";
    QTest::newRow("file deleted") << "127.0.100.31"
                                  << "deleted"
                                  << "The log file was deleted or moved away";
    QTest::newRow("file replaced") << "127.0.100.32"
                                   << "replaced"
                                   << "The log file was replaced by another file";
}

// A log file that fails while the poll timer runs: logging stops and says so
// at once, on the page and in the status bar; the box comes after the tick,
// and polling goes on while it is open.
void TestTrendTab::log_failure_lets_polling_go_on()
{
    QFETCH(QString, address);
    QFETCH(QString, what);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    TrendBench bench(address);
    kt::DialogWatcher watcher({QStringLiteral("Could not write the log file")});
    // With false the poll timer keeps running. The test needs it: ticks have to come by themselves
    // while the box is open.
    QVERIFY(bench.connect(false));
    watcher.answer_file_dialog(path);
    auto *button = bench.widget<QPushButton>("trend_log_button");
    auto *state = bench.widget<QLabel>("trend_log_state_label");
    button->click();
    QVERIFY(button->isChecked());
    // A few rows first, so that the failure meets a log that has been working, not one that failed
    // at its start.
    QTRY_VERIFY_WITH_TIMEOUT(bench.tab()->log().rows_written() >= 3, 20000);

    // What the page showed at the moment the box opened. It is taken down there and checked later,
    // because by the end of the wait the box is already closed.
    struct AtOpen
    {
        bool taken = false;
        int lines = 0;
        QString message;
        QString state;
        bool logging = true;
    } at_open;
    int lines_at_close = 0;
    // The box stays open this long so that further polls can go out behind it; closed at once, it
    // would prove nothing about polling.
    watcher.hold_ms = 600; // many tick periods
    // The callback just records. A QVERIFY in here would return from the callback and not from the
    // test.
    watcher.on_open = [&](QMessageBox *) {
        at_open = {true, int(bench.host.lines().size()), bench.message(), state->text(), button->isChecked()};
    };
    watcher.on_close = [&](const kt::SeenBox &) { lines_at_close = int(bench.host.lines().size()); };

    struct rlimit old_limit
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const QByteArray other = "someone else's\n";
    if (what == QLatin1String("fills up")) {
        // A file size limit makes the log's writes fail as a full disk would.
        struct rlimit limit = old_limit;
        limit.rlim_cur = rlim_t(QFileInfo(path).size() + 300);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    } else if (what == QLatin1String("deleted")) {
        // On Linux a removed file can still be written through the open handle, so no write fails.
        // The log has to notice for itself that its path is gone.
        QVERIFY(QFile::remove(path));
    } else {
        // QSaveFile writes a temporary file and renames it over the path at commit(). The path
        // then names another file while the log still holds the old one, and again no write fails.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(other);
        QVERIFY(file.commit());
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, 20000);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(at_open.taken);
    // More lines at closing than at opening means that the poll went on behind the open box.
    QVERIFY2(lines_at_close > at_open.lines,
        qPrintable(QStringLiteral("%1 lines at open, %2 at close").arg(at_open.lines).arg(lines_at_close)));
    // By the time the box opens, logging is off and both the status bar and the page's label say
    // why; the box is not what stops the log.
    QVERIFY(!at_open.logging);
    QCOMPARE(at_open.message, QStringLiteral("Logging stopped: ") + reason);
    QCOMPARE(at_open.state, QStringLiteral("Logging stopped: ") + reason);
    QCOMPARE(watcher.boxes().first().text,
        QStringLiteral("Could not write the log file %1:\n%2\nLogging has stopped.").arg(path, reason));
    QVERIFY(!button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Start Logging"));
    // A redraw normally writes the number of rows into this label. After a failure it has to leave
    // the reason standing.
    bench.tab()->redraw();
    QCOMPARE(state->text(), QStringLiteral("Logging stopped: ") + reason);
    // Nothing lost: the rows before the failure are in the file; a file that
    // took its place is left as it is.
    if (what == QLatin1String("fills up"))
        QVERIFY(read_lines(path).size() - 1 >= bench.tab()->log().rows_written());
    // The foreign content must be unchanged to the byte: neither a row nor a header may have been
    // added to it.
    if (what == QLatin1String("replaced")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), other);
    }
    QCOMPARE(watcher.boxes().size(), 1);
}

void TestTrendTab::exports_the_window()
{
    QTemporaryDir dir;
    TrendBench bench(QStringLiteral("127.0.100.19"));
    kt::DialogWatcher watcher;
    QVERIFY(bench.connect());
    bench.settle();
    bench.host.set_reply("MRI", "MRI:2.5\r\n");
    // Readings over a few seconds, so that the curve has a length on the plot.
    for (int i = 0; i < 4 * CYCLE; ++i) {
        // 36 ticks 80 ms apart spread the readings over roughly 3 s. Without the pauses they would
        // fall almost together and the curve would be hardly wider than a dot.
        bench.probe.tick();
        QTest::qWait(80);
    }
    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));

    const QString csv = dir.filePath(QStringLiteral("trend.csv"));
    watcher.answer_file_dialog(csv);
    bench.widget<QPushButton>("trend_export_csv_button")->click();
    QCOMPARE(watcher.file_dialogs().size(), 1);
    // The dialog starts in the folder above the working directory.
    QCOMPARE(watcher.file_dialogs().first().directory, QDir(QStringLiteral("..")).absolutePath());
    QVERIFY(watcher.file_dialogs().first().save);
    const QStringList lines = read_lines(csv);
    // Unlike the log, the export ends in a single event column where the log has status, output
    // and fault.
    QCOMPARE(lines.first(), QStringLiteral("time,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,event"));
    int currents = 0;
    for (const QString &line : lines.mid(1)) {
        const QStringList fields = line.split(QLatin1Char(','));
        QCOMPARE(fields.size(), 7);
        QVERIFY(ISO_TIME.match(fields[0]).hasMatch());
        // A line may belong to another quantity or to an event, and then its current is empty.
        // Those with a current are counted and must match the MRI lines on the wire.
        if (!fields[1].isEmpty()) {
            QCOMPARE(fields[1], QStringLiteral("2.5"));
            ++currents;
        }
    }
    QCOMPARE(currents, bench.lines_of("MRI"));

    const QString png = dir.filePath(QStringLiteral("trend.png"));
    watcher.answer_file_dialog(png);
    bench.widget<QPushButton>("trend_export_png_button")->click();
    const QImage image(png);
    QVERIFY(!image.isNull());
    auto *top = bench.widget<QChartView>("trend_chartView");
    auto *bottom = bench.widget<QChartView>("trend_link_temp_chartView");
    // The picture is both views, one above the other: as wide as the wider, as high as the two
    // together.
    QCOMPARE(image.width(), qMax(top->width(), bottom->width()));
    QCOMPARE(image.height(), top->height() + bottom->height());
    // The current's curve is drawn in its colour inside the plot area (the
    // legend's marker lies outside it).
    const QColor curve = qobject_cast<QLineSeries *>(top->chart()->series().first())->pen().color();
    // The plot area is taken from chart to scene to view coordinates. The result is used as pixel
    // positions in the picture, which holds because the upper view begins at its top left corner.
    const QRect area = top->mapFromScene(top->chart()->mapToScene(top->chart()->plotArea())).boundingRect();
    // An aid for looking at the picture by eye: with this variable set, a copy is kept at the path
    // it names, since the temporary folder goes away with the test.
    if (qEnvironmentVariableIsSet("KESTRANE_KEEP_PNG"))
        image.save(qEnvironmentVariable("KESTRANE_KEEP_PNG"));
    // Exact colour matches are counted. Smoothed edges of the line have mixed colours and do not
    // count, so a single match is enough.
    int curve_pixels = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == curve)
                ++curve_pixels;
    QVERIFY2(curve_pixels > 0, qPrintable(QString::number(curve_pixels)));
    QVERIFY(watcher.boxes().isEmpty());
}

void TestTrendTab::axes_stay_finite_data()
{
    // Readings that parse but lie at the ends of what a double holds; each
    // row's values come in turn for every quantity.
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::newRow("huge") << QList<QByteArray>{"1e308"};
    // The two values are finite, but their distance is not: the largest double minus its negative
    // overflows to infinity. An axis span computed that way would be useless.
    QTest::newRow("largest of both signs") << QList<QByteArray>{"1.7976931348623157e308", "-1.7976931348623157e308"};
    QTest::newRow("huge beside ordinary") << QList<QByteArray>{"1e308", "0", "-1e308", "5"};
    // The span is zero and a small margin does not help: near 1e20 neighbouring doubles lie 16384
    // apart, so adding 1 changes nothing.
    QTest::newRow("huge and constant") << QList<QByteArray>{"1e20", "1e20"};
    // Values below the normal range of a double. Dividing by a span of 8e-320 overflows, as 1 /
    // 8e-320 is beyond the largest double.
    QTest::newRow("subnormal") << QList<QByteArray>{"4e-320", "-4e-320"};
}

void TestTrendTab::axes_stay_finite()
{
    QFETCH(QList<QByteArray>, values);
    TrendBench bench(QStringLiteral("127.0.100.30"));
    QVERIFY(bench.connect());
    bench.probe.set_ans_wait_ms(10);
    bench.settle();
    // The page is in front before the readings arrive, so they meet a plot that is being drawn.
    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));

    QStringList warnings;
    // The pointer is set before the handler is installed, so no message arrives without a list to
    // go to.
    collected_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collect_warnings);
    for (const QByteArray &value : values) {
        for (const char *word : {"MRI", "MRP", "MRT", "MRTS"})
            bench.host.set_reply(word, word + QByteArray(":") + value + "\r\n");
        bench.host.set_reply("MRV", "MRV:" + value + "V\r\n");
        // Two rounds per value, so every quantity has taken it in before the next value replaces
        // it.
        bench.ticks(2 * CYCLE);
    }
    bench.tab()->redraw();
    // grab() paints the views right here, while the handler is still installed, so complaints
    // raised in painting are collected too.
    QList<QPixmap> drawn;
    for (const char *name : {"trend_chartView", "trend_link_temp_chartView"})
        drawn << bench.widget<QChartView>(name)->grab();
    // Undone before the first check: a failing QVERIFY returns from the test at once and would
    // leave a handler writing into a list that no longer exists.
    qInstallMessageHandler(previous);
    collected_warnings = nullptr;

    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    for (const char *name : {"trend_chartView", "trend_link_temp_chartView"}) {
        for (QAbstractAxis *axis : bench.widget<QChartView>(name)->chart()->axes(Qt::Vertical)) {
            auto *value_axis = qobject_cast<QValueAxis *>(axis);
            QVERIFY(value_axis);
            const QString range
                = QStringLiteral("%1: %2 to %3").arg(axis->titleText()).arg(value_axis->min()).arg(value_axis->max());
            QVERIFY2(std::isfinite(value_axis->min()) && std::isfinite(value_axis->max()), qPrintable(range));
            QVERIFY2(value_axis->min() < value_axis->max(), qPrintable(range));
            // Finite ends are not enough: with -1e308 and 1e308 both are finite while their
            // difference is infinite, and the drawing scales by that difference.
            QVERIFY2(std::isfinite(value_axis->max() - value_axis->min()), qPrintable(range));
        }
    }
    // The readings were recorded as they came.
    QCOMPARE(bench.tab()->store().points(Quantity::Current).back().value, values.last().toDouble());
}

void TestTrendTab::noise_looks_like_noise_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<int>>("quantities");
    // The maximum comes before the minimum in the rows, so "2, 0" stands for limits from 0 to 2.
    QTest::addColumn<int>("max_limit"); // the operator's limits, -1 -1: as set at start (-10 to 10)
    QTest::addColumn<int>("min_limit");
    QTest::addColumn<QList<double>>("setpoints"); // one after the other
    QTest::addColumn<double>("least_span");
    const QString top = QStringLiteral("trend_chartView"), bottom = QStringLiteral("trend_link_temp_chartView");
    const QList<int> current{int(Quantity::Current)}, voltage{int(Quantity::Voltage)}, link{int(Quantity::DcLink)},
        temps{int(Quantity::TempMosfet), int(Quantity::TempShunt)};
    // A hundredth of the span between the limits.
    QTest::newRow("current, limits -10 to 10")
        << top << "Current [A]" << current << -1 << -1 << QList<double>{5.0} << 0.2;
    // The least span follows the limits: (2 - 0) / 100 = 0.02 A here, against (10 + 10) / 100 =
    // 0.2 A in the row above.
    QTest::newRow("current, limits 0 to 2") << top << "Current [A]" << current << 2 << 0 << QList<double>{1.0} << 0.02;
    QTest::newRow("voltage") << top << "Voltage [V]" << voltage << -1 << -1 << QList<double>{5.0} << 0.1;
    QTest::newRow("dc link") << bottom << "DC link [V]" << link << -1 << -1 << QList<double>{5.0} << 1.0;
    // Both temperatures share one axis, so the readings of the two are taken together when the
    // spread is measured.
    QTest::newRow("temperatures") << bottom << QStringLiteral("Temp. [\u00b0C]") << temps << -1 << -1
                                  << QList<double>{5.0} << 1.0;
    // A change well beyond the least span is drawn as large as before.
    QTest::newRow("current, a real step")
        << top << "Current [A]" << current << -1 << -1 << QList<double>{5.0, 5.5} << 0.2;
}

void TestTrendTab::noise_looks_like_noise()
{
    QFETCH(QString, view);
    QFETCH(QString, title);
    QFETCH(QList<int>, quantities);
    QFETCH(int, max_limit);
    QFETCH(int, min_limit);
    QFETCH(QList<double>, setpoints);
    QFETCH(double, least_span);
    sim::Options options = kt::WindowBench::options_at(QStringLiteral("127.0.100.31"));
    options.noise = 0.2; // the current within 0.1 mA of its set-point
    // A fixed seed makes the noise, and with it the result, the same in every run.
    options.seed = 7;
    options.load_l_henry = 1e-6; // the current stands at its set-point at once
    TrendBench bench(options);
    QVERIFY(bench.connect());
    bench.settle();
    // A negative maximum stands for "leave the limits alone".
    if (max_limit >= 0) {
        bench.widget<QLineEdit>("max_current_lineEdit")->setText(QString::number(max_limit));
        bench.widget<QLineEdit>("min_current_lineEdit")->setText(QString::number(min_limit));
        bench.widget<QPushButton>("apply_limits_button")->click();
        // The ticks of this test are counted by hand, so the poll timer must not be running after
        // the limits have been applied.
        bench.probe.poll_timer()->stop();
    }
    // Without the ramp the set-point goes out in one step, and no readings lie between 0 and the
    // target to widen the spread.
    bench.widget<QCheckBox>("ramp_checkBox")->setChecked(false);
    bench.widget<QPushButton>("on_button")->click();
    bench.probe.tick();
    for (double setpoint : setpoints) {
        bench.widget<QDoubleSpinBox>("current_spin")->setValue(setpoint);
        bench.widget<QPushButton>("setcurrent_button")->click();
        // With the toggle true the next tick reads the current. Set to false, it lets the
        // set-point out instead, which the check after the tick confirms.
        bench.probe.set_poll_toggle(false);
        bench.probe.tick();
        QCOMPARE(bench.host.state().setpoint_a, setpoint);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(bench.host.state().current_a - setpoint) < 1e-6, 10000);
        // 108 ticks at every set-point, for enough readings to show the noise.
        bench.ticks(12 * CYCLE);
    }

    bench.tabs()->setCurrentWidget(bench.tab());
    bench.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window));
    bench.tab()->redraw();
    QValueAxis *axis = value_axis(bench.widget<QChartView>(qPrintable(view)), title);
    QVERIFY2(axis, qPrintable(title));

    // The readings of the window since the output came on.
    const qint64 from = bench.tab()->window_end_ms() - bench.tab()->window_ms();
    // Starting from the two infinities, the first reading sets both values without a special case.
    double low = HUGE_VAL, high = -HUGE_VAL;
    int readings = 0;
    for (int q : quantities)
        for (const TrendPoint &p : bench.tab()->store().points(Quantity(q)))
            if (p.t_ms >= from && !p.is_gap()) {
                low = std::min(low, p.value);
                high = std::max(high, p.value);
                ++readings;
            }
    QVERIFY(readings > 10);
    // Asked of the current alone, the quantity the simulated noise is known to reach here. Without
    // any spread the checks below would pass for nothing.
    if (quantities.first() == int(Quantity::Current))
        QVERIFY2(high > low, "the supply's noise reached the readings");
    const QString seen = QStringLiteral("readings %1 to %2, axis %3 to %4")
                             .arg(low, 0, 'g', 10)
                             .arg(high, 0, 'g', 10)
                             .arg(axis->min(), 0, 'g', 10)
                             .arg(axis->max(), 0, 'g', 10);
    const double span = axis->max() - axis->min();
    QVERIFY2(axis->min() <= low && axis->max() >= high, qPrintable(seen));
    // The factor takes up rounding, so an axis of exactly the least span is not turned down.
    QVERIFY2(span >= least_span * (1 - 1e-9), qPrintable(seen));
    // Noise of 0.1 mA either way spreads over 0.0002 A, far below 5 % of a 0.2 A span, which is
    // 0.01 A. The step from 5.0 to 5.5 A spreads over 0.5 A and must fill at least a quarter, so
    // the axis may span about 2 A at most.
    if (setpoints.size() == 1)
        QVERIFY2(high - low <= 0.05 * span, qPrintable(seen));
    else
        QVERIFY2(high - low >= 0.25 * span, qPrintable(seen));
}

void TestTrendTab::mark_texts_never_overlap_data()
{
    // Events at these many milliseconds before now, oldest first.
    QTest::addColumn<QList<int>>("before_now");
    // False does not say that texts are absent, just that they may be.
    QTest::addColumn<bool>("all_told"); // every mark's text has room
    QTest::newRow("one") << QList<int>{20000} << true;
    QTest::newRow("far apart") << QList<int>{50000, 5000} << true;
    QTest::newRow("four at one instant") << QList<int>{1000, 1000, 1000, 1000} << false;
    // unused
    QList<int> burst, forty, spread;
    // Twelve events from 1.8 s to 0.15 s ago, far closer together than the texts are wide.
    for (int i = 12; i > 0; --i)
        burst << i * 150;
    for (int i = 40; i > 0; --i)
        forty << i * 1400;
    for (int i = 6; i > 0; --i)
        spread << i * 9000;
    QTest::newRow("a burst") << burst << false;
    QTest::newRow("forty") << forty << false;
    QTest::newRow("spread") << spread << false;
    // One mark close to the left edge and one close to the right, where a text could run out of
    // the plot area.
    QTest::newRow("at both ends") << QList<int>{59000, 100} << false;
}

void TestTrendTab::mark_texts_never_overlap()
{
    QFETCH(QList<int>, before_now);
    QFETCH(bool, all_told);
    Kestrane window;
    KestraneProbe probe(window);
    TrendTab *tab = probe.trend_tab();
    kt::find<QTabWidget>(&window, "tabWidget")->setCurrentWidget(tab);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Faults coming and going and the link, in turn.
    const qint64 now = tab->now_ms();
    tab->store().add(Quantity::Current, now - 60000, 1.0);
    // The events are made through the status word. XOR turns a bit over: i = 0 sets the first bit
    // and i = 3 clears it again, so every status differs from the one before in one bit and brings
    // one event.
    const quint32 bits[] = {STATUS_MOSFET_OVERTEMP, STATUS_CROWBAR, STATUS_DC_BULK_WARNING};
    qint32 word = 0;
    for (int i = 0; i < before_now.size(); ++i) {
        const qint64 t = now - before_now[i];
        // Every third event is the link's: up at i = 2, down at i = 5, up at i = 8. It alternates
        // because i changes between even and odd from one to the next.
        if (i % 3 == 2) {
            tab->store().mark_link(t, i % 2 == 0);
        } else {
            word ^= qint32(bits[i % 3]);
            tab->store().add_status(t, word);
        }
    }
    tab->redraw();

    QChart *chart = kt::find<QChartView>(&window, "trend_chartView")->chart();
    const QRectF area = chart->plotArea();
    const QStringList marks = tab->event_mark_texts();
    // One mark for every event, those at the same instant included; none are merged.
    QCOMPARE(marks.size(), before_now.size());
    QStringList line_tips;
    QList<QLineF> lines;
    QList<QRectF> boxes;
    QStringList text_tips;
    for (QGraphicsItem *item : chart->childItems()) {
        if (auto *line = dynamic_cast<QGraphicsLineItem *>(item); line && line->isVisible()) {
            line_tips << line->toolTip();
            // These coordinates are the line item's own. They are compared with the text boxes
            // below as if they were the chart's, which needs the items to stay at position 0,0 and
            // be placed by their end points.
            lines << line->line();
            QVERIFY2(line->line().length() > 0, qPrintable(line->toolTip()));
        }
        if (auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item); text && text->isVisible()) {
            // The full extent of the text brought into the chart's coordinates, so that the whole
            // box and not just its corner is tested against the plot area.
            const QRectF box = text->mapRectToParent(text->boundingRect());
            QVERIFY2(area.contains(box), qPrintable(text->text()));
            QVERIFY2(marks.contains(text->toolTip()), qPrintable(text->toolTip()));
            // The whole text, or a shorter one in its stead.
            QVERIFY2(text->text() == text->toolTip() || text->text().size() < text->toolTip().size(),
                qPrintable(text->text()));
            boxes << box;
            text_tips << text->toolTip();
        }
    }
    // Every mark has its line, its whole text as tool tip.
    QCOMPARE(line_tips, marks);
    // The newest mark always has its text.
    QVERIFY(text_tips.contains(marks.last()));
    // The lists are compared in order, so every mark has a visible text and the texts come in the
    // order of the marks.
    if (all_told)
        QCOMPARE(text_tips, marks);
    // Starting the inner loop at i + 1 compares each pair once and no box with itself.
    for (int i = 0; i < boxes.size(); ++i) {
        for (int k = i + 1; k < boxes.size(); ++k)
            QVERIFY2(!boxes[i].intersects(boxes[k]), qPrintable(text_tips[i] + QStringLiteral(" / ") + text_tips[k]));
        for (int l = 0; l < lines.size(); ++l) {
            const QLineF &line = lines[l];
            // The lines are upright, so x1 stands for the whole line. It crosses a text when it
            // lies strictly between the box's sides and the heights overlap; a line at the very
            // edge, where a text begins beside its own mark, does not count. The line's ends may
            // come in either order, hence min and max.
            const bool across = line.x1() > boxes[i].left() && line.x1() < boxes[i].right()
                && std::min(line.y1(), line.y2()) < boxes[i].bottom()
                && std::max(line.y1(), line.y2()) > boxes[i].top();
            QVERIFY2(!across, qPrintable(text_tips[i] + QStringLiteral(" crosses the line of ") + line_tips[l]));
        }
    }
}

// Supplies the program's main(). The include after it is needed because the Q_OBJECT class is
// declared in this source file and not in a header, so its generated code has to be compiled in
// here.
KESTRANE_TEST_MAIN(TestTrendTab)
#include "tst_trend_tab.moc"
