/*
 * Runs the password exchange between the window and a simulated device, and checks it from both
 * ends: the bytes the host received and the state the window shows afterwards. Each test builds a
 * MemBench on its own loopback address and connects; a click on the password button then only
 * queues the command, and the next tick sends it and takes in the reply. The accepted state is
 * checked through the button text, the probe and the table's delegate, which must agree. The same
 * button unlocks with the typed text and, once unlocked, locks again by sending a relock word that
 * the device is expected to refuse.
 */
#include <QtTest>

#include <QAction>
#include <QSignalSpy>

#include "mem_bench.h"
#include "memory/mem_table_delegate.h"

namespace {
// An upper limit rather than a delay: the polling macro goes on as soon as its condition holds.
constexpr int PATIENCE_MS = 10000;

// Asks the delegate directly for an editor in column 1, so no mouse click or event loop is
// involved. A null result means that the delegate refuses the row.
bool opens_editor(MemBench &bench, int row)
{
    QTableWidget *table = bench.table();
    QWidget *editor
        = table->itemDelegate()->createEditor(table->viewport(), QStyleOptionViewItem(), table->model()->index(row, 1));
    delete editor;
    return editor != nullptr;
}

QLineEdit *password_field(MemBench &bench)
{
    return kt::find<QLineEdit>(&bench.window, "password_lineEdit");
}
} // namespace

class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exchange_data();
    void exchange();
    void field_read_when_the_exchange_runs();
    void relock_word_is_a_setting();
    void password_is_never_stored_or_shown();
    void link_drop_while_unlocked();
};

// Qt Test calls this before each test function and each data row, so the address is seeded anew
// every time.
void TestPassword::init()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}});
}

// The column "unlocked" is the state expected after the exchange, while "start_unlocked" is the
// one before it. "line" holds the exact bytes the host must receive.
void TestPassword::exchange_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("start_unlocked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QString>("message");

    const QString none;
    const QString no_reply = QStringLiteral("Password: no reply from device");
    QTest::newRow("accepted") << "127.0.40.60" << false << "orvex" << none << QByteArray("PASSWORD:orvex") << true
                              << "#PASSWORD:ACK";
    QTest::newRow("refused") << "127.0.40.61" << false << "wrong" << none << QByteArray("PASSWORD:wrong") << false
                             << "#PASSWORD:NAK";
    QTest::newRow("empty field") << "127.0.40.62" << false << "" << none << QByteArray("PASSWORD:") << false
                                 << "#PASSWORD:NAK";
    // The ä must leave as the two bytes c3 a4; Latin-1 would send the single byte e4.
    QTest::newRow("sent as UTF-8") << "127.0.40.63" << false << QStringLiteral("p\u00e4ss") << none
                                   << QByteArray("PASSWORD:p\xc3\xa4ss") << false << "#PASSWORD:NAK";
    QTest::newRow("silent") << "127.0.40.64" << false << "orvex"
                            << "silent" << QByteArray("PASSWORD:orvex") << false << no_reply;
    QTest::newRow("CR after the second wait") << "127.0.40.65" << false << "orvex"
                                              << "late cr" << QByteArray("PASSWORD:orvex") << false << no_reply;
    // For a relock the NAK is the expected outcome: the device refuses the word Tavol, and the
    // window is locked.
    QTest::newRow("relock refused") << "127.0.40.66" << true << "orvex" << none << QByteArray("PASSWORD:Tavol") << false
                                    << "#PASSWORD:NAK";
    // Silence locks as well, so a device that has gone away cannot keep the rows open.
    QTest::newRow("relock silent") << "127.0.40.67" << true << "orvex"
                                   << "silent" << QByteArray("PASSWORD:Tavol") << false << no_reply;
    // Only an ACK to the relock word leaves the window unlocked, since the device has then
    // accepted what was sent.
    QTest::newRow("relock answered without NAK") << "127.0.40.68" << true << "orvex"
                                                 << "ack" << QByteArray("PASSWORD:Tavol") << true << "#PASSWORD:ACK";
}

void TestPassword::exchange()
{
    QFETCH(QString, address);
    QFETCH(bool, start_unlocked);
    QFETCH(QString, typed);
    QFETCH(QString, fault);
    QFETCH(QByteArray, line);
    QFETCH(bool, unlocked);
    QFETCH(QString, message);

    sim::Options options = MemBench::options_at(address);
    options.cr_only = true;
    MemBench bench(options);
    QVERIFY(bench.connect());
    bench.settle();
    QCOMPARE(bench.button("set_pass_button")->text(), QStringLiteral("Set Password"));
    if (start_unlocked) {
        bench.unlock(typed);
        QCOMPARE(bench.button("set_pass_button")->text(), QStringLiteral("Reset Password"));
        // The host's log must be empty before the click, because the checks below expect exactly
        // one line, without the traffic of the unlock.
        bench.settle();
    } else {
        password_field(bench)->setText(typed);
    }
    // Shortened only now, so that connecting and unlocking still run with the normal wait, while
    // the rows without a reply end after about 100 ms.
    bench.probe.set_ans_wait_ms(50);
    if (fault == QLatin1String("silent"))
        bench.host.set_silent(true);
    else if (fault == QLatin1String("late cr"))
        bench.host.set_split(2, 2000); // the two waits of 50 ms are long over by then
    else if (fault == QLatin1String("ack"))
        bench.host.set_reply("PASSWORD", "#PASSWORD:ACK\r");

    // The click and the tick are kept apart so that the queue can be looked at between them.
    bench.button("set_pass_button")->click();
    QCOMPARE(bench.probe.queue(), QList<int>{CMD_PASSWORD});
    QVERIFY(bench.host.lines().isEmpty()); // nothing goes out before the tick
    bench.probe.tick();

    QCOMPARE(bench.host.lines(), QList<QByteArray>{line});
    QCOMPARE(bench.button("set_pass_button")->text(),
        unlocked ? QStringLiteral("Reset Password") : QStringLiteral("Set Password"));
    QCOMPARE(bench.probe.password_accepted(), unlocked);
    QCOMPARE(bench.probe.delegate_full_access(), unlocked);
    QCOMPARE(opens_editor(bench, 0), unlocked);
    // Row 13 opens with or without the password while the link is up, which shows that a refusal
    // of row 0 comes from the password state and not from a table closed altogether.
    QVERIFY(opens_editor(bench, 13));
    QCOMPARE(bench.message(), message);
    // The field keeps its text: the typed password, or the relock word put in its place.
    QCOMPARE(password_field(bench)->text(), start_unlocked ? QStringLiteral("Tavol") : typed);
    QCOMPARE(password_field(bench)->echoMode(), QLineEdit::Password);
}

