#include <QtTest>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "full_listener.h"
#include "quiet_sim.h"
#include "sim_host.h"
#include "test_support.h"

namespace {
// Long enough never to be reached: a silent module makes a run last about 20 s.
constexpr int RUN_TIMEOUT_MS = 90000;

sim::Options module_at(const QString &address)
{
    sim::Options o = kt::quiet_supply(address, true);
    o.reboot_ms = 600;
    return o;
}

enum Procedure { Protocol, Address };

// What the module's menu must receive for a protocol change.
QByteArray protocol_script(bool udp)
{
    QByteArray s = "\r\n\r\n1\r\n";
    for (int i = 0; i < 4; ++i)
        s += "\r\n";
    s += udp ? "cc\r\n01\r\n" : "c0\r\n";
    for (int i = 0; i < 16; ++i)
        s += "\r\n";
    return s + "9\r\n";
}

// What it must receive for an address change.
QByteArray address_script(const QByteArray &address, const QByteArray &dot_one_line)
{
    return "\r\n\r\n0\r\n" + address + "\r\nY" + dot_one_line + "8\r\nNN9\r\n";
}

QList<int> bar_values(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &args : spy)
        values << args.at(0).toInt();
    return values;
}

// The least time each step of a run takes, by step number.
using StepTimes = QMap<int, int>;

struct Snapshot
{
    bool taken = false;
    int step = -1;
    int bar = -1;
};
} // namespace

Q_DECLARE_METATYPE(Procedure)

// The protocol and address changes through the module's menu port, against
// the simulator's module.
class TestModuleMenu : public QObject
{
    Q_OBJECT

private slots:
    void protocol_change_data();
    void protocol_change();
    void address_change_data();
    void address_change();
    void steps_and_final_ticks_every_run_data();
    void steps_and_final_ticks_every_run();
    void each_step_settles_for_its_own_time_data();
    void each_step_settles_for_its_own_time();
    void menu_connection_closed_after_the_last_line_data();
    void menu_connection_closed_after_the_last_line();
    void refused_menu_port_data();
    void refused_menu_port();
    void another_procedure_running_data();
    void another_procedure_running();
    void malformed_new_address_is_refused_data();
    void malformed_new_address_is_refused();
    void new_address_edited_during_the_run_data();
    void new_address_edited_during_the_run();
    void nothing_runs_while_the_link_is_between_states_data();
    void nothing_runs_while_the_link_is_between_states();
    void nothing_runs_without_config_socket();

private:
    struct Window
    {
        Kestrane w;
        KestraneProbe probe{w};
        QProgressBar *bar(Procedure p)
        {
            return kt::find<QProgressBar>(&w, p == Protocol ? "tcp_progressBar" : "new_ip_progressBar");
        }
        QPushButton *apply(Procedure p)
        {
            return kt::find<QPushButton>(&w, p == Protocol ? "apply_tcp_udp_button" : "apply_new_ip_button");
        }
        QTimer *timer(Procedure p) { return p == Protocol ? probe.tcp_udp_timer() : probe.new_ip_timer(); }
        int step(Procedure p) { return p == Protocol ? probe.tcp_udp_step() : probe.new_ip_step(); }
        void tick(Procedure p) { p == Protocol ? probe.tcp_udp_tick() : probe.new_ip_tick(); }
        void set_addresses(const QString &address, const QString &new_address)
        {
            kt::find<QLineEdit>(&w, "ip_lineEdit")->setText(address);
            kt::find<QLineEdit>(&w, "old_ip_lineEdit")->setText(address);
            kt::find<QLineEdit>(&w, "new_ip_lineEdit")->setText(new_address);
        }
        // Runs the steps by hand up to idle; counts the ticks each step took.
        QMap<int, int> run_by_hand(Procedure p)
        {
            timer(p)->stop();
            QMap<int, int> ticks;
            for (int guard = 0; guard < 200 && step(p) != 0; ++guard) {
                ++ticks[step(p)];
                tick(p);
            }
            return ticks;
        }
        // Runs the steps by hand up to idle; how long each step's ticks took
        // in all.
        QMap<int, qint64> time_by_hand(Procedure p)
        {
            timer(p)->stop();
            QMap<int, qint64> took;
            QElapsedTimer clock;
            for (int guard = 0; guard < 200 && step(p) != 0; ++guard) {
                const int at = step(p);
                clock.start();
                tick(p);
                took[at] += clock.elapsed();
            }
            return took;
        }
    };
    static Snapshot snapshot(Window &win, Procedure p) { return {true, win.step(p), win.bar(p)->value()}; }
};

