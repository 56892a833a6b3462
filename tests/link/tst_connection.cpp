#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <memory>

#include "full_listener.h"
#include "link/command_codes.h"
#include "sim_host.h"
#include "test_support.h"
#include "window_bench.h"

namespace {
const char *const LINK_CONTROLS[] = {"on_button", "off_button", "reset_button", "reboot_button", "setcurrent_button",
    "stopramp_button", "setslewrate_button", "apply_timing_button", "apply_limits_button", "read_mem_button",
    "write_mem_button", "set_pass_button"};

sim::Options options_at(const QString &address)
{
    sim::Options options;
    options.address = QHostAddress(address);
    options.port = 10001;
    options.module = false;
    return options;
}

QStringList enabled_link_controls(Kestrane &w)
{
    QStringList names;
    for (const char *name : LINK_CONTROLS)
        if (kt::find<QWidget>(&w, name)->isEnabled())
            names << QString::fromLatin1(name);
    return names;
}

QStringList all_link_controls()
{
    QStringList names;
    for (const char *name : LINK_CONTROLS)
        names << QString::fromLatin1(name);
    return names;
}

QString caption(Kestrane &w, const char *name)
{
    return kt::find<QPushButton>(&w, name)->text();
}

QList<QByteArray> lines_on(const sim::Host &host, const QString &channel)
{
    QList<QByteArray> lines;
    for (const sim::WireEntry &entry : host.wire())
        if (entry.channel == channel)
            lines << entry.data;
    return lines;
}

int messages_reading(const QSignalSpy &messages, const QString &text)
{
    int n = 0;
    for (const QList<QVariant> &message : messages)
        if (message.at(0).toString() == text)
            ++n;
    return n;
}

const QColor GREEN(30, 250, 30);
const QColor YELLOW(250, 250, 60);
// One round of the poll cycle with an empty queue, in ticks.
constexpr int CYCLE = 9;
const QString REFUSED = QStringLiteral("Connection host refused");

enum class Fault { Stopped, Silent };

// How many times the system resends a SYN after the same 1 s before it backs
// off; 0 where it backs off at once (1 s, then 2 s more, then 4 s more).
int linear_syn_retries()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_syn_linear_timeouts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}
} // namespace

Q_DECLARE_METATYPE(Fault)

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void controls_start_disabled();
    void connects_over_tcp();
    void connect_keeps_queued_codes_and_queues_the_reads();
    void falls_back_to_udp();
    void silent_supply_is_refused_without_udp();
    void empty_address_is_refused();
    void disconnect_by_either_button_data();
    void disconnect_by_either_button();
    void drop_by_the_supply();
    void failed_probe_after_a_drop_stops_polling();
    void nothing_listening_is_refused_data();
    void nothing_listening_is_refused();
    void link_end_is_seen_on_either_transport_data();
    void link_end_is_seen_on_either_transport();
    void port_outside_the_range_is_refused_data();
    void port_outside_the_range_is_refused();
    void probe_answered_late_data();
    void probe_answered_late();
    void tcp_attempt_takes_3000_ms_data();
    void tcp_attempt_takes_3000_ms();
    void reported_error_ends_the_link_data();
    void reported_error_ends_the_link();

private:
    static void verify_refused(Kestrane &w, const QString &address, const QString &transport)
    {
        KestraneProbe probe(w);
        QCOMPARE(kt::find<QLabel>(&w, "conn_type_label")->text(), transport);
        QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(kt::background(probe.ip_status_label()), YELLOW);
        QCOMPARE(probe.ip_status_label()->text(), address);
        QCOMPARE(caption(w, "connect_button"), QStringLiteral("Connect"));
        QCOMPARE(caption(w, "apply_ip_button"), QStringLiteral("Connect"));
        QVERIFY(kt::find<QLabel>(&w, "conn_type_label")->isHidden());
        QVERIFY(enabled_link_controls(w).isEmpty());
        QVERIFY(!probe.delegate_link_up());
        QVERIFY(!probe.poll_timer()->isActive());
        QVERIFY(probe.queue().isEmpty());
    }
};

