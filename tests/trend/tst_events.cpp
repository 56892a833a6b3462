// The event list against the simulated supply: the link, the faults and what
// the operator sent, each at the time it happened and with its outcome, in
// the "Events" page, its export and the event file beside the log; never the
// password.
#include <QtTest>

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>

#include "commands/status_bits.h"
#include "link/command_codes.h"
#include "trend/event_page.h"
#include "trend/trend_csv.h"
#include "trend/trend_tab.h"
#include "window_bench.h"

namespace {
// Ticks the tests run at a time to let the console poll. After a trip this many must be enough for
// the fault event to appear, as exported_and_logged() expects.
constexpr int CYCLE = 9;
// Requests that one full memory read sends, one for each cell, numbered 0 to 30.
constexpr int ROWS = 31;
const QString SECRET = QStringLiteral("Hunter-2-secret");

// Starts from the bench's own options and changes only the module switch and the reboot time. Each
// test that connects uses loopback addresses no other test function here uses.
sim::Options supply_at(const QString &address, bool module = false)
{
    sim::Options options = kt::WindowBench::options_at(address);
    options.module = module;
    options.reboot_ms = 600;
    return options;
}

// Adds to the window bench what these tests read: the live event list, the page as displayed, and
// ways to advance the console tick by tick. The inherited constructors take either an address or a
// full set of supply options.
struct EventBench : kt::WindowBench
{
    using WindowBench::WindowBench;

    TrendTab *tab() { return probe.trend_tab(); }
    QTableView *view() { return kt::find<QTableView>(&window, "events_tableView"); }
    // A reference to the live list, not a snapshot: what it shows changes as the console records
    // further events.
    const std::deque<EventEntry> &entries() { return probe.event_page()->events().entries(); }
    std::size_t count() { return entries().size(); }
    // The texts of one kind, oldest first.
    QStringList texts(EventKind kind)
    {
        QStringList list;
        for (const EventEntry &entry : entries())
            if (entry.kind == kind)
                list << entry.text;
        return list;
    }
    // Takes a count() noted earlier as the index of the first new entry. This holds only while the
    // list is below its capacity, since dropping old entries would shift the indexes.
    QStringList texts_since(std::size_t first)
    {
        QStringList list;
        for (std::size_t i = first; i < entries().size(); ++i)
            list << entries()[i].text;
        return list;
    }
    // The page's rows as shown, newest first: time, kind, event.
    QList<QStringList> shown_rows()
    {
        // Read through the view's model with the display role, so the rows are what an operator
        // would see, including the order and the wording of the kinds.
        QList<QStringList> rows;
        QAbstractItemModel *model = view()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < model->columnCount(); ++c)
                row << model->index(r, c).data().toString();
            rows << row;
        }
        return rows;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            probe.tick();
    }
    // Ticks that serve the queue until it is empty.
    void run_queue()
    {
        // The limit of 200 ends the loop when the queue never empties, so a test goes on to fail
        // at its next check instead of hanging. A full memory read queues 31 requests, well below
        // it.
        for (int guard = 0; guard < 200 && !probe.queue().isEmpty(); ++guard) {
            // Set again before every tick rather than once before the loop, so that each tick
            // starts with the toggle off and serves the queue.
            probe.set_poll_toggle(false);
            probe.tick();
        }
    }
    template <class T> T *widget(const char *name) { return kt::find<T>(&window, name); }
};

// Fields of a CSV text, quotes and doubled quotes undone.
QList<QStringList> parse_csv(const QString &text)
{
    // Walks the text once with one piece of state, whether it is inside quotes. There a comma or a
    // newline is part of the field; outside, a comma ends the field and a newline ends the row.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one. For "a""b" the first quote
            // opens the field, the pair adds one quote and is skipped together, and the last quote
            // closes it, giving a"b.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            // Only the newline is taken as the end of a row. A carriage return before it would
            // stay in the last field and show up as a difference in the comparisons.
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no newline after it. Text that ends in a newline leaves both field
    // and row empty here, so no extra empty row is added.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

QString read_all(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives a text naming its path, so a failed comparison shows which
    // file it was rather than just an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

// The three fields expected in the export and in the event file for one entry. The kind is the
// lower-case word, such as "fault", where the page shows "Fault".
QStringList csv_row(const EventEntry &entry)
{
    return {local_iso_time_text(entry.t_ms), event_kind_word(entry.kind), entry.text};
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name. init() is run before every test and every data row.
class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void page_after_trend();
    void fault_at_the_time_of_its_reply();
    void link_up_and_down_data();
    void link_up_and_down();
    void probe_without_answer();
    void actions_when_sent_with_their_outcome_data();
    void actions_when_sent_with_their_outcome();
    void memory_runs_data();
    void memory_runs();
    void module_procedures_data();
    void module_procedures();
    void never_the_password_data();
    void never_the_password();
    void password_at_the_cut_data();
    void password_at_the_cut();
    void exported_and_logged();
    void event_file_that_cannot_be_opened();
    void bounded_in_memory();
    void event_file_beside_the_log_data();
    void event_file_beside_the_log();
};

void TestEvents::init()
{
    // No log file chosen.
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}});
}

