/*
 * Checks a sim::Fleet, which runs several supplies in one process, from its parts up to the built
 * program. The first tests need no sockets: they work out consecutive addresses, parse the command
 * line, derive the options of each supply and turn a selection word into indexes. The middle ones
 * start a fleet from fleet_options(), talk to its supplies by address and look at their state
 * through fleet.supply(i), to show that nothing is shared between them. The last one runs the
 * program as a child process. Supplies count from 1 in text and file names but from 0 in the code,
 * so the tests often add one.
 */
#include <sys/resource.h>

#include <QtTest>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include "sim_fleet.h"
#include "sim_options.h"
#include "sim_test_util.h"

// Many simulated supplies in one process: their addresses, that each keeps
// a supply of its own, the control commands that pick some of them, and the
// program that hosts them.
class TestSimFleet : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the tests and skips them all if it fails, so a program that is
    // not built stops the whole run, although only the last test starts it.
    void initTestCase();
    void addresses_data();
    void addresses();
    void command_line_data();
    void command_line();
    void supply_options_of_each();
    void selection_data();
    void selection();
    void each_supply_answers_on_its_own_address_data();
    void each_supply_answers_on_its_own_address();
    void state_faults_and_wire_are_per_supply();
    void control_commands_reach_the_supplies_named_data();
    void control_commands_reach_the_supplies_named();
    void memory_file_per_supply();
    void starts_all_or_none();
    void program_raises_its_descriptor_limit();

private:
    QString program_;
};

void TestSimFleet::initTestCase()
{
    // The path starts from the folder of the test's own executable, so the test does not depend on
    // the current directory.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/kestrane-sim");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
}

// The last address is first + count - 1, and it has to stay inside the range the first one belongs
// to.
void TestSimFleet::addresses_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("last"); // or a part of the error
    QTest::newRow("one") << "127.0.0.1" << 1 << true << "127.0.0.1";
    // Last octets 250 to 255 take six of the ten; the other four are 0 to 3 of the next octet up.
    QTest::newRow("across an octet") << "127.20.0.250" << 10 << true << "127.20.1.3";
    // The last address of loopback may be used: 250 + 6 - 1 = 255. One more supply, in the next
    // row, is refused.
    QTest::newRow("to the end of loopback") << "127.255.255.250" << 6 << true << "127.255.255.255";
    QTest::newRow("beyond loopback") << "127.255.255.250" << 7 << false << "go beyond 127.255.255.255";
    // Outside loopback a range may run on as well: the 300th address is 1 + 299 = 300, that is 256
    // + 44, so 1.44 at the end.
    QTest::newRow("a namespace's own addresses") << "10.77.0.1" << 300 << true << "10.77.1.44";
    // The third address would not fit in 32 bits; it has to be refused and not wrap round to zero.
    QTest::newRow("beyond the last address") << "255.255.255.254" << 3 << false << "go beyond 255.255.255.255";
    QTest::newRow("IPv6") << "::1" << 2 << false << "not one";
    QTest::newRow("none") << "127.0.0.1" << 0 << false << "from 1 to";
}

void TestSimFleet::addresses()
{
    QFETCH(QString, first);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(QString, last);
    QList<QHostAddress> out;
    QString error;
    QCOMPARE(sim::supply_addresses(QHostAddress(first), count, &out, &error), ok);
    if (!ok) {
        // In a refused row the last column holds a part of the message, and there is no list to
        // check.
        QVERIFY2(error.contains(last), qPrintable(error));
        return;
    }
    QCOMPARE(out.size(), count);
    QCOMPARE(out.constFirst(), QHostAddress(first));
    QCOMPARE(out.constLast(), QHostAddress(last));
    // Compared as 32-bit numbers, neighbours differ by one even where an octet rolls over.
    for (int i = 1; i < out.size(); ++i)
        QCOMPARE(out.at(i).toIPv4Address(), out.at(i - 1).toIPv4Address() + 1);
}

