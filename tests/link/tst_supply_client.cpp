/*
 * Drives a SupplyClient over loopback sockets and checks both ends of each exchange: the Result or
 * ValueResult the client hands back, and the lines the other end recorded. Most tests start a
 * sim::Host, connect, script a reply or a fault on the host, make a call and compare; two tests
 * use a BytePeer instead, to control the pace of single bytes. Connecting puts a TEST probe on the
 * wire, so a test that compares the whole record either expects that line first or calls
 * clear_wire() after connecting. Host settings that would disturb the probe are made after
 * connect_to(). Rows come from the _data slots, and the Outcome in a row often decides which
 * checks follow.
 */
#include <QtTest>

#include <cmath>
#include <memory>
#include <thread>

#include "../sim/sim_test_util.h"
#include "byte_peer.h"
#include "link/supply_client.h"

// The supply client against the simulator on loopback: what it sends (the
// simulator's wire record) and what it makes of the replies.
namespace {
using simtest::commands_seen;

// Base options for one simulator bound to the given loopback address. With tcp false the supply
// has no TCP side, which is what makes an Auto connect fall back and a TCP-only connect fail.
sim::Options options_at(const char *address, bool tcp = true)
{
    sim::Options o = kt::quiet_supply(QLatin1String(address));
    o.tcp = tcp;
    return o;
}

std::unique_ptr<sim::Host> started(const sim::Options &o)
{
    return kt::start_quiet(o);
}

// Turns the transport column of a data table into the enum. Any text other than "udp" or "tcp"
// gives Auto, so a misspelt row would quietly test Auto instead of failing.
Transport transport_of(const QString &name)
{
    return name == QLatin1String("udp") ? Transport::Udp
        : name == QLatin1String("tcp")  ? Transport::Tcp
                                        : Transport::Auto;
}
} // namespace

// Outcome and Transport are used as QTest column types, and QFETCH goes through the meta-type
// system, so both must be declared to it. The macro specialises a Qt template and therefore has to
// stand outside the unnamed namespace above.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Transport)

class TestSupplyClient : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the tests through these slots: each private slot is run as a test, and a slot
    // of the same name ending in _data is run before it to fill its table. A test that is defined
    // but not declared here, or a _data name that doesn't match, is not picked up.
    void connects_by_transport_data();
    void connects_by_transport();
    void no_link_without_an_answering_supply_data();
    void no_link_without_an_answering_supply();
    void bad_address_or_port_sends_nothing_data();
    void bad_address_or_port_sends_nothing();
    void calls_before_connecting_fail();
    void readbacks_data();
    void readbacks();
    void reply_of_another_command_is_dropped_data();
    void reply_of_another_command_is_dropped();
    void status_and_faults_data();
    void status_and_faults();
    void version_and_identification();
    void acknowledged_commands_data();
    void acknowledged_commands();
    void refused_command_is_refused();
    void set_current_data();
    void set_current();
    void slew_rate();
    void cells_and_password();
    void cell_replies_data();
    void cell_replies();
    void late_cell_reply_never_lands_in_the_next_cell_data();
    void late_cell_reply_never_lands_in_the_next_cell();
    void password_never_in_the_results();
    void drop_fails_the_call_data();
    void drop_fails_the_call();
    void reply_timeout_is_bounded_data();
    void reply_timeout_is_bounded();
    void clients_on_threads_of_their_own();
    void connects_by_host_name_data();
    void connects_by_host_name();
    void slow_line_data();
    void slow_line();
    void probe_answer_never_taken_for_an_acknowledgement_data();
    void probe_answer_never_taken_for_an_acknowledgement();
    void probe_answer_slower_than_its_wait_is_thrown_away();
    void reply_cut_by_the_closing_link_data();
    void reply_cut_by_the_closing_link();
};

void TestSupplyClient::connects_by_transport_data()
{
    QTest::addColumn<bool>("sim_tcp");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<Transport>("used");
    QTest::addColumn<QString>("address");

    // A bare string literal streamed into a row is stored as a QString, which is why the columns
    // here are QString. Tables with QByteArray columns have to wrap their literals in QByteArray,
    // or the fetched type would not match the column.
    QTest::newRow("auto takes TCP") << true << "auto" << Outcome::Ok << Transport::Tcp << "127.0.160.1";
    QTest::newRow("auto falls back to UDP") << false << "auto" << Outcome::Ok << Transport::Udp << "127.0.160.2";
    QTest::newRow("tcp only, supply without TCP")
        << false << "tcp" << Outcome::NoLink << Transport::Tcp << "127.0.160.3";
    // The supply offers TCP here, yet the link must run over UDP, so an explicit choice is not
    // overruled by what else is available.
    QTest::newRow("udp only, supply with TCP") << true << "udp" << Outcome::Ok << Transport::Udp << "127.0.160.4";
}

void TestSupplyClient::connects_by_transport()
{
    QFETCH(bool, sim_tcp);
    QFETCH(QString, asked);
    QFETCH(Outcome, outcome);
    QFETCH(Transport, used);
    QFETCH(QString, address);

    auto host = started(options_at(qPrintable(address), sim_tcp));
    QVERIFY(host);
    SupplyClient client;
    const Result r = client.connect_to(address, host->port(), transport_of(asked));
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(client.is_connected(), outcome == Outcome::Ok);
    // Checked before the early return, so it also holds for a failed connect: the row without a
    // TCP side expects NoLink together with Tcp, the transport that was asked for.
    QCOMPARE(client.transport(), used);
    if (outcome != Outcome::Ok) {
        QVERIFY(!r.reason.isEmpty());
        QVERIFY(host->lines().isEmpty());
        return;
    }
    // The probe went out on the transport chosen, and the link carries commands.
    QCOMPARE(host->lines(), QList<QByteArray>{"TEST"});
    // The host records the channel of each line. For the fallback row this proves that the single
    // TEST came in by UDP, not merely that the client says it uses UDP.
    QCOMPARE(host->wire().first().channel, used == Transport::Tcp ? QStringLiteral("tcp") : QStringLiteral("udp"));
    const ValueResult<double> current = client.read_current();
    QVERIFY2(current.ok(), qPrintable(current.reason));
    QCOMPARE(host->lines().last(), QByteArray("MRI"));
}