void TestConnection::controls_start_disabled()
{
    Kestrane w;
    QVERIFY(enabled_link_controls(w).isEmpty());
    QVERIFY(kt::find<QPushButton>(&w, "connect_button")->isEnabled());
    QVERIFY(kt::find<QPushButton>(&w, "apply_ip_button")->isEnabled());
    QVERIFY(!KestraneProbe(w).delegate_link_up());
    // Clicking a disabled control queues nothing.
    kt::find<QPushButton>(&w, "on_button")->click();
    QTest::mouseClick(kt::find<QPushButton>(&w, "on_button"), Qt::LeftButton);
    QVERIFY(KestraneProbe(w).queue().isEmpty());
}

void TestConnection::connects_over_tcp()
{
    sim::Host host(options_at(QStringLiteral("127.0.10.1")));
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    QSignalSpy messages(w.statusBar(), &QStatusBar::messageChanged);
    kt::connect_window(w, QStringLiteral("127.0.10.1"), 10001, true);

    KestraneProbe probe(w);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(kt::background(probe.ip_status_label()), GREEN);
    QVERIFY(!messages.isEmpty());
    QStringList shown;
    for (const QList<QVariant> &message : messages)
        shown << message.at(0).toString();
    QVERIFY2(shown.contains(QStringLiteral("Connect")), qPrintable(shown.join('|')));
    QCOMPARE(caption(w, "connect_button"), QStringLiteral("Disconnect"));
    QCOMPARE(caption(w, "apply_ip_button"), QStringLiteral("Disconnect"));
    auto *type = kt::find<QLabel>(&w, "conn_type_label");
    QCOMPARE(type->text(), QStringLiteral("TCP"));
    QVERIFY(!type->isHidden());
    QCOMPARE(enabled_link_controls(w), all_link_controls());
    QVERIFY(probe.delegate_link_up());

    const QList<QByteArray> lines = lines_on(host, QStringLiteral("tcp"));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QByteArray("TEST"));
    // Straight after the probe: the identification cell, then the slew rate.
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.at(1), QByteArray("MRG:27"));
    QCOMPARE(lines.at(2), QByteArray("MRSR"));
    QVERIFY(lines_on(host, QStringLiteral("udp")).isEmpty());

    QCOMPARE(probe.ip_status_label()->text(), QStringLiteral("TCP: ") + host.state().cells.at(27));
    QCOMPARE(kt::find<QLineEdit>(&w, "old_ip_lineEdit")->text(), QStringLiteral("127.0.10.1"));
    QCOMPARE(kt::find<QLineEdit>(&w, "new_ip_lineEdit")->text(), QStringLiteral("127.0.10.1"));
    QCOMPARE(probe.refresh_ms(), 25);
}

void TestConnection::connect_keeps_queued_codes_and_queues_the_reads()
{
    sim::Host host(options_at(QStringLiteral("127.0.10.2")));
    QVERIFY(host.start());
    Kestrane w;
    KestraneProbe probe(w);
    probe.set_queue({CMD_ON, CMD_READ_MEM, CMD_READ_MEM, CMD_WRITE_SLEW});
    kt::connect_window(w, QStringLiteral("127.0.10.2"), 10001, true);

    QList<int> expected{CMD_ON, CMD_WRITE_SLEW, CMD_READ_VERSION};
    for (int row = 0; row < 31; ++row)
        expected << CMD_READ_MEM;
    QCOMPARE(probe.queue(), expected);
    QCOMPARE(probe.mem_read_row(), 0);
    QVERIFY(!probe.poll_timer()->isActive()); // stopped by the fixture; it was started
}

void TestConnection::falls_back_to_udp()
{
    sim::Options options = options_at(QStringLiteral("127.0.10.3"));
    options.tcp = false;
    sim::Host host(options);
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    kt::connect_window(w, QStringLiteral("127.0.10.3"), 10001, true);

    KestraneProbe probe(w);
    QCOMPARE(probe.socket(), probe.udp_socket());
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(kt::find<QLabel>(&w, "conn_type_label")->text(), QStringLiteral("UDP"));
    QCOMPARE(kt::background(probe.ip_status_label()), GREEN);
    QCOMPARE(probe.ip_status_label()->text(), QStringLiteral("UDP: ") + host.state().cells.at(27));
    const QList<QByteArray> lines = lines_on(host, QStringLiteral("udp"));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QByteArray("TEST"));
    QCOMPARE(enabled_link_controls(w), all_link_controls());
}

