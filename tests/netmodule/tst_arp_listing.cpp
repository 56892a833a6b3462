/*
 * Checks the parsing of ping output and neighbour listings, and the command lines that produce
 * them, without starting a process. The parsers get fixed byte strings in the formats of Windows,
 * arp and ip neigh, and the rows pin down which line is chosen and what is returned. A line counts
 * when it contains the address text and has a MAC of six groups behind it; the first such line
 * wins. The command tests compare program and arguments with what the current platform needs.
 */
#include <QtTest>

#include "netmodule/arp_listing.h"
#include "netmodule/platform_commands.h"

class TestArpListing : public QObject
{
    Q_OBJECT

private slots:
    void mac_from_listing_data();
    void mac_from_listing();
    void ping_answered_data();
    void ping_answered();
    void commands_data();
    void commands();
};

// An empty "mac" column means that nothing is found. Otherwise the letters come back in upper case
// and the separators as they stood in the listing.
void TestArpListing::mac_from_listing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mac");
    // Built from a count and a character, because a zero byte inside a plain literal would end the
    // text when it is converted to a QByteArray.
    const QByteArray NUL(1, '\0');

    const QByteArray windows = "\r\nInterface: 192.168.0.2 --- 0x4\r\n"
                               "  Internet Address      Physical Address      Type\r\n"
                               "  192.168.0.1           00-aa-bb-cc-dd-ee     dynamic\r\n"
                               "  192.168.0.10          00-1a-2b-3c-4d-5e     dynamic\r\n"
                               "  192.168.0.255         ff-ff-ff-ff-ff-ff     static\r\n";
    QTest::newRow("windows listing, dashes raised") << windows << "192.168.0.10"
                                                    << "00-1A-2B-3C-4D-5E";
    // The interface line holds the address but no MAC; .255 holds it too.
    QTest::newRow("interface line passed over, .255 taken") << windows << "192.168.0.2"
                                                            << "FF-FF-FF-FF-FF-FF";
    QTest::newRow("colons") << QByteArray("? (192.168.0.10) at 00:1a:2b:3c:4d:5e [ether] on eth0\n") << "192.168.0.10"
                            << "00:1A:2B:3C:4D:5E";
    // Each separator is taken over singly: 00-1a:2b comes back as 00-1A:2B, with no common style
    // forced on it.
    QTest::newRow("mixed separators") << QByteArray("192.168.0.10 00-1a:2b-3c:4d-5e\n") << "192.168.0.10"
                                      << "00-1A:2B-3C:4D-5E";
    QTest::newRow("substring: .1 takes the line of .10")
        << QByteArray("? (192.168.0.10) at 00:1a:2b:3c:4d:5e [ether] on eth0\n"
                      "? (192.168.0.1) at 00:aa:bb:cc:dd:ee [ether] on eth0\n")
        << "192.168.0.1"
        << "00:1A:2B:3C:4D:5E";
    // A line with the address but no MAC does not end the search; the entry on eth1 still gets its
    // turn.
    QTest::newRow("first qualifying line without MAC is passed over") << QByteArray(
        "? (192.168.0.10) at <incomplete> on eth0\n"
        "? (192.168.0.10) at 02:00:00:00:00:07 [ether] on eth1\n") << "192.168.0.10"
                                                                      << "02:00:00:00:00:07";
    QTest::newRow("address missing") << QByteArray("? (10.1.1.1) at 00:1a:2b:3c:4d:5e [ether] on eth0\n")
                                     << "192.168.0.10"
                                     << "";
    // Address and MAC must share a line, or the MAC of a neighbouring entry could be reported for
    // this address.
    QTest::newRow("MAC on another line than the address")
        << QByteArray("192.168.0.10\n00:1a:2b:3c:4d:5e\n") << "192.168.0.10"
        << "";
    QTest::newRow("five groups only") << QByteArray("192.168.0.10 00:1a:2b:3c:4d\n") << "192.168.0.10"
                                      << "";
    QTest::newRow("empty listing") << QByteArray() << "192.168.0.10"
                                   << "";
    // A zero byte ends the readable part of its line, so the MAC behind it is not seen. In the
    // next row the MAC stands before the zero byte and is found.
    QTest::newRow("NUL before the MAC") << QByteArray(QByteArray("192.168.0.10 ") + NUL + " 00:1a:2b:3c:4d:5e\n")
                                        << "192.168.0.10"
                                        << "";
    QTest::newRow("NUL after the MAC") << QByteArray(QByteArray("192.168.0.10 00:1a:2b:3c:4d:5e") + NUL + "junk\n")
                                       << "192.168.0.10"
                                       << "00:1A:2B:3C:4D:5E";
    // The zero byte hides only the rest of its own line. 00:11:22:33:44:55 is lost, and the search
    // goes on to the second line and its aa-bb-cc-dd-ee-0f.
    QTest::newRow("NUL on an earlier line only")
        << QByteArray(QByteArray("192.168.0.10 ") + NUL + " 00:11:22:33:44:55\n192.168.0.10 aa-bb-cc-dd-ee-0f\n")
        << "192.168.0.10"
        << "AA-BB-CC-DD-EE-0F";
    // The bytes e9 and ff do not form valid UTF-8 here; they must not stop the search or shift the
    // match.
    QTest::newRow("latin-1 bytes around") << QByteArray("192.168.0.10 \xe9\xff 0a-0b-0c-0d-0e-0f\n") << "192.168.0.10"
                                          << "0A-0B-0C-0D-0E-0F";
    // Seven groups are not rejected: the first six are taken and :66 is left over.
    QTest::newRow("longer hex run: first six groups")
        << QByteArray("192.168.0.10 00:11:22:33:44:55:66\n") << "192.168.0.10"
        << "00:11:22:33:44:55";
    QTest::newRow("ip neigh line") << QByteArray("192.0.2.1 dev eth0 lladdr 02:fc:00:00:00:05 STALE\n"
                                                 "fd00::1 dev eth0 FAILED\n")
                                   << "192.0.2.1"
                                   << "02:FC:00:00:00:05";
    QTest::newRow("ip neigh failed entry") << QByteArray("192.0.2.9 dev eth0 FAILED\n") << "192.0.2.9"
                                           << "";
    // The address itself contains colons and hex digits, but fe80::1 has no six pairs in a row and
    // so cannot be mistaken for the MAC.
    QTest::newRow("ip neigh IPv6") << QByteArray("192.0.2.1 dev eth0 lladdr 02:fc:00:00:00:05 REACHABLE\n"
                                                 "fe80::1 dev eth0 lladdr 0a:bc:de:f0:12:34 router STALE\n")
                                   << "fe80::1"
                                   << "0A:BC:DE:F0:12:34";
    QTest::newRow("line ends with CR LF") << QByteArray("192.168.0.10 00-1a-2b-3c-4d-5e\r\n") << "192.168.0.10"
                                          << "00-1A-2B-3C-4D-5E";
}

