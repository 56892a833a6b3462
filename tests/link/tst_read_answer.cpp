/*
 * Feeds scripted pieces of reply to the functions that read a supply's answers, and checks both
 * the bytes they return and how many waits they spent. A data slot fills a table of steps and
 * expected results; the slot it serves builds a fresh scripted device from each row, makes one
 * call and compares. The steps are taken in order, one per wait, so a wait count also tells which
 * piece was the last one read. The device ignores the wait time it is given, so a row that runs
 * out twenty waits ends at once.
 */
#include <QtTest>

#include "link/exchange.h"

namespace {
// A device whose every wait is scripted: each step either delivers a piece
// of reply when the wait begins, or lets the wait run out. It counts waits.
class ScriptedDevice : public QIODevice
{
public:
    // Opened here because QIODevice refuses to read from or write to a device that is not open.
    explicit ScriptedDevice(QList<QByteArray> steps)
        : steps_(std::move(steps))
    {
        open(QIODevice::ReadWrite);
    }

    bool isSequential() const override { return true; }
    // QIODevice may keep bytes it has already pulled through readData in a buffer of its own;
    // leaving out the base count would hide those from the caller.
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }

    // The wait is counted before the script is looked at, so a wait that runs out costs as much as
    // one that delivers. An exhausted script behaves like endless silence.
    bool waitForReadyRead(int) override
    {
        ++waits;
        if (steps_.isEmpty())
            return false;
        const QByteArray piece = steps_.takeFirst();
        if (piece.isNull())
            return false; // a wait that runs out
        buffer_ += piece;
        return true;
    }

    int waits = 0;
    QByteArray pending() const { return buffer_; }
    int steps_left() const { return steps_.size(); }

protected:
    // With nothing buffered this returns 0 and not -1: no data for now, while the device stays
    // readable for the pieces still in the script. Bytes handed out are removed, so none is
    // delivered twice.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, buffer_.size());
        memcpy(data, buffer_.constData(), static_cast<size_t>(n));
        buffer_.remove(0, static_cast<int>(n));
        return n;
    }
    // Commands are accepted in full and dropped; the script alone decides what comes back.
    qint64 writeData(const char *, qint64 len) override { return len; }

private:
    QList<QByteArray> steps_;
    QByteArray buffer_;
};

// isNull() is what marks a silent step. QByteArray("") is empty but not null, so it would count as
// a wait that succeeded with no bytes.
const QByteArray TIMEOUT; // a null array: the wait runs out
} // namespace

class TestReadAnswer : public QObject
{
    Q_OBJECT

private slots:
    void collects_data();
    void collects();
    void bytes_after_the_cr_stay_in_the_result();
    void other_commands_replies_data();
    void other_commands_replies();
    void single_wait_data();
    void single_wait();
    void drain_discards_a_late_reply();
    void reply_text_data();
    void reply_text();
    void collect_text_reply_data();
    void collect_text_reply();
    void reply_to_data();
    void reply_to();
};