// Where a row is refused, its number of supplies is not looked at, only the part of the message.
void TestSimFleet::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("supplies");
    QTest::addColumn<QString>("error_has");
    QTest::newRow("default") << QStringList{} << true << 1 << "";
    QTest::newRow("many") << QStringList{"--supplies", "500", "--address", "127.9.0.1"} << true << 500 << "";
    QTest::newRow("zero") << QStringList{"--supplies", "0"} << false << 0 << "option --supplies";
    // Only 56 addresses are left from 200 to 255, so 100 supplies do not fit. The message has to
    // name the option that asks for too many.
    QTest::newRow("beyond loopback") << QStringList{"--address", "127.255.255.200", "--supplies", "100"} << false << 0
                                     << "option --supplies: 100 supplies from 127.255.255.200 go beyond";
    QTest::newRow("IPv6 with many") << QStringList{"--address", "::1", "--supplies", "2"} << false << 0
                                    << "consecutive IPv4";
    // One IPv6 address is accepted, because nothing has to be counted up from it.
    QTest::newRow("IPv6 alone is fine") << QStringList{"--address", "::1"} << true << 1 << "";
    QTest::newRow("threads") << QStringList{"--supplies", "4", "--threads", "0"} << false << 0 << "option --threads";
    QTest::newRow("wire limit") << QStringList{"--wire-limit", "0"} << false << 0 << "option --wire-limit";
}

void TestSimFleet::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(int, supplies);
    QFETCH(QString, error_has);
    sim::Options o;
    QString error;
    const sim::ParseResult r = sim::parse_options(args, &o, &error);
    // Any result other than Run counts as refused here.
    QCOMPARE(r == sim::ParseResult::Run, ok);
    if (ok)
        QCOMPARE(o.supplies, supplies);
    else
        QVERIFY2(error.contains(error_has), qPrintable(error));
}

void TestSimFleet::supply_options_of_each()
{
    sim::Options o;
    o.supplies = 3;
    o.seed = 7;
    o.memory_file = QStringLiteral("/tmp/x/cells.ep5");
    // Index 2 is the third supply. Its seed is 7 + 2 = 9, so the supplies do not all run the same
    // sequence, while its file gets the number 3, put before the extension.
    const sim::Options third = sim::supply_options(o, 2, QHostAddress(QStringLiteral("127.1.0.3")));
    QCOMPARE(third.address, QHostAddress(QStringLiteral("127.1.0.3")));
    QCOMPARE(third.seed, 9u);
    QCOMPARE(third.memory_file, QStringLiteral("/tmp/x/cells-3.ep5"));
    QCOMPARE(third.label, QStringLiteral("127.1.0.3"));
    // A seed of 0 asks for a new sequence every run, for every supply.
    o.seed = 0;
    // Adding the index here would give 2, a fixed sequence, so zero has to stay zero.
    QCOMPARE(sim::supply_options(o, 2, QHostAddress(QStringLiteral("127.1.0.3"))).seed, 0u);
    // One supply keeps the options as they are.
    o.supplies = 1;
    // The address passed in differs from the one in the options on purpose: with a single supply
    // it has to be ignored, and neither a file number nor a label is added.
    const sim::Options alone = sim::supply_options(o, 0, QHostAddress(QStringLiteral("127.1.0.9")));
    QCOMPARE(alone.address, o.address);
    QCOMPARE(alone.memory_file, o.memory_file);
    QVERIFY(alone.label.isEmpty());
}

