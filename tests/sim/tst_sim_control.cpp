/*
 * Feeds lines of text to sim::run_control and checks two results: the text it returns, and what a
 * TCP client or the host's own record shows afterwards. A test first calls open(), which starts a
 * simulator and connects tcp_ to it; type() then hands a line to host_, and exchange() on tcp_
 * reads what the supply answers. Both members come from TcpSession, and cleanup() ends them after
 * every test function and data row, so no forced fault or record carries over to the next. Most
 * checks are tables: a _data function gives the rows and the function of the same name runs once
 * for each.
 */
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "sim_control.h"
#include "sim_host.h"
#include "sim_test_util.h"

// The commands an operator types on the simulator's standard input, each
// checked by what the supply then answers on its port.
class TestSimControl : public QObject, private simtest::TcpSession
{
    Q_OBJECT

private slots:
    // QtTest calls this after each row, also after one that failed half way, so the fixed address
    // is free again when the next row starts its own simulator.
    void cleanup() { close(); }
    void effect_on_the_supply_data();
    void effect_on_the_supply();
    void silent_and_back();
    void drop_and_dropafter();
    void printed_text_data();
    void printed_text();
    void help_lists_every_command_data();
    void help_lists_every_command();
    void reply_data();
    void reply();
    void clearwire_forgets_what_was_received();
    void modulesilent_and_back();
    void save_writes_the_memory_file();
    void quit_data();
    void quit();

private:
    // Hides the base class's open(), so that a test needs no options of its own. Only the test of
    // saving passes a memory file.
    bool open(const QString &memory_file = QString())
    {
        sim::Options o = simtest::options_at("127.0.50.6");
        o.memory_file = memory_file;
        // The qualified name is needed: the open() declared here hides the one of the base class,
        // and an unqualified call would not find the version that takes options.
        return TcpSession::open(o);
    }
    // Returns what the console would print. It needs a started host, so open() has to come first.
    // The quit flag is dropped here, which is why quit() calls run_control itself.
    QString type(const QString &line)
    {
        bool quit = false;
        return sim::run_control(*host_, line, &quit);
    }
};

// A row holds the lines typed in order, the command then sent to the supply, and the exact bytes
// of its reply, line end included.
void TestSimControl::effect_on_the_supply_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("bit on by name") << QStringList{"bit overcurrent on"} << QByteArray("MST")
                                    << QByteArray("#MST:40\r\n");
    // The mask is read as hexadecimal and comes back with the same digits in the status reply.
    QTest::newRow("bits on by mask") << QStringList{"bit 0x82 on"} << QByteArray("MST") << QByteArray("#MST:82\r\n");
    // Two bits are forced on and one is then handed back to its real state, which is clear on a
    // fresh supply; only the magnet bit, 20, is left.
    QTest::newRow("bit back to real") << QStringList{"bit magnet,crowbar on", "bit crowbar real"} << QByteArray("MST")
                                      << QByteArray("#MST:20\r\n");
    // MON asks for the output to be switched on; after the trip it is refused.
    QTest::newRow("trip holds the output off")
        << QStringList{"trip crowbar"} << QByteArray("MON") << QByteArray("#MON:NAK:FAULT\r\n");
    QTest::newRow("nak a cell") << QStringList{"nak 13,14"} << QByteArray("MWG:14:1")
                                << QByteArray("#MWG:14:NAK:REFUSED\r\n");
    // The first line would make the supply refuse cell 13; the second takes that back, so the
    // write is acknowledged.
    QTest::newRow("nak none") << QStringList{"nak 13", "nak none"} << QByteArray("MWG:13:1")
                              << QByteArray("#MWG:13:ACK\r\n");
    // The typed line holds a backslash and an r as two characters, and the supply has to send one
    // CR for them. No LF follows, because an exact reply carries just the line end that was typed.
    QTest::newRow("exact reply with escapes")
        << QStringList{"reply MRI #MRI:x y\\r"} << QByteArray("MRI") << QByteArray("#MRI:x y\r");
    QTest::newRow("replies clear") << QStringList{"reply MST bogus\\r\\n", "replies clear"} << QByteArray("MST")
                                   << QByteArray("#MST:00\r\n");
    QTest::newRow("cell") << QStringList{"cell 22 SN 77"} << QByteArray("MRG:22") << QByteArray("SN 77\r");
    // The length is given because the text holds a NUL: a QByteArray made from the bare literal
    // would stop there. Seven characters, the NUL, CR and LF make 10.
    QTest::newRow("nul") << QStringList{"nul on"} << QByteArray("MST") << QByteArray("#MST:00\0\r\n", 10);
    QTest::newRow("nul off") << QStringList{"nul on", "nul off"} << QByteArray("MST") << QByteArray("#MST:00\r\n");
    // The reply is checked for its bytes, not for its timing: a delayed one still has to arrive
    // whole. The same goes for the next two rows.
    QTest::newRow("delay") << QStringList{"delay 120"} << QByteArray("MRSR") << QByteArray("#MRSR:10.0\r\n");
    QTest::newRow("probe delay") << QStringList{"probedelay 120"} << QByteArray("TEST") << QByteArray("#TEST:OK\r\n");
    QTest::newRow("split") << QStringList{"split 3 5"} << QByteArray("MRSR") << QByteArray("#MRSR:10.0\r\n");
    // Three refused lines: a command without its arguments, one with a word in place of a number,
    // and an unknown word. The status afterwards is that of a fresh supply.
    QTest::newRow("unknown lines change nothing")
        << QStringList{"bit", "delay soon", "frobnicate"} << QByteArray("MST") << QByteArray("#MST:00\r\n");
}