void TestReadAnswer::collects_data()
{
    // The waits column matters as much as the bytes: it separates a reader that stops at the CR
    // from one that returns the same bytes after a needless further wait.
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("waits");

    QTest::newRow("nothing arrives: twenty waits") << QList<QByteArray>{} << QByteArray() << 20;
    QTest::newRow("whole reply at once") << QList<QByteArray>{"#MRI:1.5\r\n"} << QByteArray("#MRI:1.5\r\n") << 1;
    QTest::newRow("two pieces, CR in the second")
        << QList<QByteArray>{"#MRI:1.5", "\r\n"} << QByteArray("#MRI:1.5\r\n") << 2;
    // The first wait brings the piece and the second finds the script empty. Silence after some
    // bytes ends the reply, hence 2 waits and not 20.
    QTest::newRow("no CR: returned one wait after the last piece")
        << QList<QByteArray>{"#MRI:1.5"} << QByteArray("#MRI:1.5") << 2;
    QTest::newRow("late first piece after silent waits")
        << QList<QByteArray>{TIMEOUT, TIMEOUT, TIMEOUT, "#MST:1\r"} << QByteArray("#MST:1\r") << 4;
    // Silence before the first piece is tolerated, as in the row above, but after "#MR" it ends
    // the reply at wait 2. The third step stays in the script.
    QTest::newRow("silence between pieces ends the reply")
        << QList<QByteArray>{"#MR", TIMEOUT, "I:1\r"} << QByteArray("#MR") << 2;
    QTest::newRow("CR alone ends it") << QList<QByteArray>{"\r"} << QByteArray("\r") << 1;
    QTest::newRow("LF is not an end") << QList<QByteArray>{"abc\n", "def\r"} << QByteArray("abc\ndef\r") << 2;

    QList<QByteArray> twenty_one;
    QByteArray first_twenty;
    // The pieces are the digits 0 to 9, 0 to 9 and 0 again. The expected text is therefore
    // 01234567890123456789, and a reader that took one wait too many would show a further 0 at the
    // end.
    for (int i = 0; i < 21; ++i) {
        const QByteArray piece = QByteArray::number(i % 10);
        twenty_one << piece;
        if (i < 20)
            first_twenty += piece;
    }
    QTest::newRow("twenty pieces without CR, the twenty-first left") << twenty_one << first_twenty << 20;
}

void TestReadAnswer::collects()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QByteArray, expected);
    QFETCH(int, waits);

    ScriptedDevice device(steps);
    QCOMPARE(read_answer(&device, 50), expected);
    QCOMPARE(device.waits, waits);
}

void TestReadAnswer::bytes_after_the_cr_stay_in_the_result()
{
    // A later message in the same read comes back with the reply, whole.
    ScriptedDevice device({QByteArray("#MST:0\r#MRI", 11)});
    // Seven bytes up to and including the CR plus four of the next message make the 11 given
    // above. The reader looks for a CR but does not cut there.
    QCOMPARE(read_answer(&device, 50), QByteArray("#MST:0\r#MRI"));
    QCOMPARE(device.waits, 1);
}

void TestReadAnswer::other_commands_replies_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("waits");

    QTest::newRow("own reply") << QList<QByteArray>{"#MRV:1.2V\r\n"} << QByteArray("#MRV:1.2V\r\n") << 1;
    // Wait 1 brings a complete reply to MRI, which is dropped. Wait 2 starts with the LF that
    // belonged to it, and that LF must not appear in front of the own reply.
    QTest::newRow("the previous command's reply, then own")
        << QList<QByteArray>{"#MRI:1.5\r", "\n#MRV:1.2V\r"} << QByteArray("#MRV:1.2V\r") << 2;
    QTest::newRow("both in one read") << QList<QByteArray>{"#MST:01\r\n#MRV:1.2V\r\n"} << QByteArray("#MRV:1.2V\r\n")
                                      << 1;
    // Eight bytes of the other reply and seven of the own one make 15 waits. The echo can't be
    // judged until enough of it has come, so the reader has to hold back the first bytes.
    QTest::newRow("byte by byte") << QList<QByteArray>{"#", "M", "R", "I", ":", "1", "\r", "\n", "#", "M", "R", "V",
        ":", "2", "\r"} << QByteArray("#MRV:2\r")
                                  << 15;
    // Silence drops the unfinished reply of another command instead of returning it, and the
    // waiting goes on: piece, silence, own reply, 3 waits.
    QTest::newRow("other without cr, then silence, then own")
        << QList<QByteArray>{"#MRI:1.5", TIMEOUT, "#MRV:3\r"} << QByteArray("#MRV:3\r") << 3;
    // One wait for the reply that is dropped, then a full new run of twenty silent ones: 21.
    QTest::newRow("only another's reply: twenty waits after it")
        << QList<QByteArray>{"#MRI:1.5\r\n"} << QByteArray() << 21;

    // A byte per wait: the reply thrown away does not use up the own one's waits.
    QList<QByteArray> bytes;
    // The first reply is 14 bytes with its LF and the second is 13 up to its CR, which gives 27
    // waits. A single limit of twenty for both would stop at "#MRV:1". The last LF is left in the
    // script.
    for (const char c : QByteArray("#MRI:12.3456\r\n#MRV:12.345V\r\n"))
        bytes << QByteArray(1, c);
    QTest::newRow("a byte per wait, both longer than half the waits") << bytes << QByteArray("#MRV:12.345V\r") << 27;
    // Only a recognised echo of another command gets a reply dropped. Text without a known echo is
    // returned, so the caller can still see it.
    QTest::newRow("unknown echo taken") << QList<QByteArray>{"MRI:1.5\r"} << QByteArray("MRI:1.5\r") << 1;
    QTest::newRow("tail of a cut reply taken") << QList<QByteArray>{"SR:10.0\r\n"} << QByteArray("SR:10.0\r\n") << 1;
}