// The words count supplies from 1, the expected indexes from 0: "2-4" gives 1, 2 and 3.
void TestSimFleet::selection_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QList<int>>("indexes"); // empty: refused
    QTest::newRow("all") << "all" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("ALL") << "ALL" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("one") << "2" << QList<int>{1};
    QTest::newRow("range") << "2-4" << QList<int>{1, 2, 3};
    QTest::newRow("range of one") << "5-5" << QList<int>{4};
    QTest::newRow("address") << "127.3.0.4" << QList<int>{3};
    QTest::newRow("zero") << "0" << QList<int>{};
    QTest::newRow("beyond the last") << "6" << QList<int>{};
    QTest::newRow("range backwards") << "4-2" << QList<int>{};
    // A range that is partly outside is refused as a whole, not cut down to the supplies that
    // exist.
    QTest::newRow("range beyond") << "3-9" << QList<int>{};
    QTest::newRow("address of none") << "127.3.0.9" << QList<int>{};
    QTest::newRow("not a number") << "two" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("open range") << "3-" << QList<int>{};
}

void TestSimFleet::selection()
{
    QFETCH(QString, word);
    QFETCH(QList<int>, indexes);
    QList<QHostAddress> addresses;
    // Five supplies, whose addresses end in 1 to 5; the rows are written for these.
    QVERIFY(sim::supply_addresses(QHostAddress(QStringLiteral("127.3.0.1")), 5, &addresses, nullptr));
    QList<int> got;
    QString error;
    // An empty list in the row stands for a refusal, so it also gives the result expected from the
    // call.
    QCOMPARE(sim::parse_supply_selection(word, addresses, &got, &error), !indexes.isEmpty());
    // Holds for refused words too: they must leave the list empty.
    QCOMPARE(got, indexes);
    if (indexes.isEmpty())
        QVERIFY(!error.isEmpty());
}

namespace {

// Options for a small fleet without network modules, on two threads so that supplies have to share
// one. The tests pass different first addresses, so their ranges do not overlap.
sim::Options fleet_options(const char *first, int supplies)
{
    sim::Options o = simtest::options_at(first);
    o.supplies = supplies;
    o.module = false;
    o.threads = 2;
    return o;
}

} // namespace

void TestSimFleet::each_supply_answers_on_its_own_address_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP") << false;
    QTest::newRow("UDP") << true;
}

void TestSimFleet::each_supply_answers_on_its_own_address()
{
    QFETCH(bool, udp);
    sim::Options o = fleet_options("127.31.0.1", 6);
    // The supplies all use this one port; only the address tells them apart.
    o.port = 10001;
    sim::Fleet fleet(o);
    QString error;
    QVERIFY2(fleet.start(&error), qPrintable(error));
    QCOMPARE(fleet.size(), 6);
    // Six supplies on two threads, as fleet_options() asks.
    QCOMPARE(fleet.thread_count(), 2);
    // Each supply its own set-point, read back from each address.
    for (int i = 0; i < fleet.size(); ++i) {
        QCOMPARE(fleet.address(i), QHostAddress(QStringLiteral("127.31.0.%1").arg(i + 1)));
        simtest::Client c;
        QVERIFY(c.open(udp, fleet.address(i), 10001));
        // Supply i gets i + 1.5 as its set-point: 1.5 for the first, 6.5 for the last.
        QCOMPARE(c.exchange("MWI:" + QByteArray::number(i + 1) + ".5"), QByteArray("#MWI:ACK\r\n"));
    }
    // A loop of its own, run after all the writes: a set-point shared between supplies would now
    // show the last value in every one of them.
    for (int i = 0; i < fleet.size(); ++i) {
        QCOMPARE(fleet.supply(i).state().setpoint_a, i + 1.5);
        // Exactly one line each, so no command has reached a second supply.
        QCOMPARE(fleet.supply(i).lines(), QList<QByteArray>{"MWI:" + QByteArray::number(i + 1) + ".5"});
        QCOMPARE(fleet.supply(i).options().label, fleet.address(i).toString());
    }
}

