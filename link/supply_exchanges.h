#pragma once

#include <functional>

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include "link/client_reply.h"

class QHostAddress;
class QTcpSocket;
class QUdpSocket;

// The exchanges that the window and the supply client both hold with the
// supply, written once. What differs between the two is how the reply is
// collected, and that is the caller's choice.
struct ReplyReading
{
    enum class By {
        // The window's way: a fixed count of waits of wait_ms, each batch read
        // taken up to its first NUL, until the text holds a CR. The line is
        // sent by the first wait (no flush of its own).
        Pieces,
        // The supply client's way: the reply must begin within the count of
        // waits and all of it comes within a query's waits, read as long as
        // new data comes (a slow line gives the whole line). Replies of other
        // commands and the rest of `tail` are thrown away. The line is
        // flushed as soon as it is written.
        Time,
    };
    By by = By::Pieces;
    int wait_ms = 50;
    // By time: the rest of the probe's answer, when it had not ended.
    OpenLine *tail = nullptr;
};

// A line's reply as the exchange saw it.
struct LineReply
{
    // The reply decoded as UTF-8, up to the first NUL (by pieces: each
    // batch's), line end and anything after it included.
    QString text;
    bool complete = false; // a CR came
    bool closed = false; // by time: the link closed before a CR came
    QByteArray bytes; // by time: what came, as read
};

// Reads and throws away what waits on the socket before a line goes out; by
// time, the rest of the probe's answer is taken out of it first.
void drain_before_line(QAbstractSocket *socket, const ReplyReading &how);

// Drains, sends `line` and collects its reply over at most `waits` waits: the
// memory write's and the password's exchange.
LineReply line_exchange(QAbstractSocket *socket, const QByteArray &line, int waits, const ReplyReading &how);

// The password exchange: the password line, and its reply up to its CR.
LineReply password_exchange(QAbstractSocket *socket, const QString &password, const ReplyReading &how);

// What a cell read brought back.
struct CellReply
{
    QByteArray bytes; // the value's bytes up to the first NUL (by pieces: each batch's), its CR included
    bool closed = false; // by time: the link closed before a CR came
    QByteArray raw; // by time: what came, as read
};

// How the window and the client differ in sending a cell read.
enum class CellSend {
    // Both quiet pauses first, then the line (the client, and the window on TCP).
    AfterBothPauses,
    // The line between the pauses (the window on UDP, where a datagram leaves
    // as it is written).
    BetweenPauses,
};

// The cell read: a drain, two quiet pauses with the request sent right after
// a drain (where `send` says), then up to the cell read's waits for the value
// to begin and a short pause after it. By pieces, `on_data` is called at every
// batch that comes.
CellReply cell_read_exchange(QAbstractSocket *socket, int row, const ReplyReading &how, CellSend send,
    const std::function<void()> &on_data = {});

// How the window and the client differ in the connect sequence.
struct ConnectWay
{
    bool tcp = true; // TCP is tried first, for up to its connect wait
    bool udp = true; // without a TCP link, UDP on the same port
    bool abort_failed_tcp = false; // the failed TCP attempt is aborted
    bool wait_for_udp = false; // a UDP socket that does not connect ends the sequence
    // The probe's drain; by time, the probe's answer is also read to its
    // line end (at most PROBE_LINE_MS) and what is left of it goes to `tail`.
    ReplyReading reading;
    // Told of each socket just before it connects.
    std::function<void(QAbstractSocket *)> before_connect;
};

// What the connect sequence came to.
struct ConnectResult
{
    QAbstractSocket *socket = nullptr; // the socket the probe went over; null when none connected
    bool tcp_failed = false; // TCP was tried and did not connect
    QAbstractSocket::SocketError tcp_error = QAbstractSocket::UnknownSocketError;
    QString tcp_error_text;
    QString udp_error_text; // set when the UDP socket did not connect
    bool answered = false; // the probe was answered
};

// The connect sequence: TCP, then UDP, then the probe, which must be
// answered within its wait. The probe's answer stays for the next drain
// (by time: past its line end, or in the tail).
ConnectResult connect_sequence(
    QTcpSocket *tcp, QUdpSocket *udp, const QHostAddress &host, quint16 port, const ConnectWay &way);
