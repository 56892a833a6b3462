#include <QtTest>

#include <QDir>
#include <QIcon>
#include <QTemporaryDir>

#include "test_support.h"

// Where the window takes its icon from: Logo_Icon.png in the working folder
// first, else the icon the package installs into the icon theme, else the one
// built into the program, so that a start from the desktop menu has one too.
class TestWindowIcon : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void icon_source_data();
    void icon_source();

private:
    QStringList theme_paths_;
    QString theme_name_;
    QString working_folder_;
};

namespace {

bool write_square(const QString &path, int size, const QColor &color)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    return image.save(path);
}

// A hicolor theme that holds a 48-pixel "kestrane" icon in this colour.
bool write_theme(const QString &root, const QColor &color)
{
    QFile index(root + QStringLiteral("/hicolor/index.theme"));
    if (!QDir().mkpath(root + QStringLiteral("/hicolor")) || !index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    return write_square(root + QStringLiteral("/hicolor/48x48/apps/kestrane.png"), 48, color);
}

} // namespace

void TestWindowIcon::init()
{
    theme_paths_ = QIcon::themeSearchPaths();
    theme_name_ = QIcon::themeName();
    working_folder_ = QDir::currentPath();
}

void TestWindowIcon::cleanup()
{
    QDir::setCurrent(working_folder_);
    QIcon::setThemeSearchPaths(theme_paths_);
    QIcon::setThemeName(theme_name_);
}

void TestWindowIcon::icon_source_data()
{
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("theme");
    QTest::addColumn<QString>("shown");
    QTest::newRow("file and theme icon: the file") << true << true << "file";
    QTest::newRow("file only") << true << false << "file";
    QTest::newRow("no file: the theme's icon") << false << true << "theme";
    QTest::newRow("neither: the built-in icon") << false << false << "built-in";
}

void TestWindowIcon::icon_source()
{
    QFETCH(bool, file);
    QFETCH(bool, theme);
    QFETCH(QString, shown);
    const QColor file_color(30, 250, 30);
    const QColor theme_color(40, 60, 230);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString work = folder.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    if (file)
        QVERIFY(write_square(work + QStringLiteral("/Logo_Icon.png"), 24, file_color));
    const QString icons = folder.filePath(QStringLiteral("icons"));
    QVERIFY(QDir().mkpath(icons));
    if (theme)
        QVERIFY(write_theme(icons, theme_color));
    QIcon::setThemeSearchPaths({icons});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    QVERIFY(QDir::setCurrent(work));
    QIcon icon;
    {
        Kestrane w;
        icon = w.windowIcon();
    }
    QVERIFY(QDir::setCurrent(working_folder_));

    QVERIFY(!icon.isNull());
    if (shown == QLatin1String("file")) {
        QCOMPARE(icon.pixmap(QSize(24, 24)).toImage().pixelColor(12, 12), file_color);
    } else if (shown == QLatin1String("theme")) {
        QCOMPARE(icon.pixmap(QSize(48, 48)).toImage().pixelColor(24, 24), theme_color);
    } else {
        // The built-in icon is the window icon of the source tree.
        const QImage logo(QFINDTESTDATA("../../resources/Logo_Icon.png"));
        QVERIFY(!logo.isNull());
        // (Compared as the pixmap holds them, with premultiplied alpha.)
        QCOMPARE(icon.pixmap(logo.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            logo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

KESTRANE_TEST_MAIN(TestWindowIcon)
#include "tst_window_icon.moc"