void TestReadAnswer::other_commands_replies()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QByteArray, expected);
    QFETCH(int, waits);

    ScriptedDevice device(steps);
    QCOMPARE(read_answer(&device, 50, "MRV"), expected);
    QCOMPARE(device.waits, waits);
}

void TestReadAnswer::single_wait_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("own acknowledgement") << QList<QByteArray>{"#MON:ACK\r\n"} << QByteArray("#MON:ACK\r\n");
    // Without the whole-line mode the call returns what the first read of its own reply brought,
    // even when it is cut.
    QTest::newRow("one read only") << QList<QByteArray>{"#MON:A", "CK\r\n"} << QByteArray("#MON:A");
    QTest::newRow("first byte only, as it comes") << QList<QByteArray>{"#", "MON:ACK\r\n"} << QByteArray("#");
    QTest::newRow("nothing") << QList<QByteArray>{} << QByteArray();
    QTest::newRow("another's reply, then own")
        << QList<QByteArray>{"#MRI:1.5\r\n", "#MON:ACK\r\n"} << QByteArray("#MON:ACK\r\n");
    // The second read ends the other reply and also holds "#MO". Those three bytes count as the
    // own reply's one read, so the third piece is not fetched.
    QTest::newRow("another's reply in pieces, then own")
        << QList<QByteArray>{"#MRI:1", ".5\r\n#MO", "N:ACK\r"} << QByteArray("#MO");
    QTest::newRow("only another's reply") << QList<QByteArray>{"#MST:01\r\n"} << QByteArray();
    // The LF comes in a read of its own after its reply was dropped. It must be skipped too, or it
    // would be returned as the acknowledgement.
    QTest::newRow("another's reply, its LF alone, then own")
        << QList<QByteArray>{"#MRI:1.5\r", "\n", "#MON:ACK\r\n"} << QByteArray("#MON:ACK\r\n");
    QTest::newRow("unknown echo shown") << QList<QByteArray>{"OK\r\n"} << QByteArray("OK\r\n");
}

void TestReadAnswer::single_wait()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QByteArray, expected);

    ScriptedDevice device(steps);
    QCOMPARE(read_single_wait(&device, 1000, "MON"), expected);
}

void TestReadAnswer::drain_discards_a_late_reply()
{
    ScriptedDevice device({"#MRI:9.9\r\n"});
    // Called directly, the wait moves the piece into the device's buffer, where drain() finds it
    // as bytes already received.
    device.waitForReadyRead(0); // the late reply has arrived before the next command
    device.waits = 0;
    drain(&device);
    QCOMPARE(device.bytesAvailable(), qint64(0));
    // The script is empty by now, so any byte returned here could only be one that drain() left
    // behind.
    QCOMPARE(read_answer(&device, 50), QByteArray());
}

