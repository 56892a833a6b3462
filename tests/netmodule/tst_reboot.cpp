/*
 * Presses the reboot button of a Kestrane window connected to a simulated supply and checks what
 * follows: the messages the supply receives, the dialogs, the progress bar, the closed link and
 * the stopped poll timer. The DialogWatcher has to be in place before the click, because the click
 * returns only when the reboot has ended. One test lets the command port answer, with and without
 * a cancelled wait; the other has it refuse.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include "quiet_sim.h"
#include "sim_host.h"
#include "test_support.h"

namespace {
sim::Options supply_at(const QString &address, bool module)
{
    sim::Options o = kt::quiet_supply(address, module);
    o.reboot_ms = 600;
    return o;
}

QByteArray message(char code, char parameter)
{
    // Bytes not set below stay zero: message(0x19, 0x07) is 19 07 00 00 00 07 00 00 00.
    QByteArray m(9, '\0');
    m[0] = code;
    m[1] = 0x07;
    m[5] = parameter;
    return m;
}

// The three messages of one sequence on the module's command port.
QList<QByteArray> sequence(char code)
{
    return {message(0x19, 0x07), message(0x1A, 0x00), message(0x1B, code)};
}

// What a progress dialog showed, copied while it was open, so that the checks after the click need
// no live dialog. Each default differs from the value expected later, so a field left unset fails
// the test.
struct SeenProgress
{
    QString label;
    Qt::WindowModality modality = Qt::NonModal;
    bool parent_is_window = false;
    int maximum = -1;
};

// 101 steps of 180 ms.
constexpr qint64 FULL_WAIT_MS = qint64{101} * 180;
} // namespace

// The module reboot through its command port.
class TestReboot : public QObject
{
    Q_OBJECT

private slots:
    void reboot_data();
    void reboot();
    void refused_command_port_stops_after_the_warning();
};

void TestReboot::reboot_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("cancel_ms");
    QTest::newRow("cancelled") << "127.0.60.51" << 500;
    // A negative time stands for no cancelling, and the test then expects the full wait.
    QTest::newRow("full wait") << "127.0.60.52" << -1;
}

void TestReboot::reboot()
{
    QFETCH(QString, address);
    QFETCH(int, cancel_ms);
    sim::Host host(supply_at(address, true));
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    KestraneProbe probe(w);
    kt::connect_window(w, address, 10001);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    QVERIFY(probe.poll_timer()->isActive());
    host.clear_wire();

    kt::DialogWatcher watcher;
    watcher.cancel_progress_ms = cancel_ms;
    QList<SeenProgress> dialogs;
    watcher.on_dialog = [&](QDialog *dialog) {
        auto *progress = qobject_cast<QProgressDialog *>(dialog);
        if (progress)
            dialogs << SeenProgress{
                progress->labelText(), progress->windowModality(), progress->parentWidget() == &w, progress->maximum()};
    };
    auto *bar = kt::find<QProgressBar>(&w, "tcp_progressBar");
    // The spy starts after the connect, so values the bar took before that are not counted.
    QSignalSpy bar_values(bar, &QProgressBar::valueChanged);
    QElapsedTimer clock;
    clock.start();
    kt::find<QPushButton>(&w, "reboot_button")->click();
    // Read directly after click(), which blocks for the whole reboot, so this is the time the user
    // has to wait.
    const qint64 took = clock.elapsed();

    // Six messages in this order; the two sequences differ only in the parameter of their last
    // message, 0x03 and then 0x07.
    QList<QByteArray> expected = sequence(0x03);
    expected += sequence(0x07);
    QCOMPARE(host.command_messages(), expected);
    QCOMPARE(host.state().reboots, 1);
    QVERIFY(watcher.boxes().isEmpty());
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().label, QStringLiteral("Rebooting..."));
    QCOMPARE(dialogs.first().modality, Qt::WindowModal);
    QVERIFY(dialogs.first().parent_is_window);
    QCOMPARE(dialogs.first().maximum, 100);
    // Each sequence moves the bar on from where the one before left it; then back to 0.
    QList<int> values;
    for (const QList<QVariant> &args : bar_values)
        values << args.at(0).toInt();
    // The bar signals only a changed value, so the six messages show as four steps up and one
    // reset.
    QCOMPARE(values, (QList<int>{1, 2, 3, 4, 0}));
    QCOMPARE(bar->value(), 0);
    QVERIFY(probe.socket()->state() != QAbstractSocket::ConnectedState);
    QVERIFY(!probe.poll_timer()->isActive());
    QCOMPARE(probe.config_socket()->state(), QAbstractSocket::UnconnectedState);
    // The full wait is 101 * 180 = 18180 ms. A cancelled one has to end before 13180 ms, which
    // leaves room for a slow machine although the cancel is set for 500 ms.
    if (cancel_ms < 0)
        QVERIFY2(took >= FULL_WAIT_MS, qPrintable(QString::number(took)));
    else
        QVERIFY2(took < FULL_WAIT_MS - 5000, qPrintable(QString::number(took)));

    // The supply is back after its restart, and the link can be made again.
    QTRY_VERIFY_WITH_TIMEOUT(!host.state().rebooting, 10000);
    kt::connect_window(w, address, 10001, true);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
}

// Nothing listens on the command port: the reboot ends with its warning.
void TestReboot::refused_command_port_stops_after_the_warning()
{
    const QString address = QStringLiteral("127.0.60.53");
    sim::Host host(supply_at(address, false));
    QVERIFY(host.start());
    Kestrane w;
    w.show();
    KestraneProbe probe(w);
    kt::connect_window(w, address, 10001);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::ConnectedState);
    auto *bar = kt::find<QProgressBar>(&w, "tcp_progressBar");
    // Starting from 5 tells a bar left alone from one that was stepped on or reset to 0.
    bar->setValue(5);

    kt::DialogWatcher watcher;
    int other_dialogs = 0;
    // The warning is counted in boxes(); a count of 0 here means that no progress dialog was
    // opened.
    watcher.on_dialog = [&](QDialog *) { ++other_dialogs; };
    kt::find<QPushButton>(&w, "reboot_button")->click();

    QCOMPARE(watcher.boxes().size(), 1);
    const kt::SeenBox box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.text, QStringLiteral("Connection to port 77f0h refused"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(other_dialogs, 0);
    QCOMPARE(bar->value(), 5);
    // The link is dropped and polling stops even though the reboot could not be ordered.
    QVERIFY(probe.socket()->state() != QAbstractSocket::ConnectedState);
    QVERIFY(!probe.poll_timer()->isActive());
    QVERIFY(host.command_messages().isEmpty());
}

KESTRANE_TEST_MAIN(TestReboot)
#include "tst_reboot.moc"
