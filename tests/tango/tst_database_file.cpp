/*
 * Plants a database file and its side copies in a temporary folder, runs database_file over them
 * and compares what is then on disk. The recovery rows describe the folder as a stopped server may
 * leave it and as recover() must leave it. The other tests hold Access objects and look at the
 * copies during the access and after it, the last one from several threads. The path given to
 * set_path() outlives a single test, so it is cleared after each one, and each one starts in a new
 * folder.
 */
#include <QtTest>

#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "tango/database_file.h"

// The file database's lock and its copies: what a server that starts after a
// kill finds and puts back, and that writers under the lock never interleave.
class TestDatabaseFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recover_data();
    void recover();
    void a_write_keeps_the_file_as_it_was();
    void a_read_and_no_file_keep_nothing();
    void writers_take_turns();

private:
    // Valid once init() has made the folder; before that dir_ is null.
    QString path() const { return dir_->filePath(QStringLiteral("devices.db")); }
    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {
// Stands for a missing file, which the rows must tell apart from an empty one.
const char *const ABSENT = "<absent>";

// What the test's loader accepts: a file that says it is whole.
bool loads(const QString &path, QString *why)
{
    QFile f(path);
    // The last line has to be complete: "b\n" fails, and so does an empty or a missing file.
    if (f.open(QIODevice::ReadOnly) && f.readAll().endsWith("end\n"))
        return true;
    *why = QStringLiteral("cut short");
    // recover() quotes this reason in its message, so the rows look for it in brackets.
    return false;
}

void put(const QString &path, const char *content)
{
    if (qstrcmp(content, ABSENT) == 0) {
        QFile::remove(path);
        return;
    }
    QFile f(path);
    // On failure this leaves put() alone: the test is marked as failed, but its body runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Gives ABSENT for a file that cannot be opened, so that one comparison covers both presence and
// content.
QByteArray got(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ABSENT;
    return f.readAll();
}
} // namespace

void TestDatabaseFile::init()
{
    // Qt Test calls this before each data row too; replacing the old object removes its folder
    // with all the files in it.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestDatabaseFile::cleanup()
{
    // Runs after a failed test as well, so the next one does not inherit a path into a folder that
    // is gone.
    database_file::set_path(QString());
}

void TestDatabaseFile::recover_data()
{
    // The first three columns are planted on disk, the next two are what must be found there
    // afterwards.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("before_write");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("file_after");
    QTest::addColumn<QByteArray>("interrupted_after");
    QTest::addColumn<QString>("said"); // empty: nothing said

    QTest::newRow("whole, no copy") << QByteArray("a\nend\n") << QByteArray(ABSENT) << QByteArray(ABSENT)
                                    << QByteArray("a\nend\n") << QByteArray(ABSENT) << QString();
    QTest::newRow("whole, an older kept copy") << QByteArray("b\nend\n") << QByteArray(ABSENT) << QByteArray("a\nend\n")
                                               << QByteArray("b\nend\n") << QByteArray(ABSENT) << QString();
    // A kill during the write: even a file that loads may have lost its end.
    QTest::newRow("a write under way, the file cut")
        << QByteArray("b\n") << QByteArray("a\nend\n") << QByteArray(ABSENT) << QByteArray("a\nend\n")
        << QByteArray("b\n") << QStringLiteral("devices.db.before-write, was put back");
    // The copy made before the write wins over the kept one, so "a" comes back and not "0"; the
    // empty file is set aside too, not dropped.
    QTest::newRow("a write under way, the file empty")
        << QByteArray("") << QByteArray("a\nend\n") << QByteArray("0\nend\n") << QByteArray("a\nend\n")
        << QByteArray("") << QStringLiteral("was under way");
    // The file loads, yet the copy replaces it: a loadable before-write copy decides, whatever
    // state the file is in.
    QTest::newRow("a write under way, the file whole")
        << QByteArray("b\nend\n") << QByteArray("a\nend\n") << QByteArray(ABSENT) << QByteArray("a\nend\n")
        << QByteArray("b\nend\n") << QStringLiteral("was put back");
    // This copy fails the loader, so it cannot replace anything; the file stays and nothing is
    // reported.
    QTest::newRow("a copy that does not load is dropped")
        << QByteArray("b\nend\n") << QByteArray("a\n") << QByteArray(ABSENT) << QByteArray("b\nend\n")
        << QByteArray(ABSENT) << QString();
    // With no before-write copy the file itself is tried, and the kept copy is used because that
    // load fails.
    QTest::newRow("no load, the kept copy")
        << QByteArray("") << QByteArray(ABSENT) << QByteArray("a\nend\n") << QByteArray("a\nend\n") << QByteArray("")
        << QStringLiteral("did not load (cut short): the copy kept before its "
                          "last write");
    // With nothing to put back, the file stays in place and is not set aside; the message is the
    // sole result.
    QTest::newRow("no load, no copy") << QByteArray("b\n") << QByteArray(ABSENT) << QByteArray(ABSENT)
                                      << QByteArray("b\n") << QByteArray(ABSENT)
                                      << QStringLiteral("does not load (cut short), and there is no copy that does");
    QTest::newRow("no load, a kept copy that does not load either")
        << QByteArray("b\n") << QByteArray(ABSENT) << QByteArray("a\n") << QByteArray("b\n") << QByteArray(ABSENT)
        << QStringLiteral("there is no copy that does");
}

void TestDatabaseFile::recover()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, before_write);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, file_after);
    QFETCH(QByteArray, interrupted_after);
    QFETCH(QString, said);
    put(path(), file.constData());
    put(database_file::before_write_path(path()), before_write.constData());
    put(database_file::kept_path(path()), kept.constData());
    // A copy cut short by a kill is never used.
    put(database_file::kept_path(path()) + QStringLiteral(".part"), "x\nend\n");

    const QString done = database_file::recover(path(), loads);
    if (said.isEmpty())
        QCOMPARE(done, QString());
    else
        QVERIFY2(done.contains(said), qPrintable(done));
    QCOMPARE(got(path()), file_after);
    QCOMPARE(got(database_file::interrupted_path(path())), interrupted_after);
    // Must be gone in every case: left behind, it would make the next recovery put old content
    // over later writes.
    QCOMPARE(got(database_file::before_write_path(path())), QByteArray(ABSENT));
    QCOMPARE(got(database_file::kept_path(path()) + QStringLiteral(".part")), QByteArray(ABSENT));
    // The kept copy stays for the next time.
    QCOMPARE(got(database_file::kept_path(path())), kept);
}