void TestReadAnswer::reply_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("#MST:1\r\n") << true << QStringLiteral("#MST:1\r\n");
    // The length is given because the constructor from a plain string would stop at the NUL and
    // never hand over the tail: 2 + 1 + 4 = 7 bytes.
    QTest::newRow("cut at NUL") << QByteArray("ok\0junk", 7) << false << QStringLiteral("ok");
    QTest::newRow("NUL first") << QByteArray("\0ok", 3) << true << QString();
    // The literal is split because C is a hex digit: written together, \xb0C would be read as one
    // escape.
    QTest::newRow("latin1 degree") << QByteArray("25\xb0"
                                                 "C")
                                   << true << QStringLiteral("25\u00b0C");
    QTest::newRow("utf8 degree") << QByteArray("25\xc2\xb0"
                                               "C")
                                 << false << QStringLiteral("25\u00b0C");
}

void TestReadAnswer::reply_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, latin1);
    QFETCH(QString, expected);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // this class.
    QCOMPARE(::reply_text(bytes, latin1 ? TextCodec::Latin1 : TextCodec::Utf8), expected);
}

void TestReadAnswer::collect_text_reply_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("waits");

    QTest::newRow("silent: both waits") << QList<QByteArray>{} << QString() << 2;
    QTest::newRow("whole reply") << QList<QByteArray>{"#MWG:13:ACK\r\n"} << QStringLiteral("#MWG:13:ACK\r\n") << 1;
    QTest::newRow("two pieces") << QList<QByteArray>{"#MWG:13", ":ACK\r"} << QStringLiteral("#MWG:13:ACK\r") << 2;
    // The limit of two waits holds even in the middle of a reply, so "3\r" stays unread and the
    // text comes back without a CR.
    QTest::newRow("CR after the second wait is not taken")
        << QList<QByteArray>{"#MW", "G:1", "3\r"} << QStringLiteral("#MWG:1") << 2;
    QTest::newRow("a silent wait does not end it") << QList<QByteArray>{TIMEOUT, "OK\r"} << QStringLiteral("OK\r") << 2;
    // The cut is made piece by piece. Joining first and cutting at the NUL afterwards would leave
    // just "#PASS" and lose the second piece.
    QTest::newRow("each piece cut at its NUL")
        << QList<QByteArray>{QByteArray("#PASS\0xx", 8), "WORD:ACK\r"} << QStringLiteral("#PASSWORD:ACK\r") << 2;
    // 0xC2 and 0xB0 form one UTF-8 character. Decoding each piece by itself would turn both halves
    // into replacement characters, so an unfinished character must carry over to the next piece.
    QTest::newRow("character split between pieces") << QList<QByteArray>{"25 \xc2",
        "\xb0"
        "C\r"} << QStringLiteral("25 \u00b0C\r") << 2;
}

void TestReadAnswer::collect_text_reply()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QString, expected);
    QFETCH(int, waits);

    ScriptedDevice device(steps);
    QCOMPARE(::collect_text_reply(&device, 2, 50), expected);
    QCOMPARE(device.waits, waits);
}

