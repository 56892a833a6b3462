#include <QtTest>

#include <QProgressBar>

#include "fault_bench.h"

namespace {
using fault::Bench;

const QColor YELLOW(250, 250, 60);
} // namespace

class TestFaultModule : public QObject
{
    Q_OBJECT

private slots:
    void module_ports_refused_data();
    void module_ports_refused();
};

void TestFaultModule::module_ports_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("warning");
    // How long the procedure may wait for its connection; a refused port
    // must not cost that.
    QTest::addColumn<int>("connect_wait_ms");

    QTest::newRow("protocol change") << "127.0.70.30"
                                     << "apply_tcp_udp_button"
                                     << "tcp_progressBar"
                                     << "Connection to port 9999 refused" << 6000;
    QTest::newRow("IP change") << "127.0.70.31"
                               << "apply_new_ip_button"
                               << "new_ip_progressBar"
                               << "Connection to port 9999 refused" << 11000;
    QTest::newRow("reboot") << "127.0.70.32"
                            << "reboot_button"
                            << "tcp_progressBar"
                            << "Connection to port 77f0h refused" << 15000;
}

void TestFaultModule::module_ports_refused()
{
    QFETCH(QString, address);
    QFETCH(QString, button);
    QFETCH(QString, bar);
    QFETCH(QString, warning);
    QFETCH(int, connect_wait_ms);

    // A supply without its network module: nothing listens on the menu port
    // or the command port of this address.
    Bench b(address);
    kt::DialogWatcher watcher;
    watcher.cancel_progress_ms = 300;
    QVERIFY(b.connect(false));
    QVERIFY(b.probe.poll_timer()->isActive());
    QCOMPARE(kt::find<QLineEdit>(&b.window, "old_ip_lineEdit")->text(), address);

    b.host.clear_wire();
    QElapsedTimer clock;
    clock.start();
    b.button(qPrintable(button))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes().isEmpty(), 3 * fault::PATIENCE_MS);
    QTRY_VERIFY_WITH_TIMEOUT(b.probe.tcp_udp_step() == 0 && b.probe.new_ip_step() == 0
            && !b.probe.tcp_udp_timer()->isActive() && !b.probe.new_ip_timer()->isActive() && !watcher.box_open(),
        fault::PATIENCE_MS);
    const qint64 took_ms = clock.elapsed();
    QVERIFY2(took_ms < connect_wait_ms, qPrintable(QStringLiteral("the procedure took %1 ms").arg(took_ms)));

    // One warning per failed connection, and nothing else; the ticks that
    // come while a box is open do not open another.
    for (const kt::SeenBox &box : watcher.boxes()) {
        QCOMPARE(box.title, QStringLiteral("Kestrane"));
        QCOMPARE(box.text, warning);
        QCOMPARE(box.icon, QMessageBox::Warning);
    }
    if (button != QLatin1String("reboot_button"))
        QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(kt::find<QProgressBar>(&b.window, qPrintable(bar))->value(), 0);

    // The procedure closed the supply link first and sent nothing on it.
    QCOMPARE(b.probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(kt::background(b.probe.ip_status_label()), YELLOW);
    QVERIFY(!b.probe.poll_timer()->isActive());
    QVERIFY(b.host.lines().isEmpty());

    // The operator connects again as before.
    watcher.clear();
    QVERIFY(b.connect());
    QCOMPARE(watcher.boxes().size(), 0);
    QVERIFY2(b.longest_connect_ms <= fault::connect_bound_ms(),
        qPrintable(QStringLiteral("a connect took %1 ms").arg(b.longest_connect_ms)));
}

KESTRANE_TEST_MAIN(TestFaultModule)
#include "tst_fault_module.moc"
