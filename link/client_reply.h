#pragma once

#include <QByteArray>
#include <QtGlobal>

class QAbstractSocket;

// How the supply client collects a reply. The window reads a reply in a
// fixed number of pieces; the client reads it by time instead, so that a
// slow line, where every byte comes on its own, still gives the whole line.

// How long the client reads the probe's answer to its line end once it has
// begun: the ten bytes of "#TEST:OK" CR LF at 50 baud.
constexpr int PROBE_LINE_MS = 2000;

// How long one reply may take.
struct ReplyWaits
{
    int wait_ms = 50; // one wait for new data
    qint64 begin_within_ms = 1000; // the reply's first byte must come by then, from the start
    qint64 total_ms = 1000; // the whole collection ends by then, from the start
};

// The waits of a reply read by time, `wait_ms` each: it must begin within
// `begin_waits` waits, and all of it comes within the waits of a query.
ReplyWaits reply_waits(int begin_waits, int wait_ms);

// What came.
struct ClientReply
{
    QByteArray bytes; // from the reply's first byte to the end of the last read
    bool complete = false; // a CR came
    bool closed = false; // the link closed before a CR came
};

// The rest of a line whose start was taken already (the probe's answer, read
// by its first byte): the client throws away everything up to and with its
// CR before it takes anything else as a reply.
struct OpenLine
{
    bool open = false;

    // Removes the line's rest from the front of `bytes`, as far as it is
    // there; the line is closed once its CR is removed.
    void take_from(QByteArray *bytes);
};

// Collects one reply from `socket`: waits of wait_ms each, as long as each
// brings new data, stopping at a CR, at a wait without new data once the
// reply has begun, when the link closes, or at total_ms. LFs before a reply
// and the rest of `tail` are thrown away. With a command word, replies
// at the front whose echo names another command are thrown away as well,
// with a reply of another command that stops short of its CR.
ClientReply collect_client_reply(
    QAbstractSocket *socket, const ReplyWaits &waits, const QByteArray &word, OpenLine *tail);

// Reads the rest of a line whose first byte has come (the probe's answer)
// until its CR or for at most `limit_ms`; true when the line ended in time.
bool finish_line(QAbstractSocket *socket, qint64 limit_ms);