void TestEvents::page_after_trend()
{
    // Nothing connects in this test, so the page is seen before any event: three headers, no rows
    // and a count of zero.
    EventBench b(QStringLiteral("127.0.200.1"));
    auto *tabs = b.widget<QTabWidget>("tabWidget");
    // The position is checked relative to the trend tab, so tabs added in front of it don't
    // matter.
    const int trend = tabs->indexOf(b.tab());
    QCOMPARE(tabs->widget(trend + 1)->objectName(), QStringLiteral("tab_Events"));
    QCOMPARE(tabs->tabText(trend + 1), QStringLiteral("Events"));
    QVERIFY(b.widget<QPushButton>("events_export_csv_button"));
    QAbstractItemModel *model = b.view()->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Time", "Kind", "Event"}));
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(b.widget<QLabel>("events_count_label")->text(), QStringLiteral("0 event(s)"));
}

// Trips a fault and clears it again, and brackets each status request with the tab's clock to find
// out which instant the event was given.
void TestEvents::fault_at_the_time_of_its_reply()
{
    EventBench b(QStringLiteral("127.0.200.2"));
    QVERIFY(b.connect());
    b.settle();
    b.probe.set_ans_wait_ms(50);
    // Every reply comes well after its request: the event takes the reply's time.
    constexpr qint64 DELAY_MS = 300;
    b.host.set_delay_ms(int(DELAY_MS));
    const char *const texts[] = {"MOSFET OVERTEMPERATURE appeared", "MOSFET OVERTEMPERATURE cleared"};
    for (int step = 0; step < 2; ++step) {
        if (step == 0)
            b.host.trip(STATUS_MOSFET_OVERTEMP);
        else
            b.host.set_status_bits(STATUS_MOSFET_OVERTEMP, false);
        // Each change of the status bit must add exactly one entry, so the count is taken anew in
        // each step.
        const std::size_t before = b.count();
        const qint64 asked = b.tab()->now_ms();
        b.probe.run(CMD_READ_STATUS);
        const qint64 answered = b.tab()->now_ms();
        if (step == 0)
            QCOMPARE(kt::find<QLabel>(&b.window, "fault_label")->text(), QStringLiteral("Temp"));
        QCOMPARE(b.count(), before + 1);
        const EventEntry &entry = b.entries().back();
        QCOMPARE(entry.kind, EventKind::Fault);
        QCOMPARE(entry.text, QString::fromLatin1(texts[step]));
        // With a delay of 300 ms the time must lie at least 280 ms after the request, 20 ms being
        // allowed for timer inaccuracy. An event stamped when the request went out would be near 0
        // ms and fail.
        QVERIFY2(entry.t_ms >= asked + DELAY_MS - 20 && entry.t_ms <= answered,
            qPrintable(QStringLiteral("%1 after asking, %2 before the end")
                           .arg(entry.t_ms - asked)
                           .arg(answered - entry.t_ms)));
        // On the page, on top, with that time.
        const QStringList top = b.shown_rows().first();
        QCOMPARE(top, (QStringList{EventPage::time_text(entry.t_ms), "Fault", texts[step]}));
        // The trend marks the same instant.
        const TrendEvent &mark = b.tab()->store().events().back();
        // The list and the trend keep their own records of a fault. Comparing bit and time shows
        // that both came from the same reply with one time stamp.
        QCOMPARE(mark.bit, quint32(STATUS_MOSFET_OVERTEMP));
        QCOMPARE(mark.t_ms, entry.t_ms);
    }
}

void TestEvents::link_up_and_down_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("by_operator");
    QTest::addColumn<QString>("transport");
    QTest::newRow("TCP, the supply drops the link") << "127.0.200.3" << true << false << "TCP";
    QTest::newRow("TCP, the operator disconnects") << "127.0.200.4" << true << true << "TCP";
    // The refused TCP attempt before it made no link: nothing of it is told.
    QTest::newRow("UDP, the operator disconnects") << "127.0.200.5" << false << true << "UDP";
}