void TestModuleMenu::protocol_change_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("link_up");
    QTest::addColumn<int>("full_bar");
    QTest::newRow("TCP") << "127.0.60.1" << false << false << false << 100;
    QTest::newRow("UDP, from a live link") << "127.0.60.2" << true << false << true << 99;
    QTest::newRow("TCP, silent module") << "127.0.60.3" << false << true << false << 100;
    QTest::newRow("UDP, silent module") << "127.0.60.4" << true << true << false << 99;
}

void TestModuleMenu::protocol_change()
{
    QFETCH(QString, address);
    QFETCH(bool, udp);
    QFETCH(bool, silent);
    QFETCH(bool, link_up);
    QFETCH(int, full_bar);
    sim::Options o = module_at(address);
    o.tcp = udp; // the module starts on the other setting; without TCP the link goes over UDP
    sim::Host host(o);
    QVERIFY(host.start());
    host.set_module_silent(silent);
    Window win;
    win.w.show();
    if (link_up) {
        kt::connect_window(win.w, address, 10001);
        QCOMPARE(win.probe.socket()->state(), QAbstractSocket::ConnectedState);
        QVERIFY(win.probe.poll_timer()->isActive());
    }
    win.set_addresses(address, address);
    kt::find<QRadioButton>(&win.w, udp ? "udp_radioButton" : "tcp_radioButton")->setChecked(true);
    host.clear_wire();

    kt::DialogWatcher watcher;
    // Held open over a few tick periods: whatever tick comes next finds the
    // procedure finishing and goes idle, never repeating a step.
    watcher.hold_ms = 400;
    Snapshot at_open;
    watcher.on_open = [&](QMessageBox *) { at_open = snapshot(win, Protocol); };
    QSignalSpy bar(win.bar(Protocol), &QProgressBar::valueChanged);
    win.apply(Protocol)->click();
    if (link_up) {
        QVERIFY(win.probe.socket()->state() != QAbstractSocket::ConnectedState);
        QVERIFY(!win.probe.poll_timer()->isActive());
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, RUN_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(win.step(Protocol), 0, 10000);

    const kt::SeenBox box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.text, QStringLiteral("Protocol set successfully"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(host.menu_bytes(), protocol_script(udp));
    QCOMPARE(host.state().module_udp, udp);
    // Nothing but the menu: the supply's own port heard nothing of it.
    QVERIFY(host.lines().isEmpty());

    QVERIFY(at_open.taken);
    QCOMPARE(at_open.step, 100);
    QCOMPARE(at_open.bar, full_bar);
    QVERIFY(!win.timer(Protocol)->isActive());
    QCOMPARE(win.bar(Protocol)->value(), 0);

    // The bar rose from 1 to full, then went back to 0.
    const QList<int> values = bar_values(bar);
    QVERIFY(values.size() > 2);
    QCOMPARE(values.first(), 1);
    QCOMPARE(values.last(), 0);
    QCOMPARE(values.at(values.size() - 2), full_bar);
    for (int i = 1; i + 1 < values.size(); ++i)
        QVERIFY2(values.at(i) > values.at(i - 1), qPrintable(QString::number(i)));
    QCOMPARE(watcher.boxes().size(), 1);
}

void TestModuleMenu::address_change_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("new_address");
    QTest::addColumn<QByteArray>("dot_one_line");
    QTest::addColumn<bool>("silent");
    QTest::newRow("10.0.0.7") << "127.0.60.11"
                              << "10.0.0.7" << QByteArray("10.0.0.1\r\n") << false;
    QTest::newRow("10.0.0.7, silent module") << "127.0.60.12"
                                             << "10.0.0.7" << QByteArray("10.0.0.1\r\n") << true;
    QTest::newRow("192.168.1.20") << "127.0.60.13"
                                  << "192.168.1.20" << QByteArray("192.168.1.1\r\n") << false;
}

void TestModuleMenu::address_change()
{
    QFETCH(QString, address);
    QFETCH(QString, new_address);
    QFETCH(QByteArray, dot_one_line);
    QFETCH(bool, silent);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    host.set_module_silent(silent);
    Window win;
    win.w.show();
    win.set_addresses(address, new_address);

    kt::DialogWatcher watcher;
    watcher.hold_ms = 400;
    Snapshot at_open;
    watcher.on_open = [&](QMessageBox *) { at_open = snapshot(win, Address); };
    QSignalSpy bar(win.bar(Address), &QProgressBar::valueChanged);
    win.apply(Address)->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, RUN_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!win.timer(Address)->isActive(), 10000);

    const kt::SeenBox box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.text, QStringLiteral("IP address set successfully"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(host.menu_bytes(), address_script(new_address.toLatin1(), dot_one_line));
    QCOMPARE(host.state().module_ip, new_address);
    QCOMPARE(host.state().module_gateway, QString::fromLatin1(dot_one_line.chopped(2)));
    // The supply's address setting is the operator's to change.
    QCOMPARE(kt::find<QLineEdit>(&win.w, "ip_lineEdit")->text(), address);

    // The box opens on a full bar with the procedure already idle; the next
    // tick stops the timer and clears the bar.
    QVERIFY(at_open.taken);
    QCOMPARE(at_open.step, 0);
    QCOMPARE(at_open.bar, 100);
    QCOMPARE(win.step(Address), 0);
    QCOMPARE(win.bar(Address)->value(), 0);

    const QList<int> values = bar_values(bar);
    QVERIFY(values.size() > 2);
    QCOMPARE(values.first(), 3);
    QCOMPARE(values.last(), 0);
    QCOMPARE(values.at(values.size() - 2), 100);
    QCOMPARE(watcher.boxes().size(), 1);
}

void TestModuleMenu::steps_and_final_ticks_every_run_data()
{
    QTest::addColumn<Procedure>("procedure");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("final_step");
    QTest::addColumn<int>("final_ticks");
    QTest::newRow("protocol") << Protocol << "127.0.60.21" << 11 << 41;
    QTest::newRow("address") << Address << "127.0.60.22" << 12 << 21;
}

void TestModuleMenu::steps_and_final_ticks_every_run()
{
    QFETCH(Procedure, procedure);
    QFETCH(QString, address);
    QFETCH(int, final_step);
    QFETCH(int, final_ticks);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::find<QRadioButton>(&win.w, "tcp_radioButton")->setChecked(true);
    kt::DialogWatcher watcher;

    QMap<int, int> expected;
    for (int step = 1; step < final_step; ++step)
        expected[step] = 1;
    if (procedure == Protocol)
        expected.remove(7); // the UDP-only line
    expected[final_step] = final_ticks;
    if (procedure == Protocol) {
        expected[12] = 1; // the success box
        expected[100] = 1; // idle
    }

    QList<QByteArray> menus;
    for (int run = 0; run < 2; ++run) {
        host.clear_wire();
        watcher.clear();
        win.apply(procedure)->click();
        QVERIFY(win.timer(procedure)->isActive());
        QCOMPARE(win.timer(procedure)->interval(), 150);
        QCOMPARE(win.step(procedure), 1);
        const QMap<int, int> ticks = win.run_by_hand(procedure);
        QCOMPARE(ticks, expected);
        QCOMPARE(watcher.boxes().size(), 1);
        if (procedure == Address) {
            // Idle already, the bar still full: the next tick clears it.
            QCOMPARE(win.bar(procedure)->value(), 100);
            win.tick(procedure);
        }
        QCOMPARE(win.step(procedure), 0);
        QVERIFY(!win.timer(procedure)->isActive());
        QCOMPARE(win.bar(procedure)->value(), 0);
        menus << host.menu_bytes();
    }
    QCOMPARE(menus.at(1), menus.at(0));
    QCOMPARE(menus.at(0), procedure == Protocol ? protocol_script(false) : address_script("10.0.0.7", "10.0.0.1\r\n"));
}

void TestModuleMenu::each_step_settles_for_its_own_time_data()
{
    QTest::addColumn<Procedure>("procedure");
    QTest::addColumn<QString>("address");
    // The least time each step of a run takes: every line it sends is
    // followed by the settle time of that line in its procedure, 50 ms for
    // each of the protocol change; 100 ms (short) or 200 ms (long) for the
    // address change.
    QTest::addColumn<StepTimes>("least_ms");
    QTest::newRow("protocol (TCP)") << Protocol << "127.0.60.25"
                                    << StepTimes{{2, 50}, {3, 50}, {4, 50}, {5, 4 * 50}, {6, 50}, {8, 8 * 50},
                                           {9, 8 * 50}, {10, 50}};
    // The address is followed by the long settle, its line end by the short
    // one, the "Y" that confirms it by the long one, and so are the lines after.
    QTest::newRow("address") << Address << "127.0.60.26"
                             << StepTimes{{2, 100}, {3, 100}, {4, 100}, {5, 200}, {6, 100}, {7, 200}, {8, 200},
                                    {9, 200}, {10, 2 * 200}, {11, 200}};
}

// Each step waits for the module to settle after each of its lines, for that
// line's own time: a lower bound on the time of each step's tick (the ticks
// run back to back, so a shorter settle shows as a shorter tick).
void TestModuleMenu::each_step_settles_for_its_own_time()
{
    QFETCH(Procedure, procedure);
    QFETCH(QString, address);
    QFETCH(StepTimes, least_ms);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::find<QRadioButton>(&win.w, "tcp_radioButton")->setChecked(true);
    kt::DialogWatcher watcher;
    win.apply(procedure)->click();
    const QMap<int, qint64> took = win.time_by_hand(procedure);
    QCOMPARE(watcher.boxes().size(), 1);
    for (auto it = least_ms.cbegin(); it != least_ms.cend(); ++it) {
        QVERIFY2(took.contains(it.key()), qPrintable(QStringLiteral("step %1 never ran").arg(it.key())));
        QVERIFY2(took.value(it.key()) >= it.value(),
            qPrintable(QStringLiteral("step %1 took %2 ms, less than its %3 ms of settling")
                           .arg(it.key())
                           .arg(took.value(it.key()))
                           .arg(it.value())));
    }
    QCOMPARE(
        host.menu_bytes(), procedure == Protocol ? protocol_script(false) : address_script("10.0.0.7", "10.0.0.1\r\n"));
}

void TestModuleMenu::menu_connection_closed_after_the_last_line_data()
{
    QTest::addColumn<Procedure>("procedure");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("leave_step");
    QTest::newRow("protocol") << Protocol << "127.0.60.27" << 10;
    QTest::newRow("address") << Address << "127.0.60.28" << 11;
}

// The step that sends the menu's last line ("9", save and leave) closes the
// connection to the menu itself, before any later tick; every step before it
// keeps it open.
void TestModuleMenu::menu_connection_closed_after_the_last_line()
{
    QFETCH(Procedure, procedure);
    QFETCH(QString, address);
    QFETCH(int, leave_step);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::find<QRadioButton>(&win.w, "tcp_radioButton")->setChecked(true);
    kt::DialogWatcher watcher;
    win.apply(procedure)->click();
    win.timer(procedure)->stop();
    for (int guard = 0; guard < 50 && win.step(procedure) != leave_step; ++guard) {
        win.tick(procedure);
        if (win.step(procedure) > 2)
            QCOMPARE(win.probe.config_socket()->state(), QAbstractSocket::ConnectedState);
    }
    QCOMPARE(win.step(procedure), leave_step);
    QVERIFY(!host.menu_bytes().endsWith("9\r\n"));
    win.tick(procedure);
    QVERIFY(host.menu_bytes().endsWith("9\r\n"));
    QCOMPARE(win.probe.config_socket()->state(), QAbstractSocket::UnconnectedState);
    // The run goes on to its end without the menu.
    win.run_by_hand(procedure);
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(win.probe.config_socket()->state(), QAbstractSocket::UnconnectedState);
}

void TestModuleMenu::refused_menu_port_data()
{
    QTest::addColumn<Procedure>("procedure");
    QTest::addColumn<QString>("address");
    // Nothing listens on these addresses.
    QTest::newRow("protocol") << Protocol << "127.0.60.200";
    QTest::newRow("address") << Address << "127.0.60.201";
}

void TestModuleMenu::refused_menu_port()
{
    QFETCH(Procedure, procedure);
    QFETCH(QString, address);
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::DialogWatcher watcher;
    watcher.hold_ms = 400;
    Snapshot at_open;
    watcher.on_open = [&](QMessageBox *) { at_open = snapshot(win, procedure); };

    for (int attempt = 0; attempt < 2; ++attempt) {
        watcher.clear();
        at_open = {};
        win.apply(procedure)->click();
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!win.timer(procedure)->isActive(), 10000);
        const kt::SeenBox box = watcher.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Kestrane"));
        QCOMPARE(box.text, QStringLiteral("Connection to port 9999 refused"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        // Finishing while the box is open, idle after it: no second attempt, no second box.
        QVERIFY(at_open.taken);
        QCOMPARE(at_open.step, 100);
        QCOMPARE(win.step(procedure), 0);
        QCOMPARE(win.bar(procedure)->value(), 0);
        QCOMPARE(watcher.boxes().size(), 1);
    }
}

void TestModuleMenu::another_procedure_running_data()
{
    QTest::addColumn<Procedure>("first");
    QTest::addColumn<Procedure>("second");
    QTest::addColumn<bool>("link_up");
    QTest::addColumn<QString>("address");
    QTest::newRow("protocol, then address, link up") << Protocol << Address << true << "127.0.60.31";
    QTest::newRow("address, then protocol, link up") << Address << Protocol << true << "127.0.60.32";
    QTest::newRow("protocol twice") << Protocol << Protocol << false << "127.0.60.33";
    QTest::newRow("address twice") << Address << Address << false << "127.0.60.34";
}

void TestModuleMenu::another_procedure_running()
{
    QFETCH(Procedure, first);
    QFETCH(Procedure, second);
    QFETCH(bool, link_up);
    QFETCH(QString, address);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::find<QRadioButton>(&win.w, "tcp_radioButton")->setChecked(true);
    kt::DialogWatcher watcher;

    win.apply(first)->click();
    win.timer(first)->stop(); // driven by hand from here on
    QVERIFY(win.step(first) != 0);
    // A few steps in, the module's menu is already being driven.
    for (int i = 0; i < 4; ++i)
        win.tick(first);
    const int step_before = win.step(first);
    if (link_up) {
        kt::connect_window(win.w, address, 10001);
        QCOMPARE(win.probe.socket()->state(), QAbstractSocket::ConnectedState);
        // The connect fills in the supply's address as the new one: the
        // running change reads the field at its later steps.
        win.set_addresses(address, QStringLiteral("10.0.0.7"));
    }
    win.apply(second)->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, 10000);
    const kt::SeenBox box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.text, QStringLiteral("Another procedure is running"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    if (link_up) {
        // Closed before the refusal.
        QVERIFY(win.probe.socket()->state() != QAbstractSocket::ConnectedState);
        QVERIFY(!win.probe.poll_timer()->isActive());
    }
    QCOMPARE(win.step(first), step_before);
    if (second != first) {
        QCOMPARE(win.step(second), 0);
        QVERIFY(!win.timer(second)->isActive());
    }

    win.run_by_hand(first);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 2, 10000);
    QCOMPARE(watcher.boxes().at(1).icon, QMessageBox::Information);
    // One run of the first procedure reached the module, nothing else.
    QCOMPARE(
        host.menu_bytes(), first == Protocol ? protocol_script(false) : address_script("10.0.0.7", "10.0.0.1\r\n"));
}

void TestModuleMenu::malformed_new_address_is_refused_data()
{
    QTest::addColumn<QString>("new_address");
    QTest::addColumn<bool>("link_up");
    QTest::addColumn<QString>("address");
    QTest::newRow("10.0, link up") << "10.0" << true << "127.0.60.41";
    QTest::newRow("field above 255") << "10.0.0.256" << false << "127.0.60.42";
    QTest::newRow("empty") << "" << false << "127.0.60.43";
    QTest::newRow("space around") << " 10.0.0.7" << false << "127.0.60.44";
    QTest::newRow("host name") << "supply.example" << false << "127.0.60.45";
}

void TestModuleMenu::malformed_new_address_is_refused()
{
    QFETCH(QString, new_address);
    QFETCH(bool, link_up);
    QFETCH(QString, address);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    if (link_up)
        kt::connect_window(win.w, address, 10001);
    win.set_addresses(address, new_address);
    host.clear_wire();
    kt::DialogWatcher watcher;

    win.apply(Address)->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), 1, 10000);
    const kt::SeenBox box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QStringLiteral("IPv4")), qPrintable(box.text));
    QCOMPARE(win.step(Address), 0);
    QVERIFY(!win.timer(Address)->isActive());
    QVERIFY(host.menu_bytes().isEmpty());
    if (link_up)
        QCOMPARE(win.probe.socket()->state(), QAbstractSocket::ConnectedState);
}

