// The window's continuous log is the window's own: it goes on whatever
// becomes of the Trend page that started it.
#include <QTemporaryDir>
#include <QtTest>

#include "trend/trend_tab.h"
#include "window_bench.h"

namespace {
constexpr int CYCLE = 9;

int rows_in(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    return int(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) - 1;
}
} // namespace

class TestWindowLog : public QObject
{
    Q_OBJECT

private slots:
    // No log file chosen, and a loopback address before anything connects.
    void init() { kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}}); }
    void log_outlives_the_trend_page();
};

void TestWindowLog::log_outlives_the_trend_page()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    kt::WindowBench bench(QStringLiteral("127.0.173.1"));
    kt::DialogWatcher watcher;
    QVERIFY(bench.connect());
    bench.settle();
    watcher.answer_file_dialog(path);
    bench.button("trend_log_button")->click();
    QVERIFY(bench.button("trend_log_button")->isChecked());
    for (int i = 0; i < 2 * CYCLE; ++i)
        bench.probe.tick();
    const int before = rows_in(path);
    QVERIFY2(before >= 1, qPrintable(QString::number(before)));

    delete bench.probe.trend_tab();
    for (int i = 0; i < 3 * CYCLE; ++i)
        bench.probe.tick();
    // A row for each current read, as while the page was there.
    QVERIFY2(rows_in(path) >= before + 2, qPrintable(QStringLiteral("%1 then %2").arg(before).arg(rows_in(path))));
    QVERIFY(watcher.boxes().isEmpty());
}

KESTRANE_TEST_MAIN(TestWindowLog)
#include "tst_window_log.moc"