// Connects, loses the link in one of two ways and connects again, then compares three accounts of
// it: the event list, the trend's stored events and the marks drawn on the plot.
void TestEvents::link_up_and_down()
{
    QFETCH(QString, address);
    QFETCH(bool, tcp);
    QFETCH(bool, by_operator);
    QFETCH(QString, transport);
    sim::Options options = supply_at(address);
    // When false, the supply refuses TCP and the console ends up on UDP, so the expected texts
    // name the transport that really carried the link.
    options.tcp = tcp;
    EventBench b(options);
    QVERIFY(b.connect());
    b.settle();
    b.ticks(CYCLE);
    if (by_operator)
        b.button("connect_button")->click();
    else
        b.host.drop_client();
    // The disconnect reaches the console through the event loop, so it is waited for. Connecting
    // again before it was handled could mix up the order of the link events.
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(b.connect());

    const QStringList expected{
        "link up (" + transport + ")", "link down (" + transport + ")", "link up (" + transport + ")"};
    QCOMPARE(b.texts(EventKind::Link), expected);
    // The trend marks each change at the same instant.
    std::vector<qint64> list_times, mark_times;
    for (const EventEntry &entry : b.entries())
        if (entry.kind == EventKind::Link)
            list_times.push_back(entry.t_ms);
    QStringList marks;
    // Link changes are told apart from faults by their kind. Their times are collected in stored
    // order, so the comparison below checks the number of marks, their order and each single time.
    for (const TrendEvent &event : b.tab()->store().events())
        if (event.kind != TrendEventKind::Fault) {
            mark_times.push_back(event.t_ms);
            marks << fault_event_text(event);
        }
    QCOMPARE(marks, (QStringList{"link up", "link down", "link up"}));
    QCOMPARE(mark_times, list_times);

    // The trend tab is made current and the window exposed before redraw(), so the mark texts are
    // read from a plot that is really on screen.
    b.widget<QTabWidget>("tabWidget")->setCurrentWidget(b.tab());
    b.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.window));
    b.tab()->redraw();
    QCOMPARE(b.tab()->event_mark_texts(), marks);
}

void TestEvents::probe_without_answer()
{
    sim::Options options = supply_at(QStringLiteral("127.0.200.19"));
    options.silent = true;
    EventBench b(options);
    // Made before connect(), because the message box appears during that call and has to be caught
    // there.
    kt::DialogWatcher watcher;
    b.connect();
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().text, QStringLiteral("Connection host refused"));
    // The socket was connected, the supply never answered, the link closed.
    QCOMPARE(b.texts_since(0),
        (QStringList{"link up (TCP)", "Connect over TCP: no answer to the probe", "link down (TCP)"}));
    // Only the probe went out: without an answer to it the console must not go on to poll the
    // supply.
    QCOMPARE(b.host.lines(), QList<QByteArray>{"TEST"});
}

// Each row presses one button and names the exact line the supply must receive and the single
// event that must follow, outcome included.
void TestEvents::actions_when_sent_with_their_outcome_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("ramp");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("slew");
    // Status bits to trip before the button is pressed; 0 means that no fault is tripped.
    QTest::addColumn<int>("fault"); // tripped before
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("event");
    // Converts the plain texts to the types declared above. Qt Test requires the data streamed
    // into a row to match its column types, and a bare char pointer doesn't match QByteArray.
    const auto row = [](const char *name, const char *button, bool ramp, double current, double slew, int fault,
                         bool silent, const char *line, const char *event) {
        QTest::newRow(name) << QString::fromLatin1(button) << ramp << current << slew << fault << silent
                            << QByteArray(line) << QString::fromLatin1(event);
    };
    row("output on", "on_button", true, 0, 5, 0, false, "MON", "Output ON: reply #MON:ACK");
    row("output off", "off_button", true, 0, 5, 0, false, "MOFF", "Output OFF: reply #MOFF:ACK");
    row("fault reset", "reset_button", true, 0, 5, 0, false, "MRESET", "Fault reset: reply #MRESET:ACK");
    row("ramp", "setcurrent_button", true, 2.5, 5, 0, false, "MRM:2.5000000000", "Ramp to 2.5000 A: reply #MRM:ACK");
    // The same button as in the row before, with the ramp box unchecked: the current then goes out
    // as MWI, set at once, rather than as MRM.
    row("set-point", "setcurrent_button", false, -1.25, 5, 0, false, "MWI:-1.2500000000",
        "Set current -1.2500 A: reply #MWI:ACK");
    row("stop ramp", "stopramp_button", true, 0, 5, 0, false, "MRM:STOP", "Stop ramp: reply #MRM:STOP:ACK");
    row("slew rate", "setslewrate_button", true, 0, 7, 0, false, "MWSR:7.0", "Set slew rate 7 A/s: reply #MWSR:ACK");
    // With the over-current fault tripped the supply answers NAK, and the event must quote that
    // answer rather than claim success.
    row("refused", "on_button", true, 0, 5, STATUS_OVER_CURRENT, false, "MON", "Output ON: reply #MON:NAK:FAULT");
    row("no reply", "on_button", true, 0, 5, 0, true, "MON", "Output ON: no reply");
}