void TestSimFleet::state_faults_and_wire_are_per_supply()
{
    sim::Fleet fleet(fleet_options("127.31.1.1", 4));
    QString error;
    QVERIFY2(fleet.start(&error), qPrintable(error));
    // The port of the first supply is used for all of them, as a fleet listens on the same port at
    // each address.
    const quint16 port = fleet.supply(0).port();
    // Indexes from 0: the second supply is silent and the third has tripped, while the first and
    // the fourth stay normal for comparison.
    fleet.supply(1).set_silent(true);
    fleet.supply(2).trip(sim::STATUS_OVER_CURRENT);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < fleet.size(); ++i) {
        clients.push_back(simtest::connect_tcp(fleet.address(i), port));
        QVERIFY(clients.back());
    }
    QCOMPARE(simtest::exchange(*clients[0], "MST"), QByteArray("#MST:00\r\n"));
    // The silent one receives and never answers; the others are not held up by it.
    clients[1]->write("MST\r\n");
    clients[1]->flush();
    // The tripped supply reports its fault bit, 40, while the first one has just answered 00.
    QCOMPARE(simtest::exchange(*clients[2], "MST"), QByteArray("#MST:40\r\n"));
    QCOMPARE(simtest::exchange(*clients[3], "MON"), QByteArray("#MON:ACK\r\n"));
    // Wait until the silent supply has recorded the command, so that the empty read below means it
    // did not answer, not that nothing had arrived.
    QTRY_COMPARE_WITH_TIMEOUT(fleet.supply(1).lines(), QList<QByteArray>{"MST"}, simtest::TIMEOUT_MS);
    // A short time-out of 300 ms, because here the wait is expected to run out.
    QCOMPARE(simtest::read_until(*clients[1], "\n", 300), QByteArray());
    QCOMPARE(fleet.supply(0).lines(), QList<QByteArray>{"MST"});
    QCOMPARE(fleet.supply(3).lines(), QList<QByteArray>{"MON"});
    QVERIFY(fleet.supply(3).state().output_on);
    QVERIFY(!fleet.supply(0).state().output_on);
    QCOMPARE(fleet.supply(2).state().latched_faults, quint32(sim::STATUS_OVER_CURRENT));
    QCOMPARE(fleet.supply(0).state().latched_faults, 0u);
    // Four connections were opened, and each supply counts just its own.
    for (int i = 0; i < fleet.size(); ++i)
        QCOMPARE(fleet.supply(i).state().tcp_clients, 1);
}

void TestSimFleet::control_commands_reach_the_supplies_named_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("silenced"); // supplies (from 1) silent afterwards
    QTest::addColumn<QString>("reply_has");
    // When one supply is named, its answer stands alone, without a count or an address.
    QTest::newRow("one") << "@2 silent on" << QList<int>{2} << "silent on";
    // Equal answers are joined into one, with the number of supplies before it.
    QTest::newRow("range") << "@2-3 silent on" << QList<int>{2, 3} << "2 supplies: silent on";
    QTest::newRow("address") << "@127.31.2.4 SILENT on" << QList<int>{4} << "silent on";
    QTest::newRow("all") << "@all silent on" << QList<int>{1, 2, 3, 4} << "4 supplies: silent on";
    // With several supplies a bare command is refused, so it cannot reach all of them by mistake.
    QTest::newRow("no supply named") << "silent on" << QList<int>{} << "say which supplies";
    QTest::newRow("beyond the last") << "@5 silent on" << QList<int>{} << "names no supplies";
    QTest::newRow("no command") << "@1" << QList<int>{} << "no command after @1";
    QTest::newRow("unknown command") << "@1 frobnicate" << QList<int>{} << "unknown or incomplete";
    // Needs no supply named before it, as it prints a line for each of them.
    QTest::newRow("list") << "list" << QList<int>{} << "4 127.31.2.4 clients 0, output OFF, status 00";
}

