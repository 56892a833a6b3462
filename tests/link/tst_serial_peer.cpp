#include <QtTest>

#include <QLabel>
#include <QMap>
#include <QTimer>

#include "link/command_codes.h"
#include "window_bench.h"

// A supply behind a serial line and a network bridge: it takes one command
// at a time and its replies come a byte at a time, a few milliseconds apart.
// An acknowledgement is shown from the first byte that comes; its tail must
// not become the reply of the commands after it.
class TestSerialPeer : public QObject
{
    Q_OBJECT

private slots:
    void labels_show_their_own_quantity_data();
    void labels_show_their_own_quantity();
};

namespace {
constexpr int PATIENCE_MS = 30000;
// One poll cycle is nine ticks, one command each.
constexpr int CYCLE_LINES = 9;

// Every readback answered with a value of its own, so that a reply taken by
// the wrong command shows.
const QMap<QByteArray, QByteArray> READBACK_VALUES = {
    {"MRI", "#MRI:1.111"},
    {"MRV", "#MRV:2.345V"},
    {"MRP", "#MRP:33.3"},
    {"MRT", "#MRT:44.4"},
    {"MRTS", "#MRTS:55.5"},
    {"MST", "#MST:01"},
};
const QMap<QString, QString> LABEL_TEXTS = {
    {"current_display_label", "1.111"},
    {"voltage_display_label", "2.345"},
    {"dc_link_label", "33.3"},
    {"temp_label_M", "44.4"},
    {"temp_label_S", "55.5"},
    {"on_off_label", "ON"},
};
} // namespace

void TestSerialPeer::labels_show_their_own_quantity_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("line_end");
    QTest::addColumn<QString>("button");

    // 2000 baud: a byte every 5 ms; 5000 baud: every 2 ms.
    QTest::newRow("5 ms a byte, ON") << "127.0.151.1" << 2000 << QByteArray("\r\n") << "on_button";
    QTest::newRow("2 ms a byte, OFF") << "127.0.151.2" << 5000 << QByteArray("\r\n") << "off_button";
    QTest::newRow("5 ms a byte, CR only, RESET") << "127.0.151.3" << 2000 << QByteArray("\r") << "reset_button";
    QTest::newRow("2 ms a byte, CR only, set current")
        << "127.0.151.4" << 5000 << QByteArray("\r") << "setcurrent_button";
}

void TestSerialPeer::labels_show_their_own_quantity()
{
    QFETCH(QString, address);
    QFETCH(int, baud);
    QFETCH(QByteArray, line_end);
    QFETCH(QString, button);

    sim::Options options = kt::WindowBench::options_at(address);
    options.baud = baud;
    options.cr_only = line_end == "\r";
    kt::WindowBench b(options);
    for (auto it = READBACK_VALUES.cbegin(); it != READBACK_VALUES.cend(); ++it)
        b.host.set_reply(it.key(), it.value() + line_end);
    QVERIFY(b.connect(false));

    // The read run that the connect starts is over.
    QTRY_VERIFY_WITH_TIMEOUT(!b.lines_with("MRG:30").isEmpty(), PATIENCE_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!b.probe.queue().contains(CMD_READ_MEM), PATIENCE_MS);

    // A control command's acknowledgement comes a byte at a time.
    b.host.clear_wire();
    b.button(button.toLatin1().constData())->click();
    // The line of the control command among the readbacks.
    auto acknowledged_at = [&b] {
        const QList<QByteArray> lines = b.host.lines();
        for (int i = 0; i < lines.size(); ++i)
            if (!READBACK_VALUES.contains(lines.at(i)))
                return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged_at() >= 0, PATIENCE_MS);
    const int control = acknowledged_at();

    // After one poll cycle, every label shows the value of its own command,
    // each time the window can be looked at, for four cycles more.
    QTRY_VERIFY_WITH_TIMEOUT(b.host.lines().size() > control + CYCLE_LINES, PATIENCE_MS);
    QMap<QString, QSet<QString>> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        for (auto it = LABEL_TEXTS.cbegin(); it != LABEL_TEXTS.cend(); ++it)
            seen[it.key()].insert(kt::find<QLabel>(&b.window, it.key().toLatin1().constData())->text());
    });
    sampler.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(b.host.lines().size() > control + 5 * CYCLE_LINES, PATIENCE_MS);
    sampler.stop();
    for (auto it = LABEL_TEXTS.cbegin(); it != LABEL_TEXTS.cend(); ++it) {
        const QSet<QString> texts = seen.value(it.key());
        QStringList shown(texts.cbegin(), texts.cend());
        shown.sort();
        QVERIFY2(texts == QSet<QString>{it.value()},
            qPrintable(it.key() + QStringLiteral(" showed: ") + shown.join(QStringLiteral(" | "))));
    }
}

KESTRANE_TEST_MAIN(TestSerialPeer)
#include "tst_serial_peer.moc"