void TestConnection::silent_supply_is_refused_without_udp()
{
    sim::Host host(options_at(QStringLiteral("127.0.10.4")));
    QVERIFY(host.start());
    host.set_silent(true);
    Kestrane w;
    kt::DialogWatcher boxes;
    kt::connect_window(w, QStringLiteral("127.0.10.4"), 10001);

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Orvex"));
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("Connection host refused"));
    QCOMPARE(boxes.boxes().first().icon, QMessageBox::Warning);

    KestraneProbe probe(w);
    QCOMPARE(probe.socket(), probe.tcp_socket());
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!probe.poll_timer()->isActive());
    QVERIFY(probe.queue().isEmpty());
    QVERIFY(enabled_link_controls(w).isEmpty());
    QCOMPARE(lines_on(host, QStringLiteral("tcp")), QList<QByteArray>{"TEST"});
    QVERIFY(lines_on(host, QStringLiteral("udp")).isEmpty());
    QCOMPARE(kt::background(probe.ip_status_label()), YELLOW);
}

void TestConnection::empty_address_is_refused()
{
    Kestrane w;
    kt::DialogWatcher boxes;
    kt::connect_window(w, QString(), 10001);
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("Connection host refused"));
    KestraneProbe probe(w);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!probe.poll_timer()->isActive());
    QVERIFY(probe.queue().isEmpty());
}

void TestConnection::disconnect_by_either_button_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");
    QTest::newRow("Main page") << QStringLiteral("connect_button") << QStringLiteral("127.0.10.5");
    QTest::newRow("Settings page") << QStringLiteral("apply_ip_button") << QStringLiteral("127.0.10.6");
}

void TestConnection::disconnect_by_either_button()
{
    QFETCH(QString, button);
    QFETCH(QString, address);
    sim::Host host(options_at(address));
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    kt::connect_window(w, address, 10001);
    KestraneProbe probe(w);
    QVERIFY(probe.poll_timer()->isActive());

    kt::find<QPushButton>(&w, qPrintable(button))->click();
    QTRY_COMPARE_WITH_TIMEOUT(probe.socket()->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!probe.poll_timer()->isActive());
    QCOMPARE(kt::background(probe.ip_status_label()), YELLOW);
    QCOMPARE(probe.ip_status_label()->text(), address);
    QCOMPARE(caption(w, "connect_button"), QStringLiteral("Connect"));
    QCOMPARE(caption(w, "apply_ip_button"), QStringLiteral("Connect"));
    QVERIFY(kt::find<QLabel>(&w, "conn_type_label")->isHidden());
    QVERIFY(enabled_link_controls(w).isEmpty());
    QVERIFY(!probe.delegate_link_up());
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Disconnect"));

    // And connects again with the same button.
    kt::find<QPushButton>(&w, qPrintable(button))->click();
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(caption(w, "connect_button"), QStringLiteral("Disconnect"));
}

void TestConnection::drop_by_the_supply()
{
    sim::Host host(options_at(QStringLiteral("127.0.10.7")));
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    kt::connect_window(w, QStringLiteral("127.0.10.7"), 10001);
    KestraneProbe probe(w);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);

    host.drop_client();
    QTRY_COMPARE_WITH_TIMEOUT(probe.socket()->state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(kt::background(probe.ip_status_label()), YELLOW);
    QCOMPARE(probe.ip_status_label()->text(), QStringLiteral("127.0.10.7"));
    QCOMPARE(caption(w, "connect_button"), QStringLiteral("Connect"));
    QCOMPARE(caption(w, "set_pass_button"), QStringLiteral("Set Password"));
    QCOMPARE(kt::find<QLabel>(&w, "firmware_version_label")->text(), QStringLiteral("0.0"));
    QCOMPARE(kt::find<QLabel>(&w, "MACaddres_label")->text(), QStringLiteral("00-00-00-00-00-00"));
    QVERIFY(enabled_link_controls(w).isEmpty());
    QVERIFY(!probe.password_accepted());
    QVERIFY(!probe.delegate_link_up());
    QVERIFY(!probe.delegate_full_access());
    // A drop does not stop polling; its ticks find no link and do nothing.
    QVERIFY(probe.poll_timer()->isActive());
}