void TestReadAnswer::reply_to_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("waits");

    // The command is passed as it is sent, line end included, so the reader has to find the word
    // MRI in it before comparing echoes.
    const QByteArray mri("MRI\r\n");
    QTest::newRow("own reply") << mri << false << QList<QByteArray>{"#MRI:1.5\r\n"} << QByteArray("#MRI:1.5\r\n") << 1;
    QTest::newRow("late reply first, same read")
        << mri << false << QList<QByteArray>{"#MRP:48.0\r\n#MRI:1.5\r\n"} << QByteArray("#MRI:1.5\r\n") << 1;
    QTest::newRow("late reply, own in the next piece")
        << mri << false << QList<QByteArray>{"#MRP:48.0\r\n", "#MRI:1.5\r\n"} << QByteArray("#MRI:1.5\r\n") << 2;
    QTest::newRow("late reply's LF with the own reply")
        << mri << false << QList<QByteArray>{"#MRP:48.0\r", "\n#MRI:1.5\r"} << QByteArray("#MRI:1.5\r") << 2;
    // The second piece ends one late reply and begins the next, so the bytes after a dropped reply
    // must be kept and judged again. The own reply comes with wait 4.
    QTest::newRow("two late replies in pieces")
        << mri << false << QList<QByteArray>{"#MST:0", "1\r\n#MR", "T:25\r\n", "#MRI:0\r\n"} << QByteArray("#MRI:0\r\n")
        << 4;
    // After a reply thrown away, twenty waits more (the device takes no time, so
    // the bound of twenty waits' time does not end them sooner).
    QTest::newRow("only a late reply: the waits go on")
        << mri << false << QList<QByteArray>{"#MRP:48.0\r\n"} << QByteArray() << 21;
    // One wait for the piece, one silent wait that gives it up, then twenty more: 22.
    QTest::newRow("unfinished late reply is not taken")
        << mri << false << QList<QByteArray>{"#MRP:48"} << QByteArray() << 22;
    QTest::newRow("unknown echo is taken")
        << mri << false << QList<QByteArray>{"#ABC:1\r"} << QByteArray("#ABC:1\r") << 1;
    QTest::newRow("lower-case echo is no known echo")
        << mri << false << QList<QByteArray>{"#mrp:3\r"} << QByteArray("#mrp:3\r") << 1;
    QTest::newRow("no echo is taken") << mri << false << QList<QByteArray>{"1.5\r\n"} << QByteArray("1.5\r\n") << 1;
    // Once the own reply has begun, the rest of the read is returned as it is, even a reply with a
    // known echo.
    QTest::newRow("after the own reply nothing is dropped")
        << mri << false << QList<QByteArray>{"#MRI:1.5\r#MRP:48\r"} << QByteArray("#MRI:1.5\r#MRP:48\r") << 1;

    const QByteArray mon("MON\r\n");
    QTest::newRow("single: acknowledgement")
        << mon << true << QList<QByteArray>{"#MON:ACK\r\n"} << QByteArray("#MON:ACK\r\n") << 1;
    QTest::newRow("single: silent, one wait") << mon << true << QList<QByteArray>{} << QByteArray() << 1;
    // In whole-line mode a reply that has begun is followed to its CR. The same kind of split in
    // single_wait() returned just the first piece.
    QTest::newRow("single: begun reply read to its CR")
        << mon << true << QList<QByteArray>{"#MON:", "ACK\r\n"} << QByteArray("#MON:ACK\r\n") << 2;
    QTest::newRow("single: late query reply dropped within the wait")
        << mon << true << QList<QByteArray>{"#MRI:1.5\r\n", "#MON:ACK\r\n"} << QByteArray("#MON:ACK\r\n") << 2;
    // The first wait decides: nothing came, so the call ends and the acknowledgement stays in the
    // script.
    QTest::newRow("single: nothing in the first wait")
        << mon << true << QList<QByteArray>{TIMEOUT, "#MON:ACK\r"} << QByteArray() << 1;
    // The word ends at the colon, so MRM is compared with the echo and STOP is not.
    QTest::newRow("single: the argument is no part of the word")
        << QByteArray("MRM:STOP\r\n") << true << QList<QByteArray>{"#MRM:STOP:ACK\r\n"}
        << QByteArray("#MRM:STOP:ACK\r\n") << 1;
}

void TestReadAnswer::reply_to()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, single);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QByteArray, expected);
    QFETCH(int, waits);

    ScriptedDevice device(steps);
    QCOMPARE(single ? read_single_wait(&device, 50, command, SingleWait::WholeLine) : read_answer(&device, 50, command),
        expected);
    QCOMPARE(device.waits, waits);
}

// No application object is created; nothing in these tests needs an event loop, since the device
// answers inside the wait itself.
QTEST_APPLESS_MAIN(TestReadAnswer)
#include "tst_read_answer.moc"
