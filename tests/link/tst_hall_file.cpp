/*
 * Checks the hall-file reader and writer at two levels: parse_hall_file on bytes in memory, and
 * read_hall_file on real paths in a temporary directory. Table rows pair an input text with either
 * the supplies it must yield or the exact problem message, and one slot per table runs the parser
 * on each row. A further test sends parsed supplies through hall_file_text and parses the result
 * again. An empty problem string marks success throughout. The tests share no state, so each can
 * run alone.
 */
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "link/hall_file.h"

// The hall file as kestrane-hall and kestrane-cli read it.
class TstHallFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test takes a slot ending in _data as the row source for the slot with the same stem, so
    // the two names must change together.
    void reads_supplies_data();
    void reads_supplies();
    void refuses_data();
    void refuses();
    void writes_what_it_reads();
    void refuses_files_that_are_not_hall_files();
};

void TstHallFile::reads_supplies_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each supply as "name|address|port|line", one after the other.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain") << QByteArray("name,address,port\nQ1,10.1.4.21,10001\nQ2,10.1.4.22,10002\n")
                           << QStringList{"Q1|10.1.4.21|10001|2", "Q2|10.1.4.22|10002|3"};
    // A missing third field and an empty one both give port 10001, so a trailing comma is
    // harmless.
    QTest::newRow("port left out or empty") << QByteArray("name,address,port\nQ1,10.1.4.21\nQ2,10.1.4.22,\n")
                                            << QStringList{"Q1|10.1.4.21|10001|2", "Q2|10.1.4.22|10001|3"};
    QTest::newRow("no port column") << QByteArray("name,address\nQ1,127.0.0.1\n")
                                    << QStringList{"Q1|127.0.0.1|10001|2"};
    QTest::newRow("comments, blanks, spaces, CR LF")
        << QByteArray("# Hall B\r\n\r\n  name , address , port  # the header\r\n"
                      "  # the quadrupoles\r\nQ1 , 10.1.4.21 , 10001 # first\r\n\r\nD 1,localhost,7\r\n")
        << QStringList{"Q1|10.1.4.21|10001|5", "D 1|localhost|7|7"};
    QTest::newRow("host names") << QByteArray("name,address,port\nA,ps-q2.hall-b,1\nB,LOCALHOST,65535\n")
                                << QStringList{"A|ps-q2.hall-b|1|2", "B|LOCALHOST|65535|3"};
    QTest::newRow("UTF-8 names") << QByteArray("name,address\nQuadrupôle Ω,127.0.0.2\n")
                                 << QStringList{QString::fromUtf8("Quadrupôle Ω|127.0.0.2|10001|2")};
    // An empty hall is valid, so an empty supplies list alone doesn't signal failure; callers have
    // to look at problem.
    QTest::newRow("header only") << QByteArray("name,address,port\n") << QStringList{};
    QTest::newRow("no final line end") << QByteArray("name,address,port\nQ1,127.0.0.1,5")
                                       << QStringList{"Q1|127.0.0.1|5|2"};
}

void TstHallFile::reads_supplies()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    const HallFile file = parse_hall_file(text);
    // Compared before the supplies, so a wrongly refused row fails with the parser's own message
    // rather than a list mismatch.
    QCOMPARE(file.problem, QString());
    QStringList got;
    for (const HallSupply &s : file.supplies)
        got << QStringLiteral("%1|%2|%3|%4").arg(s.name, s.address).arg(s.port).arg(s.line);
    QCOMPARE(got, expected);
}

