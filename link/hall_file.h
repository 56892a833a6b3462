#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "link/supply_protocol.h"

// The hall file: the supplies of a hall, one a line, shared by kestrane-hall and kestrane-cli
// (--hall-file) so that a script and the overview name the same supplies.
//
//   # Hall B, magnet supplies
//   name,address,port
//   Q1,10.1.4.21
//   Q2,ps-q2.hall-b,10002   # a host name and a port of its own
//
// - UTF-8 text; the first line that is not blank or a comment is the header, exactly the columns
//   `name,address,port` (`port` may be left out: then no line gives one).
// - Then one supply a line: its name, its address (a numeric IPv4 address or a host name) and an
//   optional port (1 to 65535; empty or missing: the supply's factory port 10001).
// - `#` starts a comment, on a line of its own or after the fields; blank lines are ignored;
//   spaces around a field are dropped. Fields hold no comma, no quote and no control character.
// - Names are unique (compared without regard to case) and not empty.
struct HallSupply
{
    QString name;
    QString address;
    quint16 port = supply::FACTORY_PORT;
    int line = 0; // the line of the file it was read from, counting from 1
};

struct HallFile
{
    QList<HallSupply> supplies;
    // Why the text is not a hall file ("line 4: ..."), empty when it is one. A text with a
    // problem gives no supplies at all: a hall is read whole or not at all.
    QString problem;
};

// The hall file in `text`.
HallFile parse_hall_file(const QByteArray &text);

// Reads and parses the hall file at `path`: a regular file of at most HALL_FILE_MAX_BYTES.
HallFile read_hall_file(const QString &path);

// The text of a hall file with these supplies (a header, then a line each), which
// parse_hall_file reads back as they are.
QByteArray hall_file_text(const QList<HallSupply> &supplies);

inline constexpr qint64 HALL_FILE_MAX_BYTES = qint64(1024) * 1024;