void TestSupplyClient::no_link_without_an_answering_supply_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("address");

    // The "none" rows start no simulator on their address, while the "silent" rows start one that
    // takes the probe and answers nothing. Both must end as NoLink: an open TCP connection alone
    // is not enough, the supply has to answer.
    QTest::newRow("nothing listens, auto") << "none"
                                           << "auto"
                                           << "127.0.160.10";
    QTest::newRow("nothing listens, udp") << "none"
                                          << "udp"
                                          << "127.0.160.11";
    QTest::newRow("silent supply, tcp") << "silent"
                                        << "tcp"
                                        << "127.0.160.12";
    QTest::newRow("silent supply, udp") << "silent"
                                        << "udp"
                                        << "127.0.160.13";
}

void TestSupplyClient::no_link_without_an_answering_supply()
{
    QFETCH(QString, how);
    QFETCH(QString, transport);
    QFETCH(QString, address);

    std::unique_ptr<sim::Host> host;
    // Used only by the rows without a simulator; a started host replaces it with its own port.
    quint16 port = 10001;
    if (how == QLatin1String("silent")) {
        sim::Options o = options_at(qPrintable(address));
        o.silent = true;
        host = started(o);
        QVERIFY(host);
        port = host->port();
    }
    SupplyClient client;
    const Result r = client.connect_to(address, port, transport_of(transport));
    QCOMPARE(r.outcome, Outcome::NoLink);
    QVERIFY(!r.reason.isEmpty());
    QVERIFY(!client.is_connected());
    if (host)
        QCOMPARE(host->lines(), QList<QByteArray>{"TEST"});
    // Nothing goes out on a link that never came up.
    QCOMPARE(client.read_current().outcome, Outcome::NoLink);
    // The record still holds just the probe after read_current(), so the call failed inside the
    // client without sending MRI.
    if (host)
        QCOMPARE(host->lines(), QList<QByteArray>{"TEST"});
}

void TestSupplyClient::bad_address_or_port_sends_nothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    // The port column is an int on purpose. Cut down to 16 bits, 70000 would become 4464 and -1
    // would become 65535, both usable port numbers, and the range error would be lost.
    QTest::newRow("port above 65535") << "127.0.160.20" << 70000;
    QTest::newRow("negative port") << "127.0.160.20" << -1;
    QTest::newRow("neither address nor host name") << "psu 7!" << 10001;
    // A label of a host name may have at most 63 characters, and this one has 64. The name is
    // wrong by its form, so the outcome is BadArgument, unlike a well-formed name that fails to
    // resolve, which gives NoLink.
    QTest::newRow("host name, label too long") << QString(64, QLatin1Char('a')) + QStringLiteral(".hall") << 10001;
    QTest::newRow("empty address") << "" << 10001;
    // The last part exceeds 255, so this is no IPv4 address. It must not be passed on as a host
    // name either, since the expected outcome is BadArgument and not NoLink.
    QTest::newRow("not an address") << "127.0.160.256" << 10001;
}

void TestSupplyClient::bad_address_or_port_sends_nothing()
{
    QFETCH(QString, address);
    QFETCH(int, port);

    auto host = started(options_at("127.0.160.20"));
    QVERIFY(host);
    SupplyClient client;
    const Result r = client.connect_to(address, port);
    QCOMPARE(r.outcome, Outcome::BadArgument);
    QVERIFY(!r.reason.isEmpty());
    QVERIFY(!client.is_connected());
    // The simulator listens on the address used by the two port rows, so a probe sent there in
    // spite of the bad port could show up in this record.
    QVERIFY(host->wire().isEmpty());
}

// A client that was never connected answers NoLink to a readback, a status query, a switching
// command, a cell read and a password alike. No simulator is needed, and a password that could not
// be sent must not count as accepted.
void TestSupplyClient::calls_before_connecting_fail()
{
    SupplyClient client;
    QCOMPARE(client.read_current().outcome, Outcome::NoLink);
    QCOMPARE(client.read_status().outcome, Outcome::NoLink);
    QCOMPARE(client.output_on().outcome, Outcome::NoLink);
    QCOMPARE(client.read_cell(3).outcome, Outcome::NoLink);
    QCOMPARE(client.send_password(QStringLiteral("x")).outcome, Outcome::NoLink);
    QVERIFY(!client.password_accepted());
}

void TestSupplyClient::readbacks_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<double>("value");

    QTest::newRow("current") << QByteArray("MRI") << QByteArray("#MRI:1.5\r\n") << Outcome::Ok << 1.5;
    QTest::newRow("current, spaces") << QByteArray("MRI") << QByteArray("#MRI: -2.5 \r\n") << Outcome::Ok << -2.5;
    // Unparsable and NoReply are kept apart: a complete line whose number can't be read is
    // Unparsable, while no line within the wait is NoReply. The table has both cases for MRI.
    QTest::newRow("current, text") << QByteArray("MRI") << QByteArray("#MRI:abc\r\n") << Outcome::Unparsable << 0.0;
    QTest::newRow("current, no colon") << QByteArray("MRI") << QByteArray("#MRI\r\n") << Outcome::Unparsable << 0.0;
    QTest::newRow("current, silent") << QByteArray("MRI") << QByteArray() << Outcome::NoReply << 0.0;
    QTest::newRow("voltage with unit") << QByteArray("MRV") << QByteArray("#MRV:12.345V\r\n") << Outcome::Ok << 12.345;
    QTest::newRow("voltage, CR only, no unit") << QByteArray("MRV") << QByteArray("#MRV:12.3\r") << Outcome::Ok << 12.3;
    QTest::newRow("voltage, unit and CR only")
        << QByteArray("MRV") << QByteArray("#MRV:2.345V\r") << Outcome::Ok << 2.345;
    QTest::newRow("voltage, text") << QByteArray("MRV") << QByteArray("#MRV:xV\r\n") << Outcome::Unparsable << 0.0;
    // Only the field after the echo is the value. "#MRP:48.0:9" splits into the echo, 48.0 and 9,
    // and the trailing 9 neither changes the result nor makes it unparsable.
    QTest::newRow("dc link, extra field") << QByteArray("MRP") << QByteArray("#MRP:48.0:9\r") << Outcome::Ok << 48.0;
    QTest::newRow("mosfet temperature") << QByteArray("MRT") << QByteArray("#MRT:25.25\r\n") << Outcome::Ok << 25.25;
    QTest::newRow("shunt temperature") << QByteArray("MRTS") << QByteArray("#MRTS:31\r\n") << Outcome::Ok << 31.0;
    QTest::newRow("shunt temperature, text")
        << QByteArray("MRTS") << QByteArray("#MRTS:xyz\r") << Outcome::Unparsable << 0.0;
}