void TstHallFile::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    // Problems of the file as a whole carry no line number; those tied to a line begin with "line
    // N:".
    QTest::newRow("empty") << QByteArray("") << "the file has no header \"name,address,port\"";
    QTest::newRow("comments only") << QByteArray("# nothing\n\n") << "the file has no header \"name,address,port\"";
    QTest::newRow("no header") << QByteArray("Q1,10.1.4.21,10001\n")
                               << "line 1: the header must be \"name,address,port\"";
    QTest::newRow("columns in another order")
        << QByteArray("address,name,port\n") << "line 1: the header must be \"name,address,port\"";
    QTest::newRow("too many fields") << QByteArray("name,address,port\nQ1,10.1.4.21,10001,x\n")
                                     << "line 2: 4 fields where the header has 3";
    QTest::newRow("a port without its column")
        << QByteArray("name,address\nQ1,10.1.4.21,10001\n") << "line 2: 3 fields where the header has 2";
    // With a three-column header, two fields are accepted because the port is optional, but one is
    // not. The message still quotes the header's full 3.
    QTest::newRow("a name alone") << QByteArray("name,address,port\nQ1\n") << "line 2: 1 fields where the header has 3";
    QTest::newRow("empty name") << QByteArray("name,address,port\n,10.1.4.21\n") << "line 2: the name is empty";
    QTest::newRow("a name twice, other case") << QByteArray("name,address,port\nQ1,10.1.4.21\n# again\nq1,10.1.4.22\n")
                                              << "line 4: the name \"q1\" is given twice";
    QTest::newRow("bad IPv4") << QByteArray("name,address,port\nQ1,10.1.4.300\n")
                              << "line 2: \"10.1.4.300\" is neither an IPv4 address nor a host name";
    QTest::newRow("IPv6") << QByteArray("name,address,port\nQ1,::1\n")
                          << "line 2: \"::1\" is neither an IPv4 address nor a host name";
    QTest::newRow("space in address") << QByteArray("name,address,port\nQ1,10.1.4.21 10.1.4.22\n")
                                      << "line 2: \"10.1.4.21 10.1.4.22\" is neither an IPv4 address nor a host name";
    // The trailing comma makes two fields, so the row passes the field count and is refused for
    // its address instead.
    QTest::newRow("empty address") << QByteArray("name,address,port\nQ1,\n")
                                   << "line 2: \"\" is neither an IPv4 address nor a host name";
    QTest::newRow("hyphen at a label's end") << QByteArray("name,address,port\nQ1,ps-.hall\n")
                                             << "line 2: \"ps-.hall\" is neither an IPv4 address nor a host name";
    QTest::newRow("port 0") << QByteArray("name,address,port\nQ1,127.0.0.1,0\n")
                            << "line 2: the port \"0\" is not 1 to 65535";
    QTest::newRow("port too high") << QByteArray("name,address,port\nQ1,127.0.0.1,65536\n")
                                   << "line 2: the port \"65536\" is not 1 to 65535";
    QTest::newRow("port not a number") << QByteArray("name,address,port\nQ1,127.0.0.1,0x10\n")
                                       << "line 2: the port \"0x10\" is not 1 to 65535";
    // Quoting isn't supported, so a name can't contain a comma. Split at its commas this line has
    // 3 fields, which the header allows, so the quote has to be what refuses it.
    QTest::newRow("quoted field") << QByteArray("name,address,port\n\"Q,1\",127.0.0.1\n")
                                  << "line 2: a field holds a quote or a control character";
    QTest::newRow("tab inside a name") << QByteArray("name,address,port\nQ\t1,127.0.0.1\n")
                                       << "line 2: a field holds a quote or a control character";
    // The byte 0xff can't occur in UTF-8. The comma after it also ends the hex escape in the C++
    // literal; a hex digit there would be absorbed into it.
    QTest::newRow("not UTF-8") << QByteArray("name,address\nQ\xff,127.0.0.1\n") << "the file is not UTF-8 text";
}

void TstHallFile::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const HallFile file = parse_hall_file(text);
    QCOMPARE(file.problem, problem);
    // A hall is read whole or not at all.
    QVERIFY(file.supplies.isEmpty());
}

void TstHallFile::writes_what_it_reads()
{
    // Q1 has no port here, so the expected output shows that the writer spells out the default
    // 10001 and drops comments.
    const QByteArray text("# the hall\nname,address,port\nQ1,10.1.4.21\nQ2 b,localhost,10002 # spare\n");
    const HallFile first = parse_hall_file(text);
    QCOMPARE(first.problem, QString());
    QCOMPARE(first.supplies.size(), 2);
    const QByteArray written = hall_file_text(first.supplies);
    QCOMPARE(written, QByteArray("name,address,port\nQ1,10.1.4.21,10001\nQ2 b,localhost,10002\n"));
    const HallFile second = parse_hall_file(written);
    QCOMPARE(second.problem, QString());
    QCOMPARE(second.supplies.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(second.supplies.at(i).name, first.supplies.at(i).name);
        QCOMPARE(second.supplies.at(i).address, first.supplies.at(i).address);
        QCOMPARE(second.supplies.at(i).port, first.supplies.at(i).port);
    }
}

void TstHallFile::refuses_files_that_are_not_hall_files()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath("hall.csv");
    {
        // The inner scope destroys the QFile, which flushes and closes it; without that, the read
        // below could find the text still buffered.
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("name,address,port\nQ1,127.0.0.1\n");
    }
    HallFile file = read_hall_file(good);
    QCOMPARE(file.problem, QString());
    QCOMPARE(file.supplies.size(), 1);

    // Only the end of the message is compared, since it starts with a path that differs on each
    // run.
    QVERIFY(read_hall_file(dir.filePath("missing.csv")).problem.endsWith("missing.csv: no such file"));
    QVERIFY(read_hall_file(dir.path()).problem.endsWith(": not a regular file"));
    // A FIFO is refused without being opened: opening it would wait for a writer.
    const QString fifo = dir.filePath("fifo.csv");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(read_hall_file(fifo).problem.endsWith(": not a regular file"));

    const QString big = dir.filePath("big.csv");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray text("name,address,port\n");
        // The filler is a single long comment, so the content would otherwise parse as an empty
        // hall and size is the only ground for refusal. With the 18-byte header line, the file is
        // 18 bytes over the limit.
        text += QByteArray(HALL_FILE_MAX_BYTES, '#');
        f.write(text);
    }
    QVERIFY(read_hall_file(big).problem.contains("larger than"));

    const QString bad = dir.filePath("bad.csv");
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("name,address,port\nQ1,nowhere..\n");
    }
    // The full comparison pins how the two levels join: read_hall_file puts the path and ": "
    // before the message from the parser, line number included.
    QCOMPARE(read_hall_file(bad).problem, bad + ": line 2: \"nowhere..\" is neither an IPv4 address nor a host name");
}

// Supplies a main with a QCoreApplication, so the test runs without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstHallFile)
#include "tst_hall_file.moc"