void TestConnection::failed_probe_after_a_drop_stops_polling()
{
    sim::Host host(options_at(QStringLiteral("127.0.10.8")));
    QVERIFY(host.start());
    Kestrane w;
    kt::connect_window(w, QStringLiteral("127.0.10.8"), 10001);
    KestraneProbe probe(w);
    host.drop_client();
    QTRY_COMPARE_WITH_TIMEOUT(probe.socket()->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(probe.poll_timer()->isActive());
    probe.set_queue({CMD_ON, CMD_WRITE_SLEW});

    host.set_silent(true);
    host.clear_wire();
    kt::DialogWatcher boxes;
    boxes.hold_ms = 400; // ticks would fall due many times meanwhile
    QList<QByteArray> while_open;
    boxes.on_close = [&](const kt::SeenBox &) { while_open = host.lines(); };
    kt::connect_window(w, QStringLiteral("127.0.10.8"), 10001);

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("Connection host refused"));
    QCOMPARE(while_open, QList<QByteArray>{"TEST"});
    QVERIFY(!probe.poll_timer()->isActive());
    QCOMPARE(probe.queue(), (QList<int>{CMD_ON, CMD_WRITE_SLEW}));
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
}

void TestConnection::nothing_listening_is_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("tcp_only_port");
    QTest::newRow("nothing at the address") << "127.0.10.20" << 0;
    QTest::newRow("a TCP-only supply on another port") << "127.0.10.21" << 10002;
}

// TCP is refused at once and the UDP datagrams are answered by the system's
// "port unreachable" alone: that is no supply.
void TestConnection::nothing_listening_is_refused()
{
    QFETCH(QString, address);
    QFETCH(int, tcp_only_port);
    std::unique_ptr<sim::Host> elsewhere;
    if (tcp_only_port) {
        sim::Options options = options_at(address);
        options.port = quint16(tcp_only_port);
        options.udp = false;
        elsewhere = std::make_unique<sim::Host>(options);
        QVERIFY(elsewhere->start());
    }
    Kestrane w;
    kt::DialogWatcher boxes({REFUSED});
    kt::connect_window(w, address, 10001);

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Orvex"));
    QCOMPARE(KestraneProbe(w).socket(), KestraneProbe(w).udp_socket());
    verify_refused(w, address, QStringLiteral("UDP"));
    if (elsewhere)
        QCOMPARE(elsewhere->wire().size(), 0);

    // Pressed again, the button makes a new attempt, refused the same way.
    kt::find<QPushButton>(&w, "connect_button")->click();
    QCOMPARE(boxes.boxes().size(), 2);
    verify_refused(w, address, QStringLiteral("UDP"));
}

void TestConnection::link_end_is_seen_on_either_transport_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<Fault>("fault");
    QTest::newRow("TCP, supply stopped") << "127.0.10.22" << false << Fault::Stopped;
    QTest::newRow("UDP, supply stopped") << "127.0.10.23" << true << Fault::Stopped;
    QTest::newRow("TCP, supply silent") << "127.0.10.24" << false << Fault::Silent;
    QTest::newRow("UDP, supply silent") << "127.0.10.25" << true << Fault::Silent;
}