// Types the row's lines, then sends one command and compares the whole reply.
void TestSimControl::effect_on_the_supply()
{
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QVERIFY(open());
    // Refused lines have to print something too, so a row cannot pass over a line that was
    // silently ignored.
    for (const QString &line : typed)
        QVERIFY(!type(line).isEmpty());
    // Reading stops at the last byte of the expected reply, since the rows differ in their line
    // end: LF for most, CR for a memory read or an exact reply that ends so.
    QCOMPARE(simtest::exchange(*tcp_, command, reply.right(1)), reply);
}

// Switches the faults on and off over one connection. The order matters, because the host's record
// of received lines keeps growing and its size is used to tell when a command has arrived.
void TestSimControl::silent_and_back()
{
    QVERIFY(open());
    type(QStringLiteral("silent on"));
    tcp_->write("MST\r\n");
    tcp_->flush();
    // Wait until the command is recorded before answers are switched on again; otherwise it could
    // be taken after the switch and get a reply.
    QTRY_COMPARE_WITH_TIMEOUT(host_->lines().size(), 1, simtest::TIMEOUT_MS);
    type(QStringLiteral("silent off"));
    // The whole text is compared, so a late answer to the swallowed MST would show up in front of
    // this one.
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#TEST:OK\r\n"));

    type(QStringLiteral("nocr on"));
    tcp_->write("MST\r\n");
    tcp_->flush();
    // The third line received: MST, TEST and this MST.
    QTRY_COMPARE_WITH_TIMEOUT(host_->lines().size(), 3, simtest::TIMEOUT_MS);
    type(QStringLiteral("nocr off"));
    // The reply sent under nocr has no line end, so it runs straight into the next one and both
    // are read as a single line.
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#MST:00#TEST:OK\r\n"));

    // Nothing was asked here. The typed text has no line end; the simulator adds CR LF.
    type(QStringLiteral("unsolicited #MST:FF"));
    QCOMPARE(simtest::read_until(*tcp_, "\r\n"), QByteArray("#MST:FF\r\n"));
    type(QStringLiteral("garbage 10"));
    const QByteArray junk = simtest::read_count(*tcp_, 10);
    QCOMPARE(junk.size(), 10);
    // Without CR or LF the junk cannot be taken for a finished line. The size is checked first,
    // because read_count returns fewer bytes at its time-out.
    QVERIFY(!junk.contains('\r') && !junk.contains('\n'));
}

