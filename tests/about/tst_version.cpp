/*
 * Checks that read_version_string() joins the first lines of two files with a dot, or gives
 * "Unknown" when either part is blank or its file is missing. Each data row describes the two
 * files by content; path_for() turns that into paths, which version_string() hands to the reader.
 * A last test compares program_version() with the version macro of the build.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "app/program_version.h"
#include "app/version.h"
#include "kestrane_version.h"

namespace {
// Marker contents that path_for() compares by value, so no row can test a file that really holds
// one of these words.
const char *const SHIPPED = "shipped";
const char *const MISSING = "missing";
} // namespace

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void version_string_data();
    void version_string();
    void resources_hold_the_project_version();

private:
    QString path_for(const QByteArray &content, const QString &shipped_path, const char *name);
    QTemporaryDir dir_;
};

void TestVersion::initTestCase()
{
    // Registers the compiled-in resources before a row opens a ":/" path; Qt needs this call when
    // they are linked in from a static library.
    Q_INIT_RESOURCE(resources);
    QVERIFY(dir_.isValid());
}

// The shipped resource, a path where nothing is, or a temporary file holding the content.
QString TestVersion::path_for(const QByteArray &content, const QString &shipped_path, const char *name)
{
    if (content == SHIPPED)
        return shipped_path;
    // The directory is shared by all rows, so the row's tag goes into the file name: a "missing"
    // path cannot hit a file written by an earlier row. The prefix keeps the two files of one row
    // apart.
    QString path = dir_.filePath(QString::fromLatin1(name) + QString::fromLatin1(QTest::currentDataTag()));
    if (content == MISSING)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The file is flushed and closed when it goes out of scope at the return, before the reader
    // opens the path.
    file.write(content);
    return path;
}

void TestVersion::version_string_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("version");
    QTest::newRow("shipped") << QByteArray(SHIPPED) << QByteArray(SHIPPED) << "1.5.0";
    QTest::newRow("first line only, trimmed") << QByteArray("2\n") << QByteArray("  7.1  ") << "2.7.1";
    QTest::newRow("second line ignored") << QByteArray("3\r\n4\n") << QByteArray("0.9\nbeta\n") << "3.0.9";
    QTest::newRow("tabs around") << QByteArray("\t1\t") << QByteArray(SHIPPED) << "1.5.0";
    QTest::newRow("empty build part") << QByteArray(SHIPPED) << QByteArray("") << "Unknown";
    // A blank first line counts as empty: the reader must not go on to the "5.0" below it.
    QTest::newRow("blank build part") << QByteArray(SHIPPED) << QByteArray("   \n5.0") << "Unknown";
    QTest::newRow("empty version part") << QByteArray("") << QByteArray(SHIPPED) << "Unknown";
    QTest::newRow("missing build file") << QByteArray(SHIPPED) << QByteArray(MISSING) << "Unknown";
    QTest::newRow("missing version file") << QByteArray(MISSING) << QByteArray("5.0") << "Unknown";
    // The whole line must come back, however long: 5000 digits, the dot and the "1" make 5002
    // characters.
    QTest::newRow("long first line") << QByteArray(5000, '9') << QByteArray("1") << QString(5000, '9') + ".1";
}

void TestVersion::version_string()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, version);
    const QString first_path = path_for(first, QStringLiteral(":/files/version"), "version-");
    const QString second_path = path_for(second, QStringLiteral(":/files/buildnumber"), "build-");
    // An empty path means the temporary file could not be created, which would otherwise pass for
    // a missing file.
    QVERIFY(!first_path.isEmpty() && !second_path.isEmpty());
    QCOMPARE(read_version_string(first_path, second_path), version);
}

// The two resources are made from the project's version when the build is
// configured, so that every program shows the same one.
void TestVersion::resources_hold_the_project_version()
{
    QCOMPARE(program_version(), QStringLiteral(KESTRANE_VERSION));
}

QTEST_APPLESS_MAIN(TestVersion)
#include "tst_version.moc"