// A supply that is gone ends the link once, on either transport; one that is
// there but silent leaves it up with empty readbacks.
void TestConnection::link_end_is_seen_on_either_transport()
{
    QFETCH(QString, address);
    QFETCH(bool, udp);
    QFETCH(Fault, fault);
    sim::Options options = kt::WindowBench::options_at(address);
    options.tcp = !udp;
    kt::WindowBench bench(options);
    QVERIFY(bench.connect());
    const QString transport = udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
    QCOMPARE(kt::find<QLabel>(&bench.window, "conn_type_label")->text(), transport);
    bench.probe.set_ans_wait_ms(10);
    bench.settle();
    auto *current = kt::find<QLabel>(&bench.window, "current_display_label");
    for (int tick = 0; tick < CYCLE; ++tick)
        bench.probe.tick();
    QVERIFY(!current->text().isEmpty());

    QSignalSpy messages(bench.window.statusBar(), &QStatusBar::messageChanged);
    if (fault == Fault::Stopped)
        bench.host.stop();
    else
        bench.host.set_silent(true);
    for (int tick = 0; tick < 2 * CYCLE; ++tick)
        bench.probe.tick();

    if (fault == Fault::Silent) {
        QCOMPARE(messages_reading(messages, QStringLiteral("Disconnect")), 0);
        QCOMPARE(bench.probe.socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(kt::background(bench.probe.ip_status_label()), GREEN);
        QCOMPARE(enabled_link_controls(bench.window), all_link_controls());
        QCOMPARE(current->text(), QString());
        return;
    }
    QCOMPARE(messages_reading(messages, QStringLiteral("Disconnect")), 1);
    QCOMPARE(bench.probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(kt::background(bench.probe.ip_status_label()), YELLOW);
    QCOMPARE(bench.probe.ip_status_label()->text(), address);
    QCOMPARE(caption(bench.window, "connect_button"), QStringLiteral("Connect"));
    QVERIFY(enabled_link_controls(bench.window).isEmpty());
    QVERIFY(!bench.probe.delegate_link_up());

    // The supply back, the operator connects again.
    QVERIFY(bench.connect());
    QCOMPARE(bench.probe.ip_status_label()->text(), transport + QStringLiteral(": ") + bench.host.state().cells.at(27));
    QCOMPARE(enabled_link_controls(bench.window), all_link_controls());
}

void TestConnection::port_outside_the_range_is_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port_text");
    QTest::addColumn<int>("wrapped_port");
    QTest::newRow("70000") << "127.0.10.26"
                           << "70000" << 4464;
    QTest::newRow("-1") << "127.0.10.27"
                        << "-1" << 65535;
    QTest::newRow("75537") << "127.0.10.28"
                           << "75537" << 10001;
}

// A port the operator did not type is never reached: a number outside the
// port range is no port, like a text that is no number.
void TestConnection::port_outside_the_range_is_refused()
{
    QFETCH(QString, address);
    QFETCH(QString, port_text);
    QFETCH(int, wrapped_port);
    sim::Options options = options_at(address);
    options.port = quint16(wrapped_port);
    sim::Host host(options);
    QVERIFY(host.start());
    Kestrane w;
    kt::DialogWatcher boxes({REFUSED});
    kt::find<QLineEdit>(&w, "ip_lineEdit")->setText(address);
    kt::find<QLineEdit>(&w, "ip_port_lineEdit")->setText(port_text);
    kt::find<QPushButton>(&w, "connect_button")->click();

    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(host.wire().size(), 0);
    KestraneProbe probe(w);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(enabled_link_controls(w).isEmpty());
    QVERIFY(!probe.poll_timer()->isActive());
    QVERIFY(probe.queue().isEmpty());
}

void TestConnection::probe_answered_late_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("probe_delay_ms");
    QTest::addColumn<bool>("connects");
    QTest::newRow("TCP, answered after 600 ms") << "127.0.10.30" << false << 600 << true;
    QTest::newRow("TCP, answered after 1200 ms") << "127.0.10.31" << false << 1200 << false;
    QTest::newRow("UDP, answered after 600 ms") << "127.0.10.32" << true << 600 << true;
    QTest::newRow("UDP, answered after 1200 ms") << "127.0.10.33" << true << 1200 << false;
}

// The probe waits 1000 ms for its answer, on either transport.
void TestConnection::probe_answered_late()
{
    QFETCH(QString, address);
    QFETCH(bool, udp);
    QFETCH(int, probe_delay_ms);
    QFETCH(bool, connects);
    sim::Options options = kt::WindowBench::options_at(address);
    options.tcp = !udp;
    options.probe_delay_ms = probe_delay_ms;
    sim::Host host(options);
    QVERIFY(host.start());
    Kestrane w;
    kt::DialogWatcher boxes({REFUSED});
    kt::connect_window(w, address, 10001, true);
    KestraneProbe probe(w);
    const QString transport = udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
    QCOMPARE(kt::find<QLabel>(&w, "conn_type_label")->text(), transport);

    if (!connects) {
        QCOMPARE(boxes.boxes().size(), 1);
        verify_refused(w, address, transport);
        QCOMPARE(host.lines(), QList<QByteArray>{"TEST"});
        return;
    }
    QCOMPARE(boxes.boxes().size(), 0);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(probe.ip_status_label()->text(), transport + QStringLiteral(": ") + host.state().cells.at(27));
    QCOMPARE(host.lines().mid(0, 3), (QList<QByteArray>{"TEST", "MRG:27", "MRSR"}));
}