void TestSimControl::drop_and_dropafter()
{
    QVERIFY(open());
    QCOMPARE(simtest::exchange(*tcp_, "TEST"), QByteArray("#TEST:OK\r\n"));
    type(QStringLiteral("drop"));
    // The QTRY macro runs the event loop while it waits, which lets the socket notice that the
    // other side has closed.
    QTRY_COMPARE_WITH_TIMEOUT(tcp_->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
    const sim::Options o = host_->options();
    // Connects again to the same running simulator. Calling open() instead would start a new one
    // and so not show that the old one still accepts clients after a drop.
    tcp_ = simtest::connect_tcp(o.address, o.port);
    QVERIFY(tcp_);
    // Both of the next two commands have to be answered in full; the connection goes down after
    // the second, not in place of its reply.
    type(QStringLiteral("dropafter 2"));
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(tcp_->state(), QAbstractSocket::UnconnectedState, simtest::TIMEOUT_MS);
}

// Only the text printed by the last line of a row is searched; the lines before it set up what it
// should report.
void TestSimControl::printed_text_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("contains");
    QTest::newRow("state") << QStringList{"state"} << "output OFF";
    QTest::newRow("state, field") << QStringList{"state"} << "magnet field 0.000000 T";
    QTest::newRow("field") << QStringList{"field"} << "field 0.000000 T at 0.0000 A";
    QTest::newRow("state after a forced bit") << QStringList{"bit mosfet on", "state"} << "status word 08 (mosfet)";
    QTest::newRow("faults") << QStringList{"silent on", "delay 40", "faults"} << "silent on, delay 40 ms";
    QTest::newRow("faults, probe delay") << QStringList{"probedelay 600", "faults"} << "probe delay 600 ms";
    // The cells are typed as 7,3 and reported in rising order.
    QTest::newRow("faults, nak cells") << QStringList{"nak 7,3", "faults"} << "nak cells: 3,7";
    QTest::newRow("cells") << QStringList{"cells"} << "27 Identification";
    // This finds an entry only because printed_text() has sent a command before typing the row's
    // lines.
    QTest::newRow("wire") << QStringList{"wire 5"} << "tcp#";
    QTest::newRow("unknown") << QStringList{"frobnicate"} << "unknown or incomplete command";
    QTest::newRow("save without a file") << QStringList{"save"} << "no memory file";
    QTest::newRow("help by its other name") << QStringList{"?"} << "  quit                     stop the simulator\n";
    QTest::newRow("state by its other name") << QStringList{"STATUS"} << "TCP clients 1";
    QTest::newRow("faults, split") << QStringList{"split 4 25", "faults"} << "split 4 piece(s) 25 ms apart";
    QTest::newRow("faults, forced bits") << QStringList{"bit overcurrent on", "bit bulk off", "faults"}
                                         << "forced on: overcurrent; forced off: bulk";
    // An exact reply without text is kept as an empty one and still listed. The escape typed as
    // \x41 becomes the letter A, and MRI is listed before MST although it was typed later.
    QTest::newRow("faults, exact replies")
        << QStringList{"reply MST", "reply MRI a\\x41", "faults"} << R"(replies: MRI -> "aA", MST -> "")";
    QTest::newRow("faults, module silent") << QStringList{"modulesilent on", "faults"} << "module silent on";
    QTest::newRow("faults, drop after") << QStringList{"dropafter 9", "faults"} << "drop after: 9";
}

void TestSimControl::printed_text()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, contains);
    QVERIFY(open());
    // The answer proves that the simulator has taken the connection, which waitForConnected alone
    // does not, so the row that expects one TCP client can rely on it. It also puts one entry in
    // the wire record.
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    QString out;
    for (const QString &line : typed)
        out = type(line);
    QVERIFY2(out.contains(contains), qPrintable(out));
}