void TestSimFleet::control_commands_reach_the_supplies_named()
{
    QFETCH(QString, line);
    QFETCH(QList<int>, silenced);
    QFETCH(QString, reply_has);
    // Every row starts a fleet of its own, so a supply silenced by one row is not still silent in
    // the next.
    sim::Fleet fleet(fleet_options("127.31.2.1", 4));
    QString error;
    QVERIFY2(fleet.start(&error), qPrintable(error));
    bool quit = false;
    const QString reply = sim::run_fleet_control(fleet, line, &quit);
    QVERIFY2(reply.contains(reply_has), qPrintable(reply));
    QVERIFY(!quit);
    // Looks at all the supplies, not just those named: the others have to be unchanged, and after
    // a refused line that means all four.
    for (int i = 0; i < fleet.size(); ++i)
        QVERIFY2(fleet.supply(i).status_text().startsWith(
                     silenced.contains(i + 1) ? QStringLiteral("silent on") : QStringLiteral("silent off")),
            qPrintable(QString::number(i + 1)));
    // Different answers come with the address of each supply before them.
    fleet.supply(0).set_delay_ms(5);
    // The delay set on the first supply alone makes the two answers differ in every row; without
    // it they could be equal and be joined under a count.
    const QString faults = sim::run_fleet_control(fleet, QStringLiteral("@1-2 faults"), &quit);
    QVERIFY2(faults.contains(QStringLiteral("127.31.2.1: silent")), qPrintable(faults));
    QVERIFY2(faults.contains(QStringLiteral("127.31.2.2: silent")), qPrintable(faults));
    QVERIFY2(!faults.contains(QStringLiteral("127.31.2.3")), qPrintable(faults));
    // Quit goes for the whole fleet, even when a single supply is named before it.
    QCOMPARE(sim::run_fleet_control(fleet, QStringLiteral("@3 quit"), &quit), QStringLiteral("stopping"));
    QVERIFY(quit);
}

void TestSimFleet::memory_file_per_supply()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::Options o = fleet_options("127.31.3.1", 3);
    o.memory_file = dir.filePath(QStringLiteral("cells.ep5"));
    sim::Fleet fleet(o);
    QString error;
    QVERIFY2(fleet.start(&error), qPrintable(error));
    auto tcp = simtest::connect_tcp(fleet.address(1), fleet.supply(1).port());
    QVERIFY(tcp);
    // Index 1 is the second supply, so its cell goes to the file with the number 2.
    QCOMPARE(simtest::exchange(*tcp, "MWG:13:second-supply"), QByteArray("#MWG:13:ACK\r\n"));
    QCOMPARE(fleet.supply(1).state().cells.at(13), QStringLiteral("second-supply"));
    QVERIFY(fleet.supply(0).state().cells.at(13) != QStringLiteral("second-supply"));
    QFile second(dir.filePath(QStringLiteral("cells-2.ep5")));
    // The file is written by the simulator in its own time, so the test waits for it and does not
    // expect it to be there once the reply has come.
    QTRY_VERIFY_WITH_TIMEOUT(second.exists(), simtest::TIMEOUT_MS);
    QVERIFY(second.open(QIODevice::ReadOnly));
    QVERIFY(second.readAll().contains("second-supply"));
    // A supply whose memory was not changed leaves no file, and the name without a number is not
    // used for a fleet.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("cells-1.ep5"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("cells.ep5"))));

    // Started again, the second supply has its cell back, the others not.
    fleet.stop();
    // Made from the same options, so it works out the same addresses and file names. The old fleet
    // has to stop first, or its ports would still be taken.
    sim::Fleet again(o);
    QVERIFY2(again.start(&error), qPrintable(error));
    QCOMPARE(again.supply(1).state().cells.at(13), QStringLiteral("second-supply"));
    QVERIFY(again.supply(2).state().cells.at(13) != QStringLiteral("second-supply"));
}