void TestModuleMenu::new_address_edited_during_the_run_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QByteArray>("sent_before");
    QTest::newRow("before the address, 10.0") << "127.0.60.70" << 5 << "10.0" << QByteArray("\r\n\r\n0\r\n");
    QTest::newRow("before the address, field above 255")
        << "127.0.60.71" << 5 << "10.0.0.256" << QByteArray("\r\n\r\n0\r\n");
    QTest::newRow("before the dot-one line, 10.0")
        << "127.0.60.72" << 8 << "10.0" << QByteArray("\r\n\r\n0\r\n10.0.0.7\r\nY");
    QTest::newRow("before the dot-one line, host name")
        << "127.0.60.73" << 8 << "supply.example" << QByteArray("\r\n\r\n0\r\n10.0.0.7\r\nY");
}

// The steps that send the new address read its field again: an edit made
// during the run is checked as at the Apply, and an invalid one stops the run
// before any of it goes out.
void TestModuleMenu::new_address_edited_during_the_run()
{
    QFETCH(QString, address);
    QFETCH(int, step);
    QFETCH(QString, edited);
    QFETCH(QByteArray, sent_before);
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    kt::connect_window(win.w, address, 10001);
    QCOMPARE(win.probe.socket()->state(), QAbstractSocket::ConnectedState);
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    host.clear_wire();
    kt::DialogWatcher watcher({QStringLiteral("The new IP address must be a dotted IPv4 address"),
        QStringLiteral("IP address set successfully")});

    win.apply(Address)->click();
    win.timer(Address)->stop();
    for (int guard = 0; guard < 20 && win.step(Address) != step; ++guard)
        win.tick(Address);
    QCOMPARE(win.step(Address), step);
    kt::find<QLineEdit>(&win.w, "new_ip_lineEdit")->setText(edited);
    win.tick(Address);

    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().title, QStringLiteral("Kestrane"));
    QCOMPARE(watcher.boxes().first().icon, QMessageBox::Warning);
    QCOMPARE(win.step(Address), 0);
    QCOMPARE(win.bar(Address)->value(), 0);
    QVERIFY(!win.timer(Address)->isActive());
    QCOMPARE(win.probe.config_socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(host.menu_bytes(), sent_before);
    // The supply link stays closed as the procedure left it.
    QCOMPARE(win.probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!win.probe.poll_timer()->isActive());

    // The operator connects again and tries again.
    kt::connect_window(win.w, address, 10001);
    QCOMPARE(win.probe.socket()->state(), QAbstractSocket::ConnectedState);
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    host.clear_wire();
    win.apply(Address)->click();
    win.run_by_hand(Address);
    QCOMPARE(watcher.boxes().size(), 2);
    QCOMPARE(watcher.boxes().at(1).text, QStringLiteral("IP address set successfully"));
    QCOMPARE(host.menu_bytes(), address_script("10.0.0.7", "10.0.0.1\r\n"));
}