void TestEvents::actions_when_sent_with_their_outcome()
{
    QFETCH(QString, button);
    QFETCH(bool, ramp);
    QFETCH(double, current);
    QFETCH(double, slew);
    QFETCH(int, fault);
    QFETCH(bool, silent);
    QFETCH(QByteArray, line);
    QFETCH(QString, event);
    EventBench b(supply_at(QStringLiteral("127.0.200.6")));
    QVERIFY(b.connect());
    b.settle();
    // No tick follows the trip, so the console has not yet read the fault. The next tick therefore
    // sends the command and gives one event, not a fault event as well.
    if (fault)
        b.host.trip(quint32(fault));
    b.host.set_silent(silent);
    // All three inputs are set in every row, also for buttons that don't use them, so that nothing
    // depends on the widgets' starting values.
    b.widget<QCheckBox>("ramp_checkBox")->setChecked(ramp);
    b.widget<QDoubleSpinBox>("current_spin")->setValue(current);
    b.widget<QDoubleSpinBox>("slewrate_spin")->setValue(slew);

    // Pressed, it is only queued: nothing has gone out, nothing is told.
    const std::size_t before = b.count();
    b.button(qPrintable(button))->click();
    QCOMPARE(b.count(), before);
    QVERIFY(!b.host.lines().contains(line));

    b.probe.tick();
    // The whole list is compared, not just searched: this one tick must send the command and no
    // poll request beside it.
    QCOMPARE(b.host.lines(), QList<QByteArray>{line});
    QCOMPARE(b.texts_since(before), QStringList{event});
    QCOMPARE(b.entries().back().kind, EventKind::Operator);
    // The first column, the time, is left out because it differs from run to run.
    QCOMPARE(b.shown_rows().first().mid(1), (QStringList{"Operator", event}));
}

void TestEvents::memory_runs_data()
{
    QTest::addColumn<bool>("write");
    // In this and the next two columns -1 switches the variation off.
    QTest::addColumn<int>("silent_from"); // the cell from which the supply stops answering reads
    QTest::addColumn<int>("again_after"); // a new read run pressed after this many cells
    QTest::addColumn<int>("refused"); // a cell whose write the supply refuses
    QTest::addColumn<QStringList>("events");
    QTest::newRow("read, every cell") << false << -1 << -1 << -1 << QStringList{"Memory read: 31 of 31 cells read"};
    // Cells count from 0, so 29 cells read are cells 0 to 28, and the two without a reply are 29
    // and 30.
    QTest::newRow("read, cells without reply")
        << false << 29 << -1 << -1 << QStringList{"Memory read: 29 of 31 cells read, not read: 29, 30"};
    // The first run must be closed with an event of its own before the second begins, so two
    // events are expected, the second for a complete run.
    QTest::newRow("read, a new run before the end")
        << false << -1 << 5 << -1
        << QStringList{"Memory read: stopped after 5 of 31 cells", "Memory read: 31 of 31 cells read"};
    // Without the password only the six open cells go out.
    QTest::newRow("write, every cell") << true << -1 << -1 << -1 << QStringList{"Memory write: 6 cell(s) written"};
    // One of the six open cells is refused. The refusal is told when it happens, with the supply's
    // reply, and the summary then counts the other five as written.
    QTest::newRow("write, a cell refused") << true << -1 << -1 << 14
                                           << QStringList{"Memory write, cell 14: refused (reply #MWG:14:NAK:REFUSED)",
                                                  "Memory write: 5 cell(s) written, refused: 14"};
}

void TestEvents::memory_runs()
{
    QFETCH(bool, write);
    QFETCH(int, silent_from);
    QFETCH(int, again_after);
    QFETCH(int, refused);
    QFETCH(QStringList, events);
    EventBench b(supply_at(QStringLiteral("127.0.200.7")));
    kt::DialogWatcher watcher;
    QVERIFY(b.connect());
    // Keeps the wait short for cells that never answer; the row with silent cells would otherwise
    // spend the full wait on each of them.
    b.probe.set_ans_wait_ms(10);
    b.settle();
    // The table holds what a read gave.
    b.button("read_mem_button")->click();
    b.run_queue();
    // Confirms one request for each cell before the run under test begins, so that a write starts
    // from a completely filled table.
    QCOMPARE(b.host.lines().size(), ROWS);

    const std::size_t before = b.count();
    if (write) {
        if (refused >= 0)
            b.host.set_nak_cells({refused});
        b.button("write_mem_button")->click();
        b.run_queue();
        // A refused cell also brings up one message box at the end of the run, while a run without
        // refusals shows none.
        QCOMPARE(watcher.boxes().size(), refused >= 0 ? 1 : 0);
    } else {
        b.button("read_mem_button")->click();
        if (again_after >= 0) {
            // Each tick reads one cell, so after 5 ticks the second press finds the first run with
            // 5 of its 31 cells done.
            b.ticks(again_after);
            b.button("read_mem_button")->click();
        }
        if (silent_from >= 0) {
            // Lets the first 29 cells be read normally; the empty reply set after them silences
            // the memory read for the rest.
            b.ticks(silent_from);
            b.host.set_reply("MRG", "");
        }
        b.run_queue();
    }
    QCOMPARE(b.texts_since(before), events);
}