void TestDatabaseFile::a_write_keeps_the_file_as_it_was()
{
    put(path(), "first\nend\n");
    database_file::set_path(path());
    {
        const database_file::Access write(database_file::Kind::Write);
        QCOMPARE(got(database_file::before_write_path(path())), QByteArray("first\nend\n"));
        // Changes the file while the access is held, so a copy taken from now on would hold
        // "second".
        put(path(), "second\nend\n");
        {
            // A nested access shares the outer one: no second copy of the half-written file.
            const database_file::Access nested(database_file::Kind::Write);
            QCOMPARE(got(database_file::before_write_path(path())), QByteArray("first\nend\n"));
        }
        // The end of the nested access must not finish the outer one, so the before-write copy is
        // still there.
        QCOMPARE(got(database_file::before_write_path(path())), QByteArray("first\nend\n"));
    }
    QCOMPARE(got(database_file::before_write_path(path())), QByteArray(ABSENT));
    QCOMPARE(got(database_file::kept_path(path())), QByteArray("first\nend\n"));
    {
        const database_file::Access write(database_file::Kind::Write);
        put(path(), "third\nend\n");
    }
    // One generation is kept: the second write replaces "first" with the content that it found
    // itself.
    QCOMPARE(got(database_file::kept_path(path())), QByteArray("second\nend\n"));
}

void TestDatabaseFile::a_read_and_no_file_keep_nothing()
{
    put(path(), "first\nend\n");
    database_file::set_path(path());
    {
        const database_file::Access read(database_file::Kind::Read);
        QCOMPARE(got(database_file::before_write_path(path())), QByteArray(ABSENT));
    }
    QCOMPARE(got(database_file::kept_path(path())), QByteArray(ABSENT));
    database_file::set_path(QString());
    {
        const database_file::Access write(database_file::Kind::Write);
    }
    // Listing the whole folder also catches a copy under a name that this test does not ask for.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("devices.db")});
}

void TestDatabaseFile::writers_take_turns()
{
    // Each writer rewrites the whole file with one line more, as the library does.
    put(path(), "");
    database_file::set_path(path());
    constexpr int WRITERS = 4;
    constexpr int WRITES = 50;
    std::vector<std::thread> writers;
    writers.reserve(WRITERS);
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([this, w] {
            for (int i = 0; i < WRITES; ++i) {
                // Held from the read to the end of the write; taken after the read, it would let
                // two writers start from the same content.
                const database_file::Access write(database_file::Kind::Write);
                QByteArray content = got(path());
                // Invites another thread into the gap between read and write, so that a lock that
                // does not hold shows up as lost lines.
                std::this_thread::yield();
                content += QByteArray::number(w) + ':' + QByteArray::number(i) + '\n';
                // Declared after the access and so destroyed before it: the file is flushed and
                // closed while the lock is still held.
                QFile f(path());
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.write(content);
            }
        });
    for (std::thread &t : writers)
        t.join();
    // 4 writers with 50 writes make 200 lines; a write lost to another thread would leave fewer,
    // and the kept copy must have 199.
    QCOMPARE(got(path()).count('\n'), WRITERS * WRITES);
    // The kept copy is the file before the last write: one line short.
    QCOMPARE(got(database_file::kept_path(path())).count('\n'), WRITERS * WRITES - 1);
}

QTEST_APPLESS_MAIN(TestDatabaseFile)
#include "tst_database_file.moc"
