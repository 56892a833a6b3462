// The exports of the Trend and Events pages onto a file system that takes
// only part of the file: the old file stays as it was, no partial file is
// left beside it, and a box gives the system's reason. A file size limit on
// this process (with SIGXFSZ ignored) makes the writes stop short as a full
// disk does: first a short count without an error, then the error.
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "scratch_file.h"
#include "trend/event_page.h"
#include "window_bench.h"

namespace {
constexpr int TICKS = 150;
const QByteArray OLD_CONTENTS = "the export of an earlier day, left as it was\n";

// The boxes other than the file dialog's question before it replaces the old file.
QList<kt::SeenBox> export_boxes(const kt::DialogWatcher &watcher)
{
    QList<kt::SeenBox> boxes;
    for (const kt::SeenBox &box : watcher.boxes())
        if (!box.text.contains(QLatin1String("already exists")))
            boxes << box;
    return boxes;
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Lowers the file size limit of this process while it lives.
class SizeLimit
{
public:
    explicit SizeLimit(rlim_t bytes)
    {
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~SizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    SizeLimit(const SizeLimit &) = delete;
    SizeLimit &operator=(const SizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};
} // namespace

class TestExportFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cut_short_data();
    void cut_short();
    void whole_file_when_there_is_room_data();
    void whole_file_when_there_is_room();

private:
    std::unique_ptr<kt::WindowBench> bench;
};

void TestExportFailure::initTestCase()
{
    bench = std::make_unique<kt::WindowBench>(QStringLiteral("127.26.2.40"));
    QVERIFY(bench->connect());
    bench->settle();
    bench->host.set_reply("MRI", "MRI:2.5\r\n");
    // Readings and events enough for each export to be several kilobytes.
    for (int i = 0; i < TICKS; ++i) {
        bench->probe.tick();
        bench->probe.event_page()->add_event({QDateTime::currentMSecsSinceEpoch(), EventKind::Operator,
            QStringLiteral("marker %1 ").arg(i).repeated(8)});
    }
    bench->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench->window));
}

void TestExportFailure::cut_short_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("room");

    for (const int room : {0, 100, 1000}) {
        QTest::addRow("events csv, %d bytes", room) << "events_export_csv_button"
                                                    << "events.csv" << room;
        QTest::addRow("trend csv, %d bytes", room) << "trend_export_csv_button"
                                                   << "trend.csv" << room;
        QTest::addRow("trend png, %d bytes", room) << "trend_export_png_button"
                                                   << "trend.png" << room;
    }
}

void TestExportFailure::cut_short()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(int, room);

    QTemporaryDir dir;
    const QString path = kt::write_file(dir.path(), file, OLD_CONTENTS);
    QVERIFY(!path.isEmpty());
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    {
        const SizeLimit limit{rlim_t(room)};
        QVERIFY(limit.ok());
        kt::find<QPushButton>(&bench->window, button.toLatin1().constData())->click();
    }

    QCOMPARE(read_all(path), OLD_CONTENTS);
    // Nothing half-written beside it either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
    QCOMPARE(export_boxes(watcher).size(), 1);
    const kt::SeenBox box = export_boxes(watcher).first();
    QCOMPARE(box.title, QStringLiteral("Kestrane"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not write the file %1:\n").arg(path)), qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(box.text));
}

void TestExportFailure::whole_file_when_there_is_room_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");

    QTest::newRow("events csv") << "events_export_csv_button"
                                << "events.csv";
    QTest::newRow("trend csv") << "trend_export_csv_button"
                               << "trend.csv";
    QTest::newRow("trend png") << "trend_export_png_button"
                               << "trend.png";
}

// The same exports with room to spare replace the old file with a whole one.
void TestExportFailure::whole_file_when_there_is_room()
{
    QFETCH(QString, button);
    QFETCH(QString, file);

    QTemporaryDir dir;
    const QString path = kt::write_file(dir.path(), file, OLD_CONTENTS);
    QVERIFY(!path.isEmpty());
    kt::DialogWatcher watcher;
    watcher.answer_file_dialog(path);
    {
        const SizeLimit limit{rlim_t(1) << 24};
        QVERIFY(limit.ok());
        kt::find<QPushButton>(&bench->window, button.toLatin1().constData())->click();
    }
    QVERIFY(export_boxes(watcher).isEmpty());
    const QByteArray written = read_all(path);
    if (file.endsWith(QLatin1String(".png"))) {
        QVERIFY(!QImage::fromData(written, "PNG").isNull());
    } else {
        QVERIFY(written.endsWith('\n'));
        const QList<QByteArray> lines = written.split('\n');
        QVERIFY2(lines.size() > TICKS / 2, written.left(200).constData());
    }
    QVERIFY(written.size() > 2000);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
}

KESTRANE_TEST_MAIN(TestExportFailure)
#include "tst_export_failure.moc"