void TestEvents::module_procedures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("procedure");
    // Whether the simulated supply also plays its network module. Without it nothing listens on
    // the module's ports, and the procedures end with a refused connection.
    QTest::addColumn<bool>("module");
    QTest::addColumn<QString>("event");
    QTest::newRow("protocol change") << "127.0.200.10"
                                     << "apply_tcp_udp_button" << true
                                     << "Module protocol change to UDP: set successfully";
    QTest::newRow("protocol change, menu port refused")
        << "127.0.200.11"
        << "apply_tcp_udp_button" << false << "Module protocol change to UDP: connection to port 9999 refused";
    // The old address in the event is the one this row connects to, so the address column and the
    // expected text must be changed together.
    QTest::newRow("address change") << "127.0.200.12"
                                    << "apply_new_ip_button" << true
                                    << "Module IP address change from 127.0.200.12 to 127.0.200.99: set successfully";
    QTest::newRow("address change, menu port refused")
        << "127.0.200.13"
        << "apply_new_ip_button" << false
        << "Module IP address change from 127.0.200.13 to 127.0.200.99: connection to port 9999 refused";
    QTest::newRow("reboot") << "127.0.200.14"
                            << "reboot_button" << true << "Module reboot: store and restart sent";
    QTest::newRow("reboot, command port refused")
        << "127.0.200.15"
        << "reboot_button" << false << "Module reboot: connection to port 77f0h refused";
}

void TestEvents::module_procedures()
{
    QFETCH(QString, address);
    QFETCH(QString, procedure);
    QFETCH(bool, module);
    QFETCH(QString, event);
    EventBench b(supply_at(address, module));
    kt::DialogWatcher watcher;
    watcher.cancel_progress_ms = 100;
    b.window.show();
    QVERIFY(b.connect(false));
    // Both inputs are filled in every row, and the button pressed decides which of them counts.
    b.widget<QLineEdit>("new_ip_lineEdit")->setText(QStringLiteral("127.0.200.99"));
    b.widget<QRadioButton>("udp_radioButton")->setChecked(true);
    b.button(qPrintable(procedure))->click();
    // The procedures run on timers and sockets after the click has returned. The test waits until
    // neither change procedure is at a step, with a long limit because they take their time.
    QTRY_VERIFY_WITH_TIMEOUT(b.probe.tcp_udp_step() == 0 && b.probe.new_ip_step() == 0, 60000);
    // Compares the full list of operator events, so a procedure that told its outcome twice, or
    // told intermediate steps, would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(b.texts(EventKind::Operator), QStringList{event}, 30000);
}

void TestEvents::never_the_password_data()
{
    // This fixed reply answers every PASSWORD command whatever word is sent, so both presses of
    // the button get the same one. In the accepted row the supply therefore also accepts the word
    // that was meant to give up access.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("events");
    // Replies that echo the password back, also to the commands after it.
    QTest::newRow("accepted") << QByteArray("#PASSWORD:" + SECRET.toUtf8() + ":ACK\r\n")
                              << QStringList{"Password: accepted",
                                     "Give up full access: the supply accepted the word, full access kept"};
    QTest::newRow("refused") << QByteArray("#PASSWORD:" + SECRET.toUtf8() + ":NAK\r\n")
                             << QStringList{"Password: refused", "Password: refused"};
    // An empty reply makes the supply stay silent to the command.
    QTest::newRow("no reply") << QByteArray()
                              << QStringList{"Password: no reply, table locked", "Password: no reply, table locked"};
}