void TestModuleMenu::nothing_runs_while_the_link_is_between_states_data()
{
    QTest::addColumn<Procedure>("procedure");
    QTest::addColumn<QAbstractSocket::SocketState>("link_state");
    QTest::addColumn<QString>("address");
    QTest::newRow("protocol, link connecting") << Protocol << QAbstractSocket::ConnectingState << "127.0.60.80";
    QTest::newRow("address, link connecting") << Address << QAbstractSocket::ConnectingState << "127.0.60.81";
    QTest::newRow("protocol, link closing") << Protocol << QAbstractSocket::ClosingState << "127.0.60.82";
    QTest::newRow("address, link closing") << Address << QAbstractSocket::ClosingState << "127.0.60.83";
}

// Either Apply pressed while the supply link is still connecting or closing
// does nothing at all: no box, no step, no timer, nothing to the module, the
// link left as it is.
void TestModuleMenu::nothing_runs_while_the_link_is_between_states()
{
    QFETCH(Procedure, procedure);
    QFETCH(QAbstractSocket::SocketState, link_state);
    QFETCH(QString, address);
    sim::Options o = module_at(address);
    o.port = 10002; // the supply's own port is the listener's below
    sim::Host host(o);
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::DialogWatcher watcher(QStringList{}); // no box at all

    // The link socket held between states: a connect whose SYNs a full
    // listener drops, or a close that waits for unsent bytes.
    kt::FullListener listener(address, 10001, 1000);
    QVERIFY(listener.ok());
    QAbstractSocket *link = win.probe.socket();
    if (link_state == QAbstractSocket::ConnectingState) {
        link->connectToHost(QHostAddress(address), 10001);
    } else {
        link->connectToHost(QHostAddress(address), o.port);
        QVERIFY(link->waitForConnected(10000));
        link->write("MST\r\n");
        link->disconnectFromHost();
    }
    QCOMPARE(link->state(), link_state);

    win.apply(procedure)->click();
    QCOMPARE(link->state(), link_state);
    QCOMPARE(win.step(procedure), 0);
    QVERIFY(!win.timer(procedure)->isActive());
    QCOMPARE(win.bar(procedure)->value(), 0);
    QVERIFY(!win.probe.poll_timer()->isActive());
    QCOMPARE(win.probe.config_socket()->state(), QAbstractSocket::UnconnectedState);
    link->abort();
    QVERIFY(host.menu_bytes().isEmpty());
    QVERIFY(watcher.boxes().isEmpty());
}

// Once the window is closing (File, Quit) a tick of either procedure does nothing.
void TestModuleMenu::nothing_runs_without_config_socket()
{
    const QString address = QStringLiteral("127.0.60.46");
    sim::Host host(module_at(address));
    QVERIFY(host.start());
    Window win;
    win.w.show();
    win.set_addresses(address, QStringLiteral("10.0.0.7"));
    kt::DialogWatcher watcher;
    win.apply(Protocol)->click();
    win.timer(Protocol)->stop();
    win.tick(Protocol);
    QCOMPARE(win.step(Protocol), 2);
    win.probe.close_orvex();
    QVERIFY(!win.probe.config_socket());
    for (int i = 0; i < 5; ++i) {
        win.tick(Protocol);
        win.tick(Address);
    }
    QCOMPARE(win.step(Protocol), 2);
    QCOMPARE(win.bar(Protocol)->value(), 1);
    QVERIFY(host.menu_bytes().isEmpty());
    QVERIFY(watcher.boxes().isEmpty());
}

KESTRANE_TEST_MAIN(TestModuleMenu)
#include "tst_module_menu.moc"