void TestConnection::tcp_attempt_takes_3000_ms_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("free_after_ms");
    QTest::addColumn<QString>("transport");
    // The SYNs go out at 0 s, 1 s, 2 s, 3 s, ... while the system resends them
    // after the same 1 s, so the connection is made at the first one after
    // the listener is free.
    QTest::newRow("connected at about 2 s") << "127.0.10.40" << 1500 << "TCP";
    QTest::newRow("not connected before 4 s") << "127.0.10.41" << 3500 << "UDP";
}

// The TCP attempt waits up to 3000 ms before the window turns to UDP. No
// supply answers the probe here: the attempt ends with the refusal box on
// the transport that was reached.
void TestConnection::tcp_attempt_takes_3000_ms()
{
    QFETCH(QString, address);
    QFETCH(int, free_after_ms);
    QFETCH(QString, transport);
    if (free_after_ms < 3000 && linear_syn_retries() < 2)
        QSKIP("this system resends a SYN after 1 s and then 2 s more: no connection is made between 1 s and 3 s");
    Kestrane w;
    kt::DialogWatcher boxes({REFUSED});
    kt::FullListener listener(address, 10001, free_after_ms);
    QVERIFY(listener.ok());
    kt::connect_window(w, address, 10001);

    KestraneProbe probe(w);
    QCOMPARE(kt::find<QLabel>(&w, "conn_type_label")->text(), transport);
    QCOMPARE(probe.socket(), transport == QLatin1String("TCP") ? probe.tcp_socket() : probe.udp_socket());
    QCOMPARE(boxes.boxes().size(), 1);
    verify_refused(w, address, transport);
}

void TestConnection::reported_error_ends_the_link_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<bool>("ends");
    QTest::newRow("connection refused") << "127.0.10.42" << QAbstractSocket::ConnectionRefusedError << true;
    QTest::newRow("remote host closed") << "127.0.10.43" << QAbstractSocket::RemoteHostClosedError << true;
    QTest::newRow("network error") << "127.0.10.44" << QAbstractSocket::NetworkError << true;
    QTest::newRow("time-out") << "127.0.10.45" << QAbstractSocket::SocketTimeoutError << false;
}

// An error that ends the link, reported while the UDP socket still looks
// connected, shows the link as down once; a time-out (a silent supply) does not.
void TestConnection::reported_error_ends_the_link()
{
    QFETCH(QString, address);
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(bool, ends);
    sim::Options options = kt::WindowBench::options_at(address);
    options.tcp = false;
    kt::WindowBench bench(options);
    QVERIFY(bench.connect());
    bench.settle();
    QSignalSpy messages(bench.window.statusBar(), &QStatusBar::messageChanged);

    emit bench.probe.socket()->errorOccurred(error);
    for (int tick = 0; tick < CYCLE; ++tick)
        bench.probe.tick();
    QCoreApplication::processEvents();

    QCOMPARE(messages_reading(messages, QStringLiteral("Disconnect")), ends ? 1 : 0);
    QCOMPARE(bench.probe.socket()->state(), ends ? QAbstractSocket::UnconnectedState : QAbstractSocket::ConnectedState);
    QCOMPARE(kt::background(bench.probe.ip_status_label()), ends ? YELLOW : GREEN);
    QCOMPARE(enabled_link_controls(bench.window), ends ? QStringList() : all_link_controls());
    // What goes on over the link: all of a poll cycle, or nothing after the error.
    QCOMPARE(bench.host.lines().size(), ends ? 0 : CYCLE);
}

KESTRANE_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