// Makes the supply echo the password in as many replies as possible, runs the commands that record
// replies, then searches the files and the page for it.
void TestEvents::never_the_password()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, events);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    sim::Options options = supply_at(QStringLiteral("127.0.200.16"));
    options.password = SECRET;
    EventBench b(options);
    kt::DialogWatcher watcher;
    QVERIFY(b.connect());
    b.probe.set_ans_wait_ms(10);
    b.settle();
    // The answer is laid ready before the click, since the file dialog opens and is answered
    // within it; right after, the event log must be open.
    watcher.answer_file_dialog(log);
    b.widget<QPushButton>("trend_log_button")->click();
    QVERIFY(b.tab()->event_log().is_open());

    b.host.set_reply("PASSWORD", reply);
    // Ordinary commands get replies that hold the password too. The event must still be recorded,
    // with a notice in place of the reply.
    b.host.set_reply("MON", "#MON:" + SECRET.toUtf8() + ":ACK\r\n");
    b.host.set_reply("MWG", "#MWG:13:" + SECRET.toUtf8() + ":NAK\r\n");
    b.widget<QLineEdit>("password_lineEdit")->setText(SECRET);
    const std::size_t before = b.count();
    b.button("set_pass_button")->click();
    b.run_queue();
    QVERIFY(b.host.lines().contains("PASSWORD:" + SECRET.toUtf8()));
    // Pressed again: with full access it gives it up, otherwise it tries again.
    b.button("set_pass_button")->click();
    b.run_queue();
    b.button("on_button")->click();
    b.run_queue();
    b.button("read_mem_button")->click();
    b.run_queue();
    b.button("write_mem_button")->click();
    b.run_queue();
    // A known last entry. Finding it in the event file below shows that the file was still being
    // written after the password runs.
    b.tab()->record_event(EventKind::Operator, QStringLiteral("marker after the runs"));

    const QStringList told = b.texts_since(before);
    // The first two events come from the two presses of the password button, and the third from
    // the output command, in the order they were run.
    QCOMPARE(told.mid(0, 2), events);
    QCOMPARE(told.at(2), QStringLiteral("Output ON: a reply that holds the password (not shown)"));
    QVERIFY(
        told.contains(QStringLiteral("Memory write, cell 13: refused (a reply that holds the password (not shown))")));

    // Every place the console writes or shows its records.
    const QString events_csv = dir.filePath(QStringLiteral("events.csv"));
    watcher.answer_file_dialog(events_csv);
    b.widget<QPushButton>("events_export_csv_button")->click();
    const QString trend_csv = dir.filePath(QStringLiteral("trend.csv"));
    watcher.answer_file_dialog(trend_csv);
    b.widget<QPushButton>("trend_export_csv_button")->click();
    // Has to come before the files are read: logging stops here, and only then are the log and the
    // event file complete.
    b.widget<QPushButton>("trend_log_button")->click(); // stops logging, the files complete
    QStringList places{read_all(events_csv), read_all(trend_csv), read_all(log), read_all(event_log_path(log)),
        read_all(kt::settings_file())};
    for (const QStringList &row : b.shown_rows())
        places << row;
    // The tooltip is a text of its own and could hold more than the cell shows, so it is searched
    // as well.
    for (int r = 0; r < b.view()->model()->rowCount(); ++r)
        places << b.view()->model()->index(r, 2).data(Qt::ToolTipRole).toString();
    // Without this and the next check an empty file would pass the search below, since it holds no
    // password either.
    QVERIFY(read_all(event_log_path(log)).contains(QLatin1String("marker after the runs")));
    QVERIFY(read_all(events_csv).contains(QLatin1String("Output ON")));
    for (const QString &place : places)
        QVERIFY2(!place.contains(SECRET), qPrintable(place.left(400)));
}

void TestEvents::password_at_the_cut_data()
{
    // Where the password starts in the reply (its text trimmed), against the
    // 120 characters of a reply that an event keeps.
    QTest::addColumn<int>("at");
    // The password has 8 characters and the cut is at 120. Starting at 112 it ends exactly at the
    // cut; at 113 its last character falls beyond it; at 119 only its first is inside; at 120 it
    // lies wholly outside. 0 and 40 stay far from the edge.
    for (int at : {0, 40, 111, 112, 113, 116, 119, 120, 121, 200})
        QTest::newRow(qPrintable(QStringLiteral("at %1").arg(at))) << at;
}