void TestSupplyClient::readbacks()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, outcome);
    QFETCH(double, value);

    auto host = started(options_at("127.0.160.30"));
    QVERIFY(host);
    // The scripted reply belongs to one command word, so it can be set before connecting: the
    // probe is still answered in the usual way.
    host->set_reply(word, reply);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.30"), host->port()).ok());
    // Drops the probe from the record, so that the comparison below can demand exactly one line.
    // That also shows that a silent or unreadable reply does not make the client send the query
    // again.
    host->clear_wire();

    ValueResult<double> r;
    if (word == "MRI")
        r = client.read_current();
    else if (word == "MRV")
        r = client.read_voltage();
    else if (word == "MRP")
        r = client.read_dc_link();
    else if (word == "MRT")
        r = client.read_temp_mosfet();
    else
        r = client.read_temp_shunt();
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(host->lines(), QList<QByteArray>{word});
    if (outcome == Outcome::Ok)
        QCOMPARE(r.value, value);
    else
        QVERIFY(!r.reason.isEmpty());
    // A failed readback is no drop: the link carries the next command.
    QVERIFY(client.is_connected());
}

void TestSupplyClient::reply_of_another_command_is_dropped_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<double>("value");

    // The echo tells whose reply a line is. Here MRI is asked, "#MRP:48.0" belongs to another
    // known command and is skipped, and the wait goes on to "#MRI:1.5". Without the skip the DC
    // link voltage would be returned as a current of 48.0.
    QTest::newRow("late DC link reply first") << QByteArray("#MRP:48.0\r\n#MRI:1.5\r\n") << 1 << Outcome::Ok << 1.5;
    QTest::newRow("two late replies first")
        << QByteArray("#MST:01\r\n#MRT:25.0\r\n#MRI:-0.5\r\n") << 1 << Outcome::Ok << -0.5;
    QTest::newRow("late reply, own reply in pieces")
        << QByteArray("#MRP:48.0\r\n#MRI:2.25\r\n") << 6 << Outcome::Ok << 2.25;
    // When the foreign reply is the only one, the wait must run out as NoReply. Giving back 48.0,
    // or calling the reply unparsable, would both be wrong.
    QTest::newRow("only another command's reply") << QByteArray("#MRP:48.0\r\n") << 1 << Outcome::NoReply << 0.0;
    // Only the echo of another known command gets a line dropped. An echo that is no command word,
    // or an empty one as in the next row, is accepted and its value is used.
    QTest::newRow("unknown echo is taken") << QByteArray("#XYZ:3.5\r\n") << 1 << Outcome::Ok << 3.5;
    QTest::newRow("no echo is taken") << QByteArray(":4.5\r\n") << 1 << Outcome::Ok << 4.5;
}

void TestSupplyClient::reply_of_another_command_is_dropped()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, pieces);
    QFETCH(Outcome, outcome);
    QFETCH(double, value);

    auto host = started(options_at("127.0.160.31"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.31"), host->port()).ok());
    // Reply and splitting are set after the connect, so the probe's answer arrives undisturbed.
    // Splitting matters for the row with 6 pieces: the client has to gather fragments until the
    // line end before it judges the echo.
    host->set_reply("MRI", reply);
    host->set_split(pieces, 5);
    const ValueResult<double> r = client.read_current();
    QCOMPARE(r.outcome, outcome);
    if (outcome == Outcome::Ok)
        QCOMPARE(r.value, value);
}

void TestSupplyClient::status_and_faults_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("first_message");
    QTest::addColumn<bool>("fault");

    // Bit 0x01 is the output state and adds no entry to the fault list. The other bits in these
    // rows each add one label.
    QTest::newRow("on, no fault") << 0x01u << true << QStringList() << QString() << false;
    QTest::newRow("dc link and mosfet") << 0x0Du << true << QStringList{"V DC", "Temp"}
                                        << "DC Link Voltage out of range" << true;
    // The list is ordered by rank and not by bit value: 0x82 holds 0x80 and 0x02, and CrowBar
    // (0x80) must come before DC Bulk (0x02). The first entry supplies the message, so the order
    // decides what is reported first.
    QTest::newRow("crowbar outranks bulk") << 0x82u << false << QStringList{"CrowBar", "DC Bulk"} << "CrowBar" << true;
    // The bulk bit is listed with a label and a message but is only a warning, so has_fault()
    // stays false although the list is not empty. Callers can't use the one in place of the other.
    QTest::newRow("bulk warning only") << 0x02u << false << QStringList{"DC Bulk"} << "Warning DC Bulk not OK" << false;
    QTest::newRow("shunt, load, over current")
        << 0x70u << false << QStringList{"Temp", "Load", "OVC"} << "SHUNT OVERTEMPERATURE" << true;
}