void TestSimFleet::starts_all_or_none()
{
    // The third supply's port is taken: none of them runs, and the reason names it.
    QTcpServer taken;
    // Held by a plain server for the first part of the test, so that the fleet fails after two
    // supplies could already have started.
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.31.4.3")), 10001));
    sim::Options o = fleet_options("127.31.4.1", 4);
    o.port = 10001;
    sim::Fleet fleet(o);
    QString error;
    QVERIFY(!fleet.start(&error));
    // The message counts from 1, so index 2 is reported as supply 3.
    QVERIFY2(error.startsWith(QStringLiteral("supply 3 of 4: ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("127.31.4.3")), qPrintable(error));
    // After a failed start the fleet holds no supplies and no threads, which the second start
    // below builds on.
    QCOMPARE(fleet.size(), 0);
    QCOMPARE(fleet.thread_count(), 0);
    // The first two let their ports go.
    QTcpServer first;
    // Listening there succeeds only if the first supply is really gone. The server is closed again
    // at once, because the fleet needs the port next.
    QVERIFY2(first.listen(QHostAddress(QStringLiteral("127.31.4.1")), 10001), qPrintable(first.errorString()));
    first.close();
    taken.close();
    // The same object can be started again after a failure, once the port in its way is free.
    QVERIFY2(fleet.start(&error), qPrintable(error));
    QCOMPARE(fleet.size(), 4);
}

void TestSimFleet::program_raises_its_descriptor_limit()
{
    // 300 supplies on TCP and UDP hold 600 descriptors: more than a soft
    // limit of 256 allows, unless the program raises it to the hard limit.
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process without special rights can raise its soft limit only up to the hard one, so below
    // this the program could not do what the test asks.
    if (limit.rlim_max < 1024)
        QSKIP("the hard descriptor limit of this system is below 1024");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The shell lowers only the soft limit and leaves the hard one as it is. With exec the program
    // takes the shell's place, so the pipes, the exit code and waitForFinished() belong to the
    // program itself. The first argument after the script becomes $0, the program's path, and the
    // rest become its options.
    p.start(QStringLiteral("/bin/sh"),
        QStringList{"-c", R"(ulimit -S -n 256 && exec "$0" "$@")", program_, "--supplies", "300", "--address",
            "127.32.0.1", "--port", "10001", "--no-module"});
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    QByteArray out;
    // Stops at the first full line, or when nothing more comes within the time-out or because the
    // program has ended; the match below then fails and shows what was printed.
    while (!out.contains('\n') && p.waitForReadyRead(simtest::TIMEOUT_MS))
        out += p.readAll();
    // The range has to end at 1.44: 300 addresses from 0.1 reach 1 + 299 = 300, which is 256 + 44.
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("300 supplies on 127.32.0.1 to 127.32.1.44 port 10001 \\(TCP, UDP\\), "
                                            "\\d+ thread\\(s\\), descriptor limit (\\d+)"))
              .match(QString::fromLocal8Bit(out));
    QVERIFY2(m.hasMatch(), out.constData());
    QVERIFY2(m.captured(1).toULongLong() > 600, out.constData());

    // The last one answers, and the control console names it.
    auto tcp = simtest::connect_tcp(QHostAddress(QStringLiteral("127.32.1.44")), 10001);
    QVERIFY(tcp);
    // Switches on the output of the last supply only, so that its state differs from its
    // neighbour's in the answers below. The connection stays open and is the one client it
    // reports.
    QCOMPARE(simtest::exchange(*tcp, "MON"), QByteArray("#MON:ACK\r\n"));
    p.write("@300 state\n@299 state\n");
    QByteArray said;
    // The macro evaluates its expression again and again, and each time it adds what has come in
    // since; it ends once both answers are there.
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAll()).count("status word") == 2, simtest::TIMEOUT_MS);
    // Answers come in the order of the commands, so the text begins with the state of supply 300.
    QVERIFY2(said.startsWith("output ON"), said.constData());
    QVERIFY2(said.contains("TCP clients 1\nmodule: TCP, address 127.32.1.44"), said.constData());
    QVERIFY2(said.contains("output OFF"), said.constData());
    // Supply 299 has the address just before the last one, and no client has connected to it.
    QVERIFY2(said.contains("TCP clients 0\nmodule: TCP, address 127.32.1.43"), said.constData());
    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    // A crash would also finish the process, so the way it ended is checked before its exit code.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimFleet)
#include "tst_sim_fleet.moc"
