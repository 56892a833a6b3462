#include <QtTest>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTabWidget>

#include "app/high_dpi.h"
#include "test_support.h"

// The fixed 640 x 480 window on high-DPI screens and with large fonts. Each
// setting needs a process of its own (Qt reads it when the application object
// is made): the test starts this program again with the setting in its
// environment and the --measure argument, and reads what the window shows.
class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void window_scales_as_a_whole_data();
    void window_scales_as_a_whole();
};

namespace {

const char *const MEASURE = "--measure";
const char *const MEASURE_UNSCALED = "--measure-unscaled"; // as the console was before it scaled

// A widget of the form (or of a page built in code) whose text would not fit:
// its geometry is smaller than its minimum size hint.
QString clipped_line(const QString &page, const QWidget *widget)
{
    return QStringLiteral("clipped %1 %2 (%3) %4x%5, needs %6x%7")
        .arg(page, widget->objectName(), QLatin1String(widget->metaObject()->className()))
        .arg(widget->width())
        .arg(widget->height())
        .arg(widget->minimumSizeHint().width())
        .arg(widget->minimumSizeHint().height());
}

// The child process: shows the window as the console does, visits every page
// and prints the window's scale, each page visited and each clipped widget.
int measure(int argc, char *argv[], bool scaled)
{
    kt::isolate_settings_store();
    if (scaled)
        enable_high_dpi_scaling();
    QApplication app(argc, argv);
    // The offscreen platform knows no desktop font and falls back to Qt's
    // 12 points; measure with the 9 points that Qt gives a desktop without a
    // font setting of its own, from which QT_FONT_DPI and the scale factors
    // then scale.
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);
    QTextStream out(stdout);

    Kestrane window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    out << "ratio " << window.devicePixelRatioF() << '\n';
    out << "window " << window.width() << 'x' << window.height() << '\n';

    auto *tabs = kt::find<QTabWidget>(&window, "tabWidget");
    for (int index = 0; index < tabs->count(); ++index) {
        tabs->setCurrentIndex(index);
        QWidget *page = tabs->widget(index);
        QCoreApplication::processEvents();
        out << "page " << page->objectName() << '\n';
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            const QString name = widget->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !widget->isVisible())
                continue;
            const QSize hint = widget->minimumSizeHint();
            if (hint.isValid() && (widget->width() < hint.width() || widget->height() < hint.height()))
                out << clipped_line(page->objectName(), widget) << '\n';
        }
    }
    out.flush();
    return 0;
}

} // namespace

void TestHighDpi::window_scales_as_a_whole_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("clips");
    // The offscreen screen reports 100 dpi; the rows give the font DPI that a desktop would.
    QTest::newRow("96 dpi") << QStringList{"QT_FONT_DPI=96"} << true << 1.0 << false;
    QTest::newRow("font dpi 144") << QStringList{"QT_FONT_DPI=144"} << true << 1.5 << false;
    QTest::newRow("scale factor 1.5") << QStringList{"QT_FONT_DPI=96", "QT_SCALE_FACTOR=1.5"} << true << 1.5 << false;
    QTest::newRow("scale factor 2") << QStringList{"QT_FONT_DPI=96", "QT_SCALE_FACTOR=2"} << true << 2.0 << false;
    // Without the scaling, fonts of 144 dpi do not fit the fixed window.
    QTest::newRow("font dpi 144, not scaled") << QStringList{"QT_FONT_DPI=144"} << false << 1.0 << true;
}

void TestHighDpi::window_scales_as_a_whole()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, scaled);
    QFETCH(double, ratio);
    QFETCH(bool, clips);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(scaled ? MEASURE : MEASURE_UNSCALED)});
    QVERIFY(child.waitForFinished(120000));
    const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        qPrintable(said + QString::fromLocal8Bit(child.readAllStandardError())));

    QStringList pages;
    QStringList clipped;
    double seen_ratio = 0;
    QString size;
    for (const QString &line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("ratio ")))
            seen_ratio = line.mid(6).toDouble();
        else if (line.startsWith(QLatin1String("window ")))
            size = line.mid(7);
        else if (line.startsWith(QLatin1String("page ")))
            pages << line.mid(5);
        else if (line.startsWith(QLatin1String("clipped ")))
            clipped << line;
    }

    // The whole window scales: its logical size stays, the factor is the
    // screen's without rounding (1.5 stays 1.5).
    QCOMPARE(seen_ratio, ratio);
    QCOMPARE(size, QStringLiteral("640x480"));
    // Every page was visited...
    Kestrane window;
    auto *tabs = kt::find<QTabWidget>(&window, "tabWidget");
    QStringList expected_pages;
    for (int index = 0; index < tabs->count(); ++index)
        expected_pages << tabs->widget(index)->objectName();
    QCOMPARE(pages, expected_pages);
    // ... and no text is cut off on any of them.
    if (clips)
        QVERIFY2(!clipped.isEmpty(), "nothing clipped where the fonts cannot fit");
    else
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
}

int main(int argc, char *argv[])
{
    if (argc > 1 && (qstrcmp(argv[1], MEASURE) == 0 || qstrcmp(argv[1], MEASURE_UNSCALED) == 0))
        return measure(argc, argv, qstrcmp(argv[1], MEASURE) == 0);
    kt::isolate_settings_store();
    QApplication app(argc, argv);
    TestHighDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_high_dpi.moc"