void TestSimControl::help_lists_every_command_data()
{
    QTest::addColumn<QString>("word");
    for (const char *w : {"help", "state", "faults", "field", "silent", "delay", "probedelay", "split", "nocr", "nul",
             "unsolicited", "garbage", "nak", "dropafter", "drop", "bit", "trip", "reply", "replies", "modulesilent",
             "cell", "cells", "wire", "clearwire", "verbose", "save", "quit"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestSimControl::help_lists_every_command()
{
    QFETCH(QString, word);
    QVERIFY(open());
    const QString help = type(QStringLiteral("help"));
    // The line break and two spaces before the word, and the space after it, match a whole entry:
    // "reply" is not found in "replies", nor "drop" in "dropafter".
    QVERIFY(help.contains(QStringLiteral("\n  ") + word + QLatin1Char(' ')));
}

// What each command prints, whole: what it did, or why it did nothing.
void TestSimControl::reply_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("printed");
    // Refusals come in two kinds: this fixed hint, for example for a cell or bit that does not
    // exist, and the message below, which quotes the line.
    const QString usage = QStringLiteral("usage: see \"help\"");
    // Builds the expected refusal around the row's line, so the text in quotes has to be the line
    // as typed.
    const auto unknown = [](const char *line) {
        return QStringLiteral("unknown or incomplete command \"%1\" (type help)").arg(QLatin1String(line));
    };
    // Blanks alone print nothing and do not count as an unknown command.
    QTest::newRow("empty line") << "   "
                                << "";
    // Switches take yes, no and 1 as well as on and off, and the answer repeats the word that was
    // typed.
    QTest::newRow("silent") << "silent yes"
                            << "silent yes";
    QTest::newRow("silent, not a switch") << "silent maybe" << unknown("silent maybe");
    QTest::newRow("nocr") << "nocr 1"
                          << "no-cr 1";
    QTest::newRow("nul") << "nul off"
                         << "nul off";
    QTest::newRow("modulesilent") << "modulesilent on"
                                  << "module silent on";
    QTest::newRow("modulesilent, no switch") << "modulesilent" << unknown("modulesilent");
    QTest::newRow("verbose") << "verbose no"
                             << "verbose no";
    QTest::newRow("verbose, no switch") << "verbose" << unknown("verbose");
    // 600000 ms is the longest delay accepted; the next row is one above it.
    QTest::newRow("delay") << "delay 600000"
                           << "replies delayed by 600000 ms";
    QTest::newRow("delay, too long") << "delay 600001" << unknown("delay 600001");
    QTest::newRow("delay, no number") << "delay" << unknown("delay");
    QTest::newRow("probedelay") << "probedelay 0"
                                << "probe answered 0 ms later";
    QTest::newRow("probedelay, below zero") << "probedelay -1" << unknown("probedelay -1");
    QTest::newRow("split, default gap") << "split 2"
                                        << "replies in 2 piece(s), 10 ms apart";
    QTest::newRow("split, gap") << "split 1000 60000"
                                << "replies in 1000 piece(s), 60000 ms apart";
    // A gap one above 60000 gets the short hint, while a wrong number of pieces gets the message
    // that quotes the line.
    QTest::newRow("split, gap too long") << "split 3 60001" << usage;
    QTest::newRow("split, no pieces") << "split 0" << unknown("split 0");
    QTest::newRow("split, three numbers") << "split 3 5 7" << unknown("split 3 5 7");
    QTest::newRow("unsolicited, no line") << "unsolicited" << unknown("unsolicited");
    QTest::newRow("garbage") << "garbage 65536"
                             << "pushed 65536 bytes";
    QTest::newRow("garbage, none") << "garbage 0" << unknown("garbage 0");
    // Cells may be parted by blanks as well as by commas.
    QTest::newRow("nak") << "nak 5 13"
                         << "refusing MWG of 5 13";
    QTest::newRow("nak none") << "nak none"
                              << "no cell refused";
    QTest::newRow("nak, no such cell") << "nak 31" << usage;
    QTest::newRow("nak, nothing") << "nak" << usage;
    QTest::newRow("dropafter off") << "dropafter 0"
                                   << "drop-after off";
    QTest::newRow("dropafter") << "dropafter 3"
                               << "dropping the connection after 3 more command(s)";
    QTest::newRow("dropafter, below zero") << "dropafter -1" << unknown("dropafter -1");
    QTest::newRow("drop") << "drop"
                          << "dropped";
    // A mask is reported by the names of its bits.
    QTest::newRow("bit forced") << "bit 0x82 off"
                                << "bulk,crowbar forced off";
    QTest::newRow("bit real") << "bit crowbar REAL"
                              << "crowbar real";
    QTest::newRow("bit, no such bit") << "bit nothing on" << usage;
    QTest::newRow("bit, not a switch") << "bit crowbar maybe" << usage;
    QTest::newRow("bit, one word") << "bit overcurrent" << unknown("bit overcurrent");
    QTest::newRow("trip") << "trip mosfet,shunt"
                          << "tripped: mosfet,shunt";
    QTest::newRow("trip, no such bit") << "trip nothing" << usage;
    QTest::newRow("trip, nothing") << "trip" << unknown("trip");
    // The CR is printed as a backslash and an r, so the answer stays on one line.
    QTest::newRow("reply") << "reply MRI #MRI:x y\\r"
                           << R"(MRI answered with "#MRI:x y\r")";
    QTest::newRow("reply, no text") << "reply MST"
                                    << "MST gets no answer";
    QTest::newRow("reply, no word") << "reply" << unknown("reply");
    QTest::newRow("replies clear") << "replies CLEAR"
                                   << "normal replies";
    QTest::newRow("replies, no clear") << "replies now" << unknown("replies now");
    QTest::newRow("cell") << "cell 30 12.5"
                          << "cell 30 = \"12.5\"";
    // Leaving out the value empties the cell; it is not a refusal.
    QTest::newRow("cell, no value") << "cell 22"
                                    << "cell 22 = \"\"";
    QTest::newRow("cell, no such cell") << "cell 31 x" << unknown("cell 31 x");
    QTest::newRow("wire, none") << "wire 0" << usage;
    QTest::newRow("clearwire") << "clearwire"
                               << "wire record cleared";
    QTest::newRow("word in capitals, spaces around") << "  SILENT   off "
                                                     << "silent off";
    QTest::newRow("unknown word") << "frobnicate now" << unknown("frobnicate now");
}

void TestSimControl::reply()
{
    QFETCH(QString, typed);
    QFETCH(QString, printed);
    QVERIFY(open());
    QCOMPARE(type(typed), printed);
}

void TestSimControl::clearwire_forgets_what_was_received()
{
    QVERIFY(open());
    QCOMPARE(simtest::exchange(*tcp_, "MST"), QByteArray("#MST:00\r\n"));
    // The entry names the transport and the number of the connection before the command.
    QVERIFY(type(QStringLiteral("wire")).contains(QStringLiteral("tcp#1 MST")));
    type(QStringLiteral("clearwire"));
    QVERIFY(host_->lines().isEmpty());
    QCOMPARE(type(QStringLiteral("wire")), QStringLiteral("nothing received"));
    QCOMPARE(simtest::exchange(*tcp_, "MRSR"), QByteArray("#MRSR:10.0\r\n"));
    // Only the command sent after clearing is there, so the record goes on from empty.
    QCOMPARE(host_->lines(), QList<QByteArray>{"MRSR"});
}

// The module menu that takes lines but never answers, switched from the console.
void TestSimControl::modulesilent_and_back()
{
    QVERIFY(open());
    type(QStringLiteral("modulesilent on"));
    QTcpSocket menu;
    // The menu listens on a port of its own, so it needs a second connection beside tcp_.
    menu.connectToHost(host_->options().address, host_->menu_port());
    QVERIFY(menu.waitForConnected(simtest::TIMEOUT_MS));
    menu.write("\r\n");
    menu.flush();
    // Once the bytes are recorded, the missing answer below is due to the silence and not to a
    // line still on its way.
    QTRY_COMPARE_WITH_TIMEOUT(host_->menu_bytes(), QByteArray("\r\n"), simtest::TIMEOUT_MS);
    // Had it answered, the answer would be here long before this.
    QVERIFY(!menu.waitForReadyRead(300));
    type(QStringLiteral("modulesilent off"));
    menu.write("\r\n");
    menu.flush();
    QVERIFY(simtest::read_until(menu, "Your choice ?").contains("Change Setup"));
}

void TestSimControl::save_writes_the_memory_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("cells.txt"));
    QVERIFY(open(file));
    type(QStringLiteral("cell 22 SN 4711"));
    // Removes what the cell command may have written already, so that the file read below can only
    // come from save.
    QFile::remove(file);
    QCOMPARE(type(QStringLiteral("save")), QStringLiteral("saved to %1").arg(file));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("SN 4711"));
}

void TestSimControl::quit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("stops");
    QTest::newRow("quit") << "quit" << true;
    QTest::newRow("exit") << "exit" << true;
    QTest::newRow("in capitals") << "QUIT" << true;
    QTest::newRow("state") << "state" << false;
    // The word has to match as a whole: one that merely begins with quit does not stop the
    // simulator.
    QTest::newRow("a longer word") << "quitting" << false;
}

void TestSimControl::quit()
{
    QFETCH(QString, typed);
    QFETCH(bool, stops);
    QVERIFY(open());
    // Calls run_control directly because the flag is what is tested and type() would drop it. It
    // starts as false, so words that do not stop the simulator have to leave it alone.
    bool stop = false;
    const QString printed = sim::run_control(*host_, typed, &stop);
    QCOMPARE(stop, stops);
    if (stops)
        QCOMPARE(printed, QStringLiteral("stopping"));
}

QTEST_GUILESS_MAIN(TestSimControl)
#include "tst_sim_control.moc"
