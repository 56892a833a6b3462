/*
 * Runs the window's MAC lookup against shell scripts that take the place of ping, arp and ip, and
 * checks both the label and the commands that were run. For each test init makes an empty
 * directory and points PATH at it alone, stand_in puts scripts there, and log_of reads back the
 * arguments they were given. The lookup goes from ping to arp, and to ip only where arp cannot be
 * started; a failed step leaves "unknown" in the label. Further tests cover commands that hang and
 * the lookup that a connect sets off by itself.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "sim_host.h"
#include "test_support.h"

namespace {
// Stand-ins for the system's commands. Each writes its arguments to a log
// beside it, so that a test sees whether and how it ran.
const char *const PING_ANSWERS = "echo '64 bytes from 127.0.60.61: icmp_seq=1 ttl=64 time=0.04 ms'\n";
// Has no "ttl=" in it, so the lookup takes it as no answer although the command itself ends
// normally.
const char *const PING_SILENT = "echo '1 packets transmitted, 0 received, 100% packet loss, time 0ms'\n";
// Well past the lookup's 3000 ms.
const char *const HANGS = "exec /bin/sleep 8\n";
const char *const ARP_LISTS = "echo '? (127.0.60.6) at 00:aa:bb:cc:dd:ee [ether] on lo'\n"
                              "echo '? (127.0.60.61) at 00:1a:2b:3c:4d:5e [ether] on lo'\n";
const char *const ARP_NO_MAC = "echo '? (127.0.60.61) at <incomplete> on lo'\n";
// The MAC differs from those in ARP_LISTS, so the label tells which command it came from.
const char *const IP_NEIGH = "echo '127.0.60.61 dev lo lladdr 0a:0b:0c:0d:0e:0f REACHABLE'\n";
} // namespace

class TestMacLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lookup_data();
    void lookup();
    void hanging_command_gives_up_data();
    void hanging_command_gives_up();
    void connect_shows_the_mac();

private:
    void stand_in(const QString &name, const QByteArray &body);
    QString log_of(const QString &name) const;

    // Held by pointer so that each test gets a new directory, and with it no logs from the test
    // before.
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray saved_path_;
};

void TestMacLookup::initTestCase()
{
#ifdef Q_OS_WIN
    // Skipping here skips all the tests of the class, not just this step.
    QSKIP("the stand-in commands are shell scripts");
#endif
}

void TestMacLookup::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Has to be read before PATH is overwritten below, as cleanup restores this value.
    saved_path_ = qgetenv("PATH");
    // Only the stand-ins are found: a command without one cannot be started.
    qputenv("PATH", QFile::encodeName(dir_->path()));
}

void TestMacLookup::cleanup()
{
    // PATH is restored first, so that it does not name a directory that is already gone.
    qputenv("PATH", saved_path_);
    dir_.reset();
}

void TestMacLookup::stand_in(const QString &name, const QByteArray &body)
{
    const QString path = dir_->filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(path) + ".log'\n" + body);
    // Closed before it is run, as Linux refuses to execute a file that is still open for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The arguments of every run, one run a line; null when it never ran.
QString TestMacLookup::log_of(const QString &name) const
{
    QFile file(dir_->filePath(name) + QStringLiteral(".log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

// The three argument columns show how far the lookup got: a text for a command that ran, null for
// one that was not reached or could not be started.
void TestMacLookup::lookup_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("ping");
    QTest::addColumn<QByteArray>("arp"); // empty: no arp on the path
    QTest::addColumn<QByteArray>("ip"); // empty: no ip on the path
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("ping_args"); // null: never ran
    QTest::addColumn<QString>("arp_args");
    QTest::addColumn<QString>("ip_args");

    const QString ping_args = QStringLiteral("-n -c 1 -W 1 127.0.60.61\n");
    const QString arp_args = QStringLiteral("-a -n\n");
    const QString ip_args = QStringLiteral("neigh show\n");
    // Once arp has given a MAC, ip is not asked, although it is there and would give another one.
    QTest::newRow("answered, listed") << "127.0.60.61" << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS)
                                      << QByteArray(IP_NEIGH) << "00:1A:2B:3C:4D:5E" << ping_args << arp_args
                                      << QString();
    QTest::newRow("address trimmed") << "  127.0.60.61 " << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS)
                                     << QByteArray() << "00:1A:2B:3C:4D:5E" << ping_args << arp_args << QString();
    // Without an arp script the start fails, and the lookup turns to ip neigh show.
    QTest::newRow("no arp: neighbour table")
        << "127.0.60.61" << QByteArray(PING_ANSWERS) << QByteArray() << QByteArray(IP_NEIGH) << "0A:0B:0C:0D:0E:0F"
        << ping_args << QString() << ip_args;
    // Without an answer to the ping neither listing is read, even though arp would have had a
    // matching entry.
    QTest::newRow("ping without ttl") << "127.0.60.61" << QByteArray(PING_SILENT) << QByteArray(ARP_LISTS)
                                      << QByteArray(IP_NEIGH) << "unknown" << ping_args << QString() << QString();
    QTest::newRow("listed without MAC") << "127.0.60.61" << QByteArray(PING_ANSWERS) << QByteArray(ARP_NO_MAC)
                                        << QByteArray() << "unknown" << ping_args << arp_args << QString();
    QTest::newRow("not listed") << "127.0.60.62" << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS) << QByteArray()
                                << "unknown"
                                << "-n -c 1 -W 1 127.0.60.62\n"
                                << arp_args << QString();
    QTest::newRow("no ping command") << "127.0.60.61" << QByteArray() << QByteArray(ARP_LISTS) << QByteArray()
                                     << "unknown" << QString() << QString() << QString();
    QTest::newRow("no listing command") << "127.0.60.61" << QByteArray(PING_ANSWERS) << QByteArray() << QByteArray()
                                        << "unknown" << ping_args << QString() << QString();
    // Texts that are no IP address never reach a command line.
    QTest::newRow("an option") << "-f" << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS) << QByteArray() << "unknown"
                               << QString() << QString() << QString();
    // Only blanks at the ends are removed. The one in the middle stays, so the text as a whole is
    // no IP address.
    QTest::newRow("address and option") << "127.0.60.61 -f" << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS)
                                        << QByteArray() << "unknown" << QString() << QString() << QString();
    QTest::newRow("host name") << "localhost" << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS) << QByteArray()
                               << "unknown" << QString() << QString() << QString();
    QTest::newRow("empty") << "   " << QByteArray(PING_ANSWERS) << QByteArray(ARP_LISTS) << QByteArray() << "unknown"
                           << QString() << QString() << QString();
}

void TestMacLookup::lookup()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, ping);
    QFETCH(QByteArray, arp);
    QFETCH(QByteArray, ip);
    QFETCH(QString, label);
    QFETCH(QString, ping_args);
    QFETCH(QString, arp_args);
    QFETCH(QString, ip_args);
    // An empty body means that no script is written, which makes the command impossible to start.
    if (!ping.isEmpty())
        stand_in(QStringLiteral("ping"), ping);
    if (!arp.isEmpty())
        stand_in(QStringLiteral("arp"), arp);
    if (!ip.isEmpty())
        stand_in(QStringLiteral("ip"), ip);

    Kestrane w;
    kt::find<QLineEdit>(&w, "ip_lineEdit")->setText(address);
    auto *mac = kt::find<QLabel>(&w, "MACaddres_label");
    // A text the lookup does not produce, so that "unknown" afterwards proves that the label was
    // written.
    mac->setText(QStringLiteral("before"));
    KestraneProbe(w).get_mac_address();
    QCOMPARE(mac->text(), label);
    // QString treats null and empty as equal, but a run leaves at least a line break in the log,
    // so it cannot pass for a command that never ran.
    QCOMPARE(log_of(QStringLiteral("ping")), ping_args);
    QCOMPARE(log_of(QStringLiteral("arp")), arp_args);
    QCOMPARE(log_of(QStringLiteral("ip")), ip_args);
}

void TestMacLookup::hanging_command_gives_up_data()
{
    QTest::addColumn<QByteArray>("ping");
    QTest::addColumn<QByteArray>("arp");
    QTest::addColumn<bool>("arp_ran");
    // A ping that does not finish counts as unanswered, so arp must not be started after it.
    QTest::newRow("ping hangs") << QByteArray(HANGS) << QByteArray(ARP_LISTS) << false;
    QTest::newRow("arp hangs") << QByteArray(PING_ANSWERS) << QByteArray(HANGS) << true;
}

void TestMacLookup::hanging_command_gives_up()
{
    QFETCH(QByteArray, ping);
    QFETCH(QByteArray, arp);
    QFETCH(bool, arp_ran);
    stand_in(QStringLiteral("ping"), ping);
    stand_in(QStringLiteral("arp"), arp);
    Kestrane w;
    kt::find<QLineEdit>(&w, "ip_lineEdit")->setText(QStringLiteral("127.0.60.61"));
    // Started after the window is built, so that only the lookup itself is timed.
    QElapsedTimer clock;
    clock.start();
    KestraneProbe(w).get_mac_address();
    const qint64 took = clock.elapsed();
    QCOMPARE(kt::find<QLabel>(&w, "MACaddres_label")->text(), QStringLiteral("unknown"));
    QCOMPARE(log_of(QStringLiteral("arp")).isNull(), !arp_ran);
    // It waited for the hanging command, but not until that one ended.
    QVERIFY2(took >= 2900, qPrintable(QString::number(took)));
    // The script sleeps for 8 seconds, so staying under 7.5 shows that the lookup gave up by
    // itself. The lower limit of 2.9 leaves a little room for timer inaccuracy below the 3 second
    // wait.
    QVERIFY2(took < 7500, qPrintable(QString::number(took)));
}

// After a connect the Device Info page shows the MAC listed for the supply.
void TestMacLookup::connect_shows_the_mac()
{
    sim::Options o;
    o.address = QHostAddress(QStringLiteral("127.0.60.61"));
    o.module = false;
    o.noise = 0.0;
    sim::Host host(o);
    QVERIFY(host.start());
    // The scripts must be in place before the connect, because the lookup runs as part of it and
    // is not called here.
    stand_in(QStringLiteral("ping"), PING_ANSWERS);
    stand_in(QStringLiteral("arp"), ARP_LISTS);
    Kestrane w;
    w.show();
    kt::connect_window(w, QStringLiteral("127.0.60.61"), 10001, true);
    // Checked first, so that a failed connection is not mistaken for a fault in the lookup.
    QCOMPARE(KestraneProbe(w).socket()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(kt::find<QLabel>(&w, "MACaddres_label")->text(), QStringLiteral("00:1A:2B:3C:4D:5E"));
    // Exactly one line, so the connect has run ping once and with the address connected to.
    QCOMPARE(log_of(QStringLiteral("ping")), QStringLiteral("-n -c 1 -W 1 127.0.60.61\n"));
}

KESTRANE_TEST_MAIN(TestMacLookup)
#include "tst_mac_lookup.moc"