// No character of a password reaches the list, its export or the event file,
// wherever it stands in a reply against the cut: not whole, not in part.
void TestEvents::password_at_the_cut()
{
    QFETCH(int, at);
    // Characters that no event text of this test holds otherwise.
    const QString password = QStringLiteral("QZ7XJ9WV");
    // Puts the password at position "at" exactly: for 40, the 5 characters of "#MON:" and 35
    // underscores. For 0 there is no room for the prefix, and the password itself comes first.
    const QByteArray echo = at >= 5 ? QByteArray("#MON:") + QByteArray(at - 5, '_') : QByteArray(at, '_');
    // The 60 characters after it make the reply longer than 120 in the rows from 111 on (111 + 8 +
    // 60 = 179), so the cut really takes place there.
    const QByteArray reply = echo + password.toUtf8() + QByteArray(60, '_') + "\r\n";

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    sim::Options options = supply_at(QStringLiteral("127.0.200.40"));
    options.password = password;
    EventBench b(options);
    kt::DialogWatcher watcher;
    QVERIFY(b.connect());
    b.probe.set_ans_wait_ms(10);
    b.settle();
    watcher.answer_file_dialog(log);
    b.widget<QPushButton>("trend_log_button")->click();
    QVERIFY(b.tab()->event_log().is_open());
    b.widget<QLineEdit>("password_lineEdit")->setText(password);
    b.button("set_pass_button")->click();
    b.run_queue();
    // The supply was given the same word in its options, so it must accept it. The MON reply with
    // the echo is set only after this.
    QVERIFY(b.probe.password_accepted());

    b.host.set_reply("MON", reply);
    const std::size_t before = b.count();
    b.button("on_button")->click();
    b.run_queue();
    const QStringList told = b.texts_since(before);
    // An odd or overlong reply must still give one event, neither none nor several.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.at(0).startsWith(QStringLiteral("Output ON: ")), qPrintable(told.at(0)));

    const QString events_csv = dir.filePath(QStringLiteral("events.csv"));
    watcher.answer_file_dialog(events_csv);
    b.widget<QPushButton>("events_export_csv_button")->click();
    b.widget<QPushButton>("trend_log_button")->click(); // stops logging, the file completes

    // The event texts of every place, times and kinds aside.
    QStringList places;
    // Only the event texts are collected. The password holds the digits 7 and 9, which a time
    // stamp may well contain, so times would make the search below fail for no reason.
    for (const EventEntry &entry : b.entries())
        places << entry.text;
    for (int r = 0; r < b.view()->model()->rowCount(); ++r)
        places << b.view()->model()->index(r, 2).data().toString()
               << b.view()->model()->index(r, 2).data(Qt::ToolTipRole).toString();
    for (const QString &file : {events_csv, event_log_path(log)}) {
        const QList<QStringList> rows = parse_csv(read_all(file));
        // More than the header row is required, so a file without any events can't pass unnoticed.
        QVERIFY2(rows.size() > 1, qPrintable(file));
        for (const QStringList &row : rows.mid(1))
            places << row.value(2);
    }
    QVERIFY(places.join(QLatin1Char('\n')).contains(QLatin1String("Output ON: ")));
    for (const QString &place : places)
        for (const QChar c : password)
            QVERIFY2(!place.contains(c), qPrintable(QStringLiteral("'%1' in: %2").arg(c).arg(place)));
}

// Follows a session in which logging covers only the middle part, then checks that the event file
// holds exactly that part and the export everything.
void TestEvents::exported_and_logged()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("supply-log.csv"));
    EventBench b(supply_at(QStringLiteral("127.0.200.17")));
    kt::DialogWatcher watcher;
    QVERIFY(b.connect());
    b.probe.set_ans_wait_ms(10);
    b.settle();
    b.ticks(CYCLE);
    // From here on the events also go to the event file.
    const std::size_t logged_from = b.count();
    watcher.answer_file_dialog(log);
    b.widget<QPushButton>("trend_log_button")->click();
    QCOMPARE(b.tab()->event_log().path(), dir.filePath(QStringLiteral("supply-log-events.csv")));
    b.host.trip(STATUS_CROWBAR);
    b.ticks(CYCLE);
    b.button("reset_button")->click();
    b.run_queue();
    // A cell list holds commas: the field is quoted.
    b.host.set_reply("MRG", "");
    b.button("read_mem_button")->click();
    b.run_queue();
    b.host.clear_replies();
    b.host.drop_client();
    // The loss of the link has to be recorded before logging stops, since it is the last entry
    // expected in the file.
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.socket()->state(), QAbstractSocket::UnconnectedState, 5000);
    b.widget<QPushButton>("trend_log_button")->click();
    // Taken before connecting again, so the "link up" that follows lies outside the range expected
    // in the file.
    const std::size_t logged_to = b.count();
    QVERIFY(b.connect()); // told, but no longer logged

    QList<QStringList> logged;
    for (std::size_t i = logged_from; i < logged_to; ++i)
        logged << csv_row(b.entries()[i]);
    // At least the fault, its reset, the memory read and the lost link must have been recorded.
    QVERIFY(logged.size() >= 4);
    // The connection made earlier must not be here: the event file starts with what happens after
    // logging was switched on.
    QCOMPARE(logged.first().mid(1), (QStringList{"fault", "CrowBar appeared"}));
    QCOMPARE(logged.last().mid(1), (QStringList{"link", "link down (TCP)"}));
    const QString file_text = read_all(event_log_path(log));
    QVERIFY(file_text.contains(QLatin1String("\"Memory read: 0 of 31 cells read, not read: 0, 1, 2")));
    const QList<QStringList> header{QStringList{"time", "kind", "event"}};
    QCOMPARE(parse_csv(file_text), header + logged);

    // The export holds the whole list, oldest first.
    const QString exported = dir.filePath(QStringLiteral("events.csv"));
    watcher.answer_file_dialog(exported);
    b.widget<QPushButton>("events_export_csv_button")->click();
    // The save dialog opens in the folder above the working directory.
    QCOMPARE(watcher.file_dialogs().last().directory, QDir(QStringLiteral("..")).absolutePath());
    QVERIFY(watcher.file_dialogs().last().save);
    // Unlike the event file, the export also holds the events from before logging began and after
    // it stopped.
    QList<QStringList> all{QStringList{"time", "kind", "event"}};
    for (const EventEntry &entry : b.entries())
        all << csv_row(entry);
    QCOMPARE(parse_csv(read_all(exported)), all);
    QCOMPARE(b.shown_rows().size(), int(b.count()));
    QVERIFY(watcher.boxes().isEmpty());
}