void TestArpListing::mac_from_listing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, address);
    QFETCH(QString, mac);
    // The leading :: is needed, since the test method of the same name would otherwise hide the
    // function under test. The ping test below needs it for the same reason.
    QCOMPARE(::mac_from_listing(listing, address), mac);
}

// The sign of an answer is "ttl=" wholly in lower case or "TTL=" wholly in upper case. A summary
// or timeout line has neither, so it counts as no answer.
void TestArpListing::ping_answered_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("answered");
    QTest::newRow("iputils reply") << QByteArray("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms\n") << true;
    QTest::newRow("windows reply") << QByteArray("Reply from 192.168.0.10: bytes=32 time<1ms TTL=128\r\n") << true;
    QTest::newRow("iputils no reply") << QByteArray("1 packets transmitted, 0 received, 100% packet loss, time 0ms\n")
                                      << false;
    QTest::newRow("windows timed out") << QByteArray("Request timed out.\r\n") << false;
    QTest::newRow("mixed case is neither") << QByteArray("Ttl=64") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestArpListing::ping_answered()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, answered);
    QCOMPARE(::ping_answered(output), answered);
}

void TestArpListing::commands_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
#ifdef Q_OS_WIN
    // Here -n is the number of requests and -w the wait in milliseconds. In the other branch -n
    // suppresses name lookup, -c is the number and -W the wait in seconds, so the two lists cannot
    // be exchanged.
    QTest::newRow("ping") << "ping"
                          << "ping" << QStringList{"-n", "1", "-w", "1000", "127.0.60.9"};
#else
    QTest::newRow("ping") << "ping"
                          << "ping" << QStringList{"-n", "-c", "1", "-W", "1", "127.0.60.9"};
#endif
#ifdef Q_OS_WIN
    QTest::newRow("arp") << "arp"
                         << "arp" << QStringList{"-a"};
#else
    // With -n the listing shows numeric addresses, which the search by address relies on, and no
    // name lookup can slow it down.
    QTest::newRow("arp") << "arp"
                         << "arp" << QStringList{"-a", "-n"};
#endif
    // Outside the platform conditions, so the same arguments are expected everywhere.
    QTest::newRow("neighbour table") << "ip"
                                     << "ip" << QStringList{"neigh", "show"};
}

void TestArpListing::commands()
{
    QFETCH(QString, which);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    PlatformCommand command;
    // Any name other than "ping" and "arp" selects the ip neigh command; the rows use "ip" for it.
    if (which == QLatin1String("ping"))
        command = ping_command(QStringLiteral("127.0.60.9"));
    else
        command = arp_listing_command(which == QLatin1String("arp") ? ArpLister::Arp : ArpLister::IpNeigh);
    QCOMPARE(command.program, program);
    QCOMPARE(command.arguments, arguments);
}

// No application object is created, as the functions tested only turn values into values.
QTEST_APPLESS_MAIN(TestArpListing)
#include "tst_arp_listing.moc"