// The text is changed between click and tick. Sending "orvex" proves that the field is read when
// the command runs, not when it is queued.
void TestPassword::field_read_when_the_exchange_runs()
{
    MemBench bench(QStringLiteral("127.0.40.69"));
    QVERIFY(bench.connect());
    bench.settle();
    password_field(bench)->setText(QStringLiteral("first"));
    bench.button("set_pass_button")->click();
    password_field(bench)->setText(QStringLiteral("orvex"));
    bench.probe.tick();
    QCOMPARE(bench.host.lines(), QList<QByteArray>{"PASSWORD:orvex"});
    QVERIFY(bench.probe.password_accepted());
}

void TestPassword::relock_word_is_a_setting()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("relock_word"), QStringLiteral("Schluss")}});
    MemBench bench(QStringLiteral("127.0.40.70"));
    QVERIFY(bench.connect());
    bench.unlock();
    QVERIFY(bench.probe.password_accepted());
    bench.settle();
    bench.button("set_pass_button")->click();
    // The word is in the field right after the click, before the queue has run.
    QCOMPARE(password_field(bench)->text(), QStringLiteral("Schluss"));
    bench.run_queue();
    QCOMPARE(bench.host.lines(), QList<QByteArray>{"PASSWORD:Schluss"});
    QVERIFY(!bench.probe.password_accepted());
}

void TestPassword::password_is_never_stored_or_shown()
{
    // An unusual text, so that a search for it cannot hit other content by chance.
    const QString secret = QStringLiteral("Kw7-secret");
    sim::Options options = MemBench::options_at(QStringLiteral("127.0.40.71"));
    options.password = secret;
    MemBench bench(options);
    QVERIFY(bench.connect());
    // Set up before the unlock, so that the messages of the exchange itself are caught too.
    QSignalSpy messages(bench.window.statusBar(), &QStatusBar::messageChanged);
    bench.unlock(secret);
    QVERIFY(bench.probe.password_accepted());
    kt::find<QAction>(&bench.window, "actionSave")->trigger();

    const QVariantMap stored = kt::stored_settings();
    // Without this check an empty store would pass the loop below without testing anything; the
    // check on the messages further down serves the same end.
    QVERIFY(!stored.isEmpty());
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        QVERIFY2(!it.value().toString().contains(secret), qPrintable(it.key()));
    // The loop looks at values only; the raw bytes also cover the keys and anything else in the
    // file.
    QFile store(kt::settings_file());
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(!store.readAll().contains(secret.toUtf8()));
    QVERIFY(!messages.isEmpty());
    for (const QList<QVariant> &signal : qAsConst(messages))
        QVERIFY(!signal.at(0).toString().contains(secret));
}

void TestPassword::link_drop_while_unlocked()
{
    MemBench bench(QStringLiteral("127.0.40.72"));
    QVERIFY(bench.connect());
    bench.unlock();
    QVERIFY(bench.probe.password_accepted());
    QVERIFY(opens_editor(bench, 0));

    bench.host.drop_client();
    // The drop is noticed through the event loop, so the test has to poll for it.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.connected(), PATIENCE_MS);
    QCOMPARE(bench.button("set_pass_button")->text(), QStringLiteral("Set Password"));
    QVERIFY(!bench.probe.password_accepted());
    QVERIFY(!bench.probe.delegate_full_access());
    QVERIFY(!opens_editor(bench, 0));
    // Without a link even row 13, which needs no password, is closed.
    QVERIFY(!opens_editor(bench, 13));

    // A new connection starts locked, although the accepted password is still in the field.
    QVERIFY(bench.connect());
    QCOMPARE(bench.button("set_pass_button")->text(), QStringLiteral("Set Password"));
    QVERIFY(!bench.probe.password_accepted());
    QVERIFY(!opens_editor(bench, 0));
    QVERIFY(opens_editor(bench, 13));
    QCOMPARE(password_field(bench)->text(), QStringLiteral("orvex"));
}

KESTRANE_TEST_MAIN(TestPassword)
#include "tst_password.moc"