// The log itself could be opened here, only the event file beside it can't. The console must then
// start neither of them.
void TestEvents::event_file_that_cannot_be_opened()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    // A folder where the event file would go.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("run-events.csv")));
    EventBench b(QStringLiteral("127.0.200.18"));
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(log);
    auto *button = b.widget<QPushButton>("trend_log_button");
    button->click();
    QCOMPARE(watcher.boxes().size(), 1);
    QVERIFY2(watcher.boxes().first().text.startsWith(
                 QStringLiteral("Could not open the event file %1:\n").arg(event_log_path(log))),
        qPrintable(watcher.boxes().first().text));
    // The button has to spring back as well, or it would show logging as running while both files
    // are closed.
    QVERIFY(!button->isChecked());
    QVERIFY(!b.tab()->log().is_open());
    QVERIFY(!b.tab()->event_log().is_open());
}

void TestEvents::bounded_in_memory()
{
    // The page is tested alone, without a window or a supply, and is fed events directly.
    EventPage page;
    const std::size_t capacity = page.events().capacity();
    QVERIFY(capacity > 0);
    const int extra = 25;
    // Numbers the events from 0 to capacity + 24. The first 25 must go, so the oldest one left is
    // "event 25".
    for (int i = 0; i < int(capacity) + extra; ++i)
        page.add_event({qint64(i), EventKind::Fault, QStringLiteral("event %1").arg(i)});
    QCOMPARE(page.events().entries().size(), capacity);
    QCOMPARE(page.events().entries().front().text, QStringLiteral("event %1").arg(extra));
    auto *view = kt::find<QTableView>(&page, "events_tableView");
    QCOMPARE(view->model()->rowCount(), int(capacity));
    // The page runs opposite to the list: row 0 is the newest, number capacity + 24, and the last
    // row is the oldest kept, number 25.
    QCOMPARE(view->model()->index(0, 2).data().toString(), QStringLiteral("event %1").arg(int(capacity) + extra - 1));
    QCOMPARE(view->model()->index(int(capacity) - 1, 2).data().toString(), QStringLiteral("event %1").arg(extra));
    // Once entries have been dropped the label no longer gives a plain count but says that older
    // ones are missing.
    QCOMPARE(kt::find<QLabel>(&page, "events_count_label")->text(),
        QStringLiteral("The newest %1 event(s); older ones dropped").arg(capacity));
}

void TestEvents::event_file_beside_the_log_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("events");
    QTest::newRow("csv") << "run.csv"
                         << "run-events.csv";
    QTest::newRow("in a folder") << "/var/tmp/supply.log"
                                 << "/var/tmp/supply-events.log";
    // Only the last dot starts the extension; "a.b" stays together as the name.
    QTest::newRow("two dots") << "logs/a.b.csv"
                              << "logs/a.b-events.csv";
    // The dot belongs to the folder, not to the file. The name then has no extension, and the
    // event file gets .csv.
    QTest::newRow("no extension, dotted folder") << "runs.d/today"
                                                 << "runs.d/today-events.csv";
}

void TestEvents::event_file_beside_the_log()
{
    QFETCH(QString, log);
    QFETCH(QString, events);
    // Compares path texts only; the test creates neither the files nor the folders that its rows
    // name.
    QCOMPARE(event_log_path(log), events);
}

KESTRANE_TEST_MAIN(TestEvents)
#include "tst_events.moc"