void TestSupplyClient::status_and_faults()
{
    QFETCH(quint32, bits);
    QFETCH(bool, on);
    QFETCH(QStringList, labels);
    QFETCH(QString, first_message);
    QFETCH(bool, fault);

    auto host = started(options_at("127.0.160.32"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.32"), host->port()).ok());
    host->set_status_bits(bits, true);
    // Clears the bits the row does not name, so the status word equals the row's value whatever
    // the simulator had set before. For 0x0D the first call sets 0x0D and this one clears 0xF2.
    host->set_status_bits(~bits & 0xFFu, false);
    const ValueResult<SupplyStatus> r = client.read_status();
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(host->lines().last(), QByteArray("MST"));
    QCOMPARE(static_cast<quint32>(r.value.word), bits);
    QCOMPARE(r.value.output_on, on);
    QStringList seen;
    for (const SupplyFault &f : r.value.faults)
        seen << f.label;
    QCOMPARE(seen, labels);
    QCOMPARE(r.value.faults.isEmpty() ? QString() : r.value.faults.first().message, first_message);
    QCOMPARE(r.value.has_fault(), fault);
}

void TestSupplyClient::version_and_identification()
{
    sim::Options o = options_at("127.0.160.33");
    o.model = QStringLiteral("ORVEX-TEST");
    o.firmware = QStringLiteral("9.8.7");
    auto host = started(o);
    QVERIFY(host);
    // The identification has no command of its own: read_identification() reads cell 27, as the
    // MRG:27 in the expected record shows.
    host->set_cell(27, QStringLiteral("HALL-B-07"));
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.33"), host->port()).ok());
    const ValueResult<SupplyVersion> version = client.read_version();
    QVERIFY2(version.ok(), qPrintable(version.reason));
    QCOMPARE(version.value.model, QStringLiteral("ORVEX-TEST"));
    QCOMPARE(version.value.firmware, QStringLiteral("9.8.7"));
    const ValueResult<QString> id = client.read_identification();
    QVERIFY2(id.ok(), qPrintable(id.reason));
    QCOMPARE(id.value, QStringLiteral("HALL-B-07"));
    // The wire was not cleared after connecting, yet TEST is absent from the expected list:
    // commands_seen() leaves the probe out, while lines() includes it.
    QCOMPARE(commands_seen(*host), (QStringList{"MVER", "MRG:27"}));

    host->set_reply("MVER", "#MVER:only\r\n");
    // A version reply needs both a model and a firmware field. With just one of them the whole
    // reply is unparsable, and no half-filled version is reported as a success.
    QCOMPARE(client.read_version().outcome, Outcome::Unparsable);
}

void TestSupplyClient::acknowledged_commands_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("sent");

    QTest::newRow("on") << "on"
                        << "MON";
    QTest::newRow("off") << "off"
                         << "MOFF";
    QTest::newRow("reset") << "reset"
                           << "MRESET";
    QTest::newRow("stop ramp") << "stop"
                               << "MRM:STOP";
}

void TestSupplyClient::acknowledged_commands()
{
    QFETCH(QString, call);
    QFETCH(QString, sent);

    auto host = started(options_at("127.0.160.34"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.34"), host->port()).ok());
    host->clear_wire();
    const Result r = call == QLatin1String("on") ? client.output_on()
        : call == QLatin1String("off")           ? client.output_off()
        : call == QLatin1String("reset")         ? client.reset_faults()
                                                 : client.stop_ramp();
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(commands_seen(*host), QStringList{sent});
    QVERIFY(r.reply.startsWith(QLatin1Char('#')));
    QVERIFY(!r.reply.endsWith(QLatin1Char('\n')));
    // Only "on" may leave the output switched on. For the other three calls this confirms that the
    // acknowledged command had no such side effect.
    QCOMPARE(host->state().output_on, call == QLatin1String("on"));

    // No acknowledgement within the wait is a failure of its own.
    host->set_reply(sent.section(QLatin1Char(':'), 0, 0).toLatin1(), QByteArray());
    // The same call is repeated after its reply was emptied. Replies are stored under the word
    // before the colon, so "MRM:STOP" is silenced as "MRM". The link is still up, hence NoReply
    // and not NoLink.
    const Result silent = call == QLatin1String("on") ? client.output_on()
        : call == QLatin1String("off")                ? client.output_off()
        : call == QLatin1String("reset")              ? client.reset_faults()
                                                      : client.stop_ramp();
    QCOMPARE(silent.outcome, Outcome::NoReply);
}

void TestSupplyClient::refused_command_is_refused()
{
    auto host = started(options_at("127.0.160.35"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.35"), host->port()).ok());
    // With a fault tripped, the supply answers MON with a NAK. That counts as a reply: the outcome
    // is Refused and the supply's text is kept in the result for the caller to show.
    host->trip(0x40);
    const Result r = client.output_on();
    QCOMPARE(r.outcome, Outcome::Refused);
    QVERIFY(r.reply.contains(QLatin1String("NAK")));
    QVERIFY(!host->state().output_on);
}

void TestSupplyClient::set_current_data()
{
    QTest::addColumn<double>("amperes");
    QTest::addColumn<bool>("ramp");
    QTest::addColumn<QString>("sent");

    QTest::newRow("immediate") << 1.5 << false << "MWI:1.5000000000";
    QTest::newRow("ramp") << 12.3456 << true << "MRM:12.3456000000";
    QTest::newRow("negative") << -2.25 << false << "MWI:-2.2500000000";
    // The value is rounded to four decimals first and then printed with ten, so 1.23456 goes out
    // as 1.2346000000. The digits after the fourth are always zeros on the wire.
    QTest::newRow("rounded to four decimals") << 1.23456 << false << "MWI:1.2346000000";
    // Rounding -0.00001 to four decimals gives a negative zero, which would print as
    // "-0.0000000000". The expected line has no sign, so the client has to turn it into a plain
    // zero before formatting.
    QTest::newRow("tiny negative is zero") << -0.00001 << false << "MWI:0.0000000000";
    QTest::newRow("not a number") << std::nan("") << false << "";
    QTest::newRow("infinite") << HUGE_VAL << true << "";
}

void TestSupplyClient::set_current()
{
    QFETCH(double, amperes);
    QFETCH(bool, ramp);
    QFETCH(QString, sent);

    auto host = started(options_at("127.0.160.36"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.36"), host->port()).ok());
    host->clear_wire();
    const Result r = client.set_current(amperes, ramp);
    // An empty "sent" marks the rows with a value that is not finite. Such a value must be turned
    // down before anything reaches the wire, whether it is set directly or by ramp.
    if (sent.isEmpty()) {
        QCOMPARE(r.outcome, Outcome::BadArgument);
        QVERIFY(host->lines().isEmpty());
        return;
    }
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(commands_seen(*host), QStringList{sent});
}

void TestSupplyClient::slew_rate()
{
    auto host = started(options_at("127.0.160.37"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.37"), host->port()).ok());
    host->clear_wire();

    QVERIFY(client.write_slew_rate(7).ok());
    ValueResult<double> rate = client.read_slew_rate();
    QVERIFY2(rate.ok(), qPrintable(rate.reason));
    QCOMPARE(rate.value, 7.0);
    // The rate goes out with one decimal, 7 as "7.0", and the value read back has to be the one
    // written.
    QCOMPARE(commands_seen(*host), (QStringList{"MWSR:7.0", "MRSR"}));

    host->clear_wire();
    // 101 and -1 lie outside the accepted range and are stopped in the client. The wire was
    // cleared just before, so the empty record below proves that neither was sent.
    QCOMPARE(client.write_slew_rate(101).outcome, Outcome::BadArgument);
    QCOMPARE(client.write_slew_rate(-1).outcome, Outcome::BadArgument);
    QVERIFY(host->lines().isEmpty());

    // The slew rate reply is judged more strictly than the other readbacks: without the leading
    // "#", or with the echo in lower case, it is unparsable even though 25 could be read from it.
    // A plain readback such as MRI accepts a line with no echo at all.
    host->set_reply("MRSR", "MRSR:25\r\n");
    QCOMPARE(client.read_slew_rate().outcome, Outcome::Unparsable);
    host->set_reply("MRSR", "#mrsr:25\r\n");
    QCOMPARE(client.read_slew_rate().outcome, Outcome::Unparsable);
}

void TestSupplyClient::cells_and_password()
{
    sim::Options o = options_at("127.0.160.38");
    o.password = QStringLiteral("s3cret");
    auto host = started(o);
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.38"), host->port()).ok());
    host->clear_wire();

    // Without the password only the open cells are written; a closed one sends nothing.
    QVERIFY(client.cell_open(13));
    QVERIFY(!client.cell_open(0));
    QVERIFY(client.write_cell(13, QStringLiteral("0.9")).ok());
    QCOMPARE(client.write_cell(0, QStringLiteral("1.5")).outcome, Outcome::BadArgument);
    // The value contains a line end followed by a command word. Sent as it stands, it would reach
    // the supply as two lines, the second being MON, which switches the output on. It must be
    // BadArgument, and the record below must not show it.
    QCOMPARE(client.write_cell(14, QStringLiteral("1\r\nMON")).outcome, Outcome::BadArgument);
    QCOMPARE(commands_seen(*host), QStringList{"MWG:13:0.9"});
    QCOMPARE(host->state().cells.at(13), QStringLiteral("0.9"));

    // A wrong password is refused and opens nothing.
    Result r = client.send_password(QStringLiteral("wrong"));
    QCOMPARE(r.outcome, Outcome::Refused);
    QVERIFY(!client.password_accepted());
    QVERIFY(!client.cell_open(0));

    r = client.send_password(QStringLiteral("s3cret"));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(client.password_accepted());
    // Cell 0 was BadArgument a few lines above and is writable now. The only change in between is
    // the accepted password, and the value is checked in the simulator as well as by reading it
    // back.
    QVERIFY(client.write_cell(0, QStringLiteral("0.125")).ok());
    QCOMPARE(host->state().cells.at(0), QStringLiteral("0.125"));
    const ValueResult<QString> back = client.read_cell(0);
    QVERIFY2(back.ok(), qPrintable(back.reason));
    QCOMPARE(back.value, QStringLiteral("0.125"));

    // A refused cell write is a failure of its own.
    host->set_nak_cells({5});
    // Access is open at this point, so the write does go out and it is the supply that declines
    // it. That is Refused, in contrast to the BadArgument of a cell the client itself holds
    // closed.
    QCOMPARE(client.write_cell(5, QStringLiteral("1")).outcome, Outcome::Refused);

    // The relock word is refused by the supply: access is closed again.
    host->clear_wire();
    // Here the supply's refusal is the success case: relock() is ok because access really is
    // closed again. Both sides must agree afterwards, the client's password_accepted() and the
    // simulator's password_ok, or the client would go on offering cells the supply rejects.
    QVERIFY(client.relock().ok());
    QVERIFY(!client.password_accepted());
    QVERIFY(!host->state().password_ok);
    QCOMPARE(commands_seen(*host), QStringList{"PASSWORD:Tavol"});
    QCOMPARE(client.write_cell(0, QStringLiteral("0.5")).outcome, Outcome::BadArgument);

    // Cell numbers are checked before a read too: -1 and 31 are both out of range.
    QCOMPARE(client.read_cell(31).outcome, Outcome::BadArgument);
    QCOMPARE(client.read_cell(-1).outcome, Outcome::BadArgument);
}

void TestSupplyClient::cell_replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("value");

    // A cell reply is the bare text ended by a CR, with no "#" and no echo. The client can't tell
    // from the text which cell it belongs to, which is what the late reply test further down
    // depends on.
    QTest::newRow("value and CR") << QByteArray("0.850\r") << Outcome::Ok << "0.850";
    QTest::newRow("value, CR LF") << QByteArray("12\r\n") << Outcome::Ok << "12";
    // A CR alone is a complete reply with an empty value, and so Ok. It must stay distinct from
    // silence, which is NoReply in the last row.
    QTest::newRow("empty value") << QByteArray("\r") << Outcome::Ok << "";
    QTest::newRow("utf-8 text") << QByteArray("Hall \xc3\xa9\r") << Outcome::Ok << QString::fromUtf8("Hall \xc3\xa9");
    // The expected text is put together from QChar(0xFEFF) because QString::fromUtf8 strips a
    // leading byte-order mark. The cell's content has to come back unchanged, mark included.
    QTest::newRow("byte-order mark kept")
        << QByteArray("\xef\xbb\xbfX\r") << Outcome::Ok << QString(QChar(0xFEFF)) + QLatin1Char('X');
    // 0xFF can't occur in UTF-8 at all, and 0xC3 needs a continuation byte, which 0x28 is not. The
    // next row ends right after such a lead byte. Both must fail rather than return text with
    // replacement characters.
    QTest::newRow("not utf-8") << QByteArray("\xff\xfe\xc3\x28\r") << Outcome::Unparsable << "";
    QTest::newRow("cut character") << QByteArray("A\xc3\r") << Outcome::Unparsable << "";
    // The bytes look like a full value, but without the CR it is unknown whether more would
    // follow. The link stays open, so the wait simply runs out as NoReply.
    QTest::newRow("no CR") << QByteArray("0.850") << Outcome::NoReply << "";
    QTest::newRow("silent") << QByteArray() << Outcome::NoReply << "";
}

void TestSupplyClient::cell_replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, outcome);
    QFETCH(QString, value);

    auto host = started(options_at("127.0.160.39"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.39"), host->port()).ok());
    host->clear_wire();
    host->set_reply("MRG", reply);
    const ValueResult<QString> r = client.read_cell(22);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(commands_seen(*host), QStringList{"MRG:22"});
    if (outcome == Outcome::Ok)
        QCOMPARE(r.value, value);
    else
        QVERIFY(r.value.isEmpty());
}

void TestSupplyClient::late_cell_reply_never_lands_in_the_next_cell_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("address");

    QTest::newRow("tcp") << "tcp"
                         << "127.0.160.40";
    QTest::newRow("udp") << "udp"
                         << "127.0.160.41";
}

void TestSupplyClient::late_cell_reply_never_lands_in_the_next_cell()
{
    QFETCH(QString, transport);
    QFETCH(QString, address);

    auto host = started(options_at(qPrintable(address)));
    QVERIFY(host);
    // Taken before the reads, as the reference for what each cell must return.
    const QStringList cells = host->state().cells;
    SupplyClient client;
    QVERIFY(client.connect_to(address, host->port(), transport_of(transport)).ok());
    // Four waits of 10 ms are over long before a reply 95 ms late comes; it
    // arrives during the next read's pauses, 50 ms from either end of them.
    client.set_reply_timeout_ms(10);
    // The delay and the short wait are set only now, after the connect, so the probe was still
    // answered in time.
    host->set_delay_ms(95);
    int failed = 0;
    for (int row = 13; row <= 22; ++row) {
        const ValueResult<QString> r = client.read_cell(row);
        // A failed read is acceptable here, a wrong value is not. If the reply to cell 13 turned
        // up while cell 14 was being read, nothing in it would give it away, so the client has to
        // get rid of late bytes between reads.
        if (r.ok())
            QCOMPARE(r.value, cells.at(row));
        else
            ++failed;
    }
    // Makes sure that the delay really outlasted some waits. If every read had succeeded, no late
    // reply would have occurred and the comparisons above would have shown nothing.
    QVERIFY(failed > 0);
}

void TestSupplyClient::password_never_in_the_results()
{
    auto host = started(options_at("127.0.160.42"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.42"), host->port()).ok());
    // The supply repeats the password in its refusal, so the client has to take it out of the
    // reply and the reason, both of which may end up in a log or on screen. The reply must still
    // not be empty: the rest of the text is kept.
    host->set_reply("PASSWORD", "#PASSWORD:NAK hunter2\r\n");
    const Result r = client.send_password(QStringLiteral("hunter2"));
    QCOMPARE(r.outcome, Outcome::Refused);
    QVERIFY(!r.reply.contains(QLatin1String("hunter2")));
    QVERIFY(!r.reason.contains(QLatin1String("hunter2")));
    QVERIFY(!r.reply.isEmpty());
}

void TestSupplyClient::drop_fails_the_call_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("address");

    QTest::newRow("tcp, client dropped") << "tcp"
                                         << "drop"
                                         << "127.0.160.50";
    QTest::newRow("tcp, supply stopped") << "tcp"
                                         << "stop"
                                         << "127.0.160.51";
    QTest::newRow("udp, supply stopped") << "udp"
                                         << "stop"
                                         << "127.0.160.52";
}

void TestSupplyClient::drop_fails_the_call()
{
    QFETCH(QString, transport);
    QFETCH(QString, how);
    QFETCH(QString, address);

    auto host = started(options_at(qPrintable(address)));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(address, host->port(), transport_of(transport)).ok());
    // Proves that the link worked before it is broken, so the later NoLink can only come from the
    // drop.
    QVERIFY(client.read_current().ok());
    if (how == QLatin1String("drop"))
        host->drop_client();
    else
        host->stop();

    // The drop is seen by the next call at the latest; every call after it
    // fails at once with the reason, and nothing goes out any more.
    Result r = client.read_status();
    // The first call after the drop may still end in another way, for instance because its command
    // went out before the loss was noticed. The second call has no such leeway and must be NoLink.
    if (r.outcome != Outcome::NoLink)
        r = client.read_status();
    QCOMPARE(r.outcome, Outcome::NoLink);
    QVERIFY(!r.reason.isEmpty());
    QVERIFY(!client.is_connected());
    QVERIFY(!client.last_drop_reason().isEmpty());
    QCOMPARE(client.output_off().outcome, Outcome::NoLink);
    QCOMPARE(client.read_cell(1).outcome, Outcome::NoLink);

    // A new connection clears the reason.
    if (how == QLatin1String("drop")) {
        // Only the "drop" row gets here, since its simulator is still running; after stop() there
        // is nothing left to connect to. The same client object is used again, so a drop does not
        // make it unusable.
        QVERIFY(client.connect_to(address, host->port(), transport_of(transport)).ok());
        QVERIFY(client.last_drop_reason().isEmpty());
        QVERIFY(client.read_current().ok());
    }
}

void TestSupplyClient::reply_timeout_is_bounded_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("used");

    QTest::newRow("default kept") << 50 << 50;
    // A wait outside 10 to 1000 ms is moved to the nearer bound and not rejected: 5 becomes 10,
    // and 5000 becomes 1000. The setter gives no error, so a caller who needs to know has to read
    // the value back.
    QTest::newRow("below") << 5 << 10;
    QTest::newRow("above") << 5000 << 1000;
    QTest::newRow("inside") << 200 << 200;
}

void TestSupplyClient::reply_timeout_is_bounded()
{
    QFETCH(int, asked);
    QFETCH(int, used);
    SupplyClient client;
    // Fixes the default at 50 ms. Neither this nor the setter needs a connection.
    QCOMPARE(client.reply_timeout_ms(), 50);
    client.set_reply_timeout_ms(asked);
    QCOMPARE(client.reply_timeout_ms(), used);
}

void TestSupplyClient::clients_on_threads_of_their_own()
{
    // One client per supply, each made, used and destroyed on a plain thread
    // of its own, at the same time: each reads its own supply.
    const QStringList addresses{"127.0.160.60", "127.0.160.61", "127.0.160.62"};
    std::vector<std::unique_ptr<sim::Host>> hosts;
    for (const QString &address : addresses) {
        hosts.push_back(started(options_at(qPrintable(address))));
        QVERIFY(hosts.back());
        hosts.back()->set_cell(27, QStringLiteral("ID-") + address);
    }
    // Both result vectors get their full size before a thread starts and are not resized
    // afterwards. Each thread writes only the element at its own index, so no lock is needed, and
    // the values are read after join().
    std::vector<QString> identification(addresses.size());
    std::vector<int> writes_ok(addresses.size(), 0);
    std::vector<std::thread> threads;
    threads.reserve(addresses.size());
    for (int i = 0; i < addresses.size(); ++i) {
        // The index is captured by value because the loop moves on while the thread runs. The
        // vectors are captured by reference and outlive the threads, which are joined below. No
        // QVERIFY or QCOMPARE is used between here and the joins: one that failed would return
        // with threads still joinable, and destroying those ends the program.
        threads.emplace_back([&, i] {
            SupplyClient client;
            if (!client.connect_to(addresses.at(i), 10001, i == 1 ? Transport::Udp : Transport::Auto).ok())
                return;
            // The values depend on the thread and the round, so a write that reached the wrong
            // supply would show. Thread 2 writes 20 to 24, which leaves 24 in its cell 13 and a
            // count of 5.
            for (int round = 0; round < 5; ++round)
                writes_ok[i] += client.write_cell(13, QString::number(i * 10 + round)).ok() ? 1 : 0;
            const ValueResult<QString> id = client.read_identification();
            if (id.ok())
                identification[i] = id.value;
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < addresses.size(); ++i) {
        QCOMPARE(identification.at(i), QStringLiteral("ID-") + addresses.at(i));
        QCOMPARE(writes_ok.at(i), 5);
        // i * 10 + 4 is the value of the last of the five rounds.
        QCOMPARE(hosts.at(i)->state().cells.at(13), QString::number(i * 10 + 4));
    }
}

void TestSupplyClient::connects_by_host_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("said");

    QTest::newRow("localhost") << "localhost" << Outcome::Ok << "";
    QTest::newRow("localhost, upper case") << "LOCALHOST" << Outcome::Ok << "";
    // The top-level name "invalid" is reserved and does not resolve in the public DNS, so the row
    // needs no special setup. The name is well formed, hence NoLink with a reason that quotes it.
    QTest::newRow("does not resolve") << "no-such-supply.invalid" << Outcome::NoLink
                                      << "the name \"no-such-supply.invalid\" does not resolve";
}

void TestSupplyClient::connects_by_host_name()
{
    QFETCH(QString, name);
    QFETCH(Outcome, outcome);
    QFETCH(QString, said);

    // The simulator where "localhost" points, on a port of this test's own.
    sim::Options o = options_at("127.0.0.1");
    o.port = 10934;
    auto host = started(o);
    QVERIFY(host);
    SupplyClient client;
    const Result r = client.connect_to(name, 10934, Transport::Tcp);
    QCOMPARE(r.outcome, outcome);
    QVERIFY2(r.reason.contains(said), qPrintable(r.reason));
    if (outcome != Outcome::Ok) {
        // A simulator is running on that port, so an empty record means the client did not try
        // some other address after the lookup failed.
        QVERIFY(host->wire().isEmpty());
        return;
    }
    // address() gives back the name as it was passed in, upper case included, and not the address
    // it resolved to.
    QCOMPARE(client.address(), name);
    QVERIFY(client.read_current().ok());
    QCOMPARE(host->lines(), (QList<QByteArray>{"TEST", "MRI"}));
}

void TestSupplyClient::slow_line_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("address");

    // At 300 baud a byte takes 33 ms: a wait of 50 ms would end between two.
    QTest::newRow("300 baud") << 300 << 100 << "127.0.160.70";
    // With ten bits on the line per byte, 1200 baud takes about 8 ms a byte, 2000 baud 5 ms and
    // 9600 baud about 1 ms. A reply of twenty bytes then needs roughly 167, 100 and 21 ms, so on
    // the first two it outlasts the 50 ms wait.
    QTest::newRow("1200 baud") << 1200 << 50 << "127.0.160.71";
    QTest::newRow("2000 baud") << 2000 << 50 << "127.0.160.72";
    QTest::newRow("9600 baud") << 9600 << 50 << "127.0.160.73";
}

void TestSupplyClient::slow_line()
{
    QFETCH(int, baud);
    QFETCH(int, timeout_ms);
    QFETCH(QString, address);

    // A supply behind a serial line: each reply byte comes on its own, and
    // every reply here is longer than twenty bytes or follows the probe.
    sim::Options o = options_at(qPrintable(address));
    o.baud = baud;
    o.current_limit_a = 5.0;
    // Model and firmware make up 34 characters, more than 1.1 s at 300 baud against a wait of 100
    // ms. The version must still be read whole, so the wait can't be a limit on the entire reply.
    o.model = QStringLiteral("ORVEX-2048-SERIAL-LINE");
    o.firmware = QStringLiteral("2.4.1-serial");
    auto host = started(o);
    QVERIFY(host);
    host->set_cell(27, QStringLiteral("HALL-B-07 behind a slow line"));
    SupplyClient client;
    client.set_reply_timeout_ms(timeout_ms);
    QVERIFY(client.connect_to(address, host->port(), Transport::Tcp).ok());

    const Result on = client.output_on();
    QVERIFY2(on.ok(), qPrintable(on.reason));
    QVERIFY2(on.reply.startsWith(QLatin1String("#MON")), qPrintable(on.reply));
    QVERIFY(host->state().output_on);
    QVERIFY(client.set_current(3.0).ok());
    QCOMPARE(host->state().setpoint_a, 3.0);
    // The client does not know the supply's limit of 5 A: 8.0 is sent, appears in the record
    // below, and is declined by the supply. The set-point has to stay at 3.0.
    const Result beyond = client.set_current(8.0);
    QCOMPARE(beyond.outcome, Outcome::Refused);
    QCOMPARE(host->state().setpoint_a, 3.0);

    const ValueResult<SupplyVersion> version = client.read_version();
    QVERIFY2(version.ok(), qPrintable(version.reason));
    QCOMPARE(version.value.model, o.model);
    QCOMPARE(version.value.firmware, o.firmware);
    QVERIFY(client.write_slew_rate(5).ok());
    const ValueResult<double> rate = client.read_slew_rate();
    QVERIFY2(rate.ok(), qPrintable(rate.reason));
    QCOMPARE(rate.value, 5.0);
    const ValueResult<SupplyStatus> status = client.read_status();
    QVERIFY2(status.ok(), qPrintable(status.reason));
    QVERIFY(status.value.output_on);

    const ValueResult<QString> id = client.read_identification();
    QVERIFY2(id.ok(), qPrintable(id.reason));
    QCOMPARE(id.value, QStringLiteral("HALL-B-07 behind a slow line"));
    const Result written = client.write_cell(27, QStringLiteral("HALL-C-12 written over the line"));
    QVERIFY2(written.ok(), qPrintable(written.reason));
    QCOMPARE(host->state().cells.at(27), QStringLiteral("HALL-C-12 written over the line"));
    const Result password = client.send_password(QStringLiteral("orvex"));
    QVERIFY2(password.ok(), qPrintable(password.reason));
    QVERIFY(client.relock().ok());
    QVERIFY(!host->state().password_ok);
    QVERIFY(client.output_off().ok());
    QVERIFY(!host->state().output_on);
    // The full record in order shows that each call sent its command once. A client that gave up
    // on a slow reply and asked again would leave a second copy here.
    QCOMPARE(commands_seen(*host),
        (QStringList{"MON", "MWI:3.0000000000", "MWI:8.0000000000", "MVER", "MWSR:5.0", "MRSR", "MST", "MRG:27",
            "MWG:27:HALL-C-12 written over the line", "PASSWORD:orvex", "PASSWORD:Tavol", "MOFF"}));
}

void TestSupplyClient::probe_answer_never_taken_for_an_acknowledgement_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("on") << "on" << QByteArray("MON");
    QTest::newRow("off") << "off" << QByteArray("MOFF");
    QTest::newRow("set") << "set" << QByteArray("MWI:3.0000000000");
    QTest::newRow("slew") << "slew" << QByteArray("MWSR:5.0");
    QTest::newRow("reset") << "reset" << QByteArray("MRESET");
}

void TestSupplyClient::probe_answer_never_taken_for_an_acknowledgement()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, sent);

    // Every line, the probe too, is answered "NAK" a byte every 15 ms: the
    // probe counts as answered by its first byte, and the rest of it must
    // not pass for the command's acknowledgement.
    BytePeer peer(QHostAddress(QStringLiteral("127.0.160.74")), 10001, "NAK\r\n", 15);
    // Five bytes at 15 ms each take about 75 ms, so most of the probe's answer is still on its way
    // when its first byte has arrived.
    QVERIFY(peer.start());
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.74"), 10001, Transport::Tcp).ok());
    const Result r = call == QLatin1String("on") ? client.output_on()
        : call == QLatin1String("off")           ? client.output_off()
        : call == QLatin1String("set")           ? client.set_current(3.0)
        : call == QLatin1String("slew")          ? client.write_slew_rate(5)
                                                 : client.reset_faults();
    QCOMPARE(r.outcome, Outcome::Refused);
    // The exact text matters. With the leading "N" used up by the connect, leftovers of the
    // probe's answer would read "AK", which must be neither returned here nor mistaken for an
    // acknowledgement.
    QCOMPARE(r.reply, QStringLiteral("NAK"));
    QCOMPARE(peer.lines(), (QList<QByteArray>{"TEST", sent}));
}

void TestSupplyClient::probe_answer_slower_than_its_wait_is_thrown_away()
{
    // A byte every 300 ms: the probe's answer has not ended when the connect
    // has read it for its 2 s; the rest of it comes during the next query.
    BytePeer peer(
        QHostAddress(QStringLiteral("127.0.160.76")), 10001,
        [](const QByteArray &line) { return line == "TEST" ? QByteArray("#TEST:OK\r\n") : QByteArray("#MRI:1.5\r\n"); },
        300);
    // "#TEST:OK" with its CR LF is ten bytes, 3 s at this pace. The connect reads for 2 s, about
    // six bytes, and the remaining ones arrive after read_current() has begun.
    QVERIFY(peer.start());
    SupplyClient client;
    // The wait has to be longer than the 300 ms between two bytes, otherwise even the proper reply
    // would time out halfway.
    client.set_reply_timeout_ms(500);
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.76"), 10001, Transport::Tcp).ok());
    const ValueResult<double> current = client.read_current();
    QVERIFY2(current.ok(), qPrintable(current.reason));
    QCOMPARE(current.value, 1.5);
    // The value alone could be right by luck of parsing. The whole reply line shows that no
    // leftover of the probe's answer was joined to its front.
    QCOMPARE(current.reply, QStringLiteral("#MRI:1.5"));
}

void TestSupplyClient::reply_cut_by_the_closing_link_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("cut");

    QTest::newRow("acknowledgement") << "on" << QByteArray("MON") << QByteArray("#MON:AC");
    QTest::newRow("set-point") << "set" << QByteArray("MWI") << QByteArray("#MWI:A");
    // "#MRI:1.2" would parse as 1.2, but the supply may have been about to send 1.25. Without the
    // line end a number can't be trusted, and the same goes for "#MRSR:1", which could be the
    // start of 10.
    QTest::newRow("query") << "current" << QByteArray("MRI") << QByteArray("#MRI:1.2");
    QTest::newRow("slew rate") << "slew" << QByteArray("MRSR") << QByteArray("#MRSR:1");
    QTest::newRow("cell write") << "cell" << QByteArray("MWG") << QByteArray("#MWG:13:AC");
}

void TestSupplyClient::reply_cut_by_the_closing_link()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, cut);

    auto host = started(options_at("127.0.160.75"));
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.160.75"), host->port(), Transport::Tcp).ok());
    // The reply stops short of its line end and the supply closes the link.
    host->set_reply(word, cut);
    // Set after the connect, so that the probe's exchange is not the one that closes the link.
    host->set_drop_after(1);
    // The branches of a conditional need one common type, so the two readbacks are converted to
    // Result. That leaves out the value, which is of no interest here.
    const Result r = call == QLatin1String("on") ? client.output_on()
        : call == QLatin1String("set")           ? client.set_current(1.0)
        : call == QLatin1String("current")       ? static_cast<Result>(client.read_current())
        : call == QLatin1String("slew")          ? static_cast<Result>(client.read_slew_rate())
                                                 : client.write_cell(13, QStringLiteral("1"));
    // A cut reply is NoLink because the link is gone, while the same lack of a line end on an open
    // link is NoReply. The reason also tells the caller that part of a reply had arrived, so the
    // command may have been carried out.
    QCOMPARE(r.outcome, Outcome::NoLink);
    QVERIFY2(r.reason.contains(QLatin1String("cut short")), qPrintable(r.reason));
    QVERIFY(!client.is_connected());
}

// Generates a main() with a QCoreApplication and no GUI, so the tests run without a display. The
// include after it is needed because a Q_OBJECT class defined in a .cpp file has its moc output
// compiled as part of that same file.
QTEST_GUILESS_MAIN(TestSupplyClient)
#include "tst_supply_client.moc"
