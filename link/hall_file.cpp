/*
 * Turns the text of a hall file into a list of supplies and back. read_hall_file checks the file's
 * kind and size, reads it and passes the bytes to parse_hall_file, which goes line by line:
 * comment cut off, fields split and trimmed, then the header or a supply checked. The first fault
 * ends the parse with a text in `problem` and no supplies, so a caller looks at `problem` before
 * using the list. hall_file_text writes the same format.
 */
#include "link/hall_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

#include "link/host_lookup.h"
#include "link/supply_protocol.h"

namespace {

QString line_problem(int line, const QString &what)
{
    // The number goes in first: `what` can quote text from the file, and a "%1" in it would
    // otherwise be taken for a place to fill.
    return QStringLiteral("line %1: %2").arg(line).arg(what);
}

// The part of a line before its comment.
QString before_comment(const QString &line)
{
    const int hash = line.indexOf(QLatin1Char('#'));
    return hash < 0 ? line : line.left(hash);
}

bool has_bad_character(const QString &field)
{
    for (const QChar c : field) {
        if (c == QLatin1Char('"') || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A numeric IPv4 address, or a host name by its form.
bool is_address(const QString &text)
{
    QHostAddress numeric;
    if (numeric.setAddress(text))
        return numeric.protocol() == QAbstractSocket::IPv4Protocol;
    return is_host_name(text);
}

} // namespace

HallFile parse_hall_file(const QByteArray &text)
{
    HallFile file;
    const QString decoded = QString::fromUtf8(text);
    // Decoding replaces malformed bytes with a substitute character, so encoding the result again
    // gives other bytes than the input. The comparison finds that without a decoder of its own.
    if (decoded.toUtf8() != text) {
        file.problem = QStringLiteral("the file is not UTF-8 text");
        return file;
    }
    const QStringList lines = decoded.split(QLatin1Char('\n'));
    bool header_seen = false;
    bool has_port_column = false;
    QList<HallSupply> supplies;
    QStringList names_seen;
    for (int i = 0; i < lines.size(); ++i) {
        // Blank and comment lines stay in `lines`, so the index plus one is the line an editor
        // shows.
        const int number = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString content = before_comment(line).trimmed();
        if (content.isEmpty())
            continue;
        QStringList fields = content.split(QLatin1Char(','));
        for (QString &field : fields)
            field = field.trimmed();
        if (!header_seen) {
            const QStringList full{QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("port")};
            // The match is exact, case included. The header also settles how many fields later
            // lines may have: three with `port`, two without.
            if (fields == full) {
                has_port_column = true;
            } else if (fields != full.mid(0, 2)) {
                file.problem = line_problem(number, QStringLiteral("the header must be \"name,address,port\""));
                return file;
            }
            header_seen = true;
            continue;
        }
        const int columns = has_port_column ? 3 : 2;
        if (fields.size() < 2 || fields.size() > columns) {
            file.problem = line_problem(
                number, QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(columns));
            return file;
        }
        // Comes before the checks below, whose messages put the name, address or port between
        // quotes.
        for (const QString &field : fields) {
            if (has_bad_character(field)) {
                file.problem = line_problem(number, QStringLiteral("a field holds a quote or a control character"));
                return file;
            }
        }
        HallSupply supply;
        supply.line = number;
        supply.name = fields.at(0);
        supply.address = fields.at(1);
        if (supply.name.isEmpty()) {
            file.problem = line_problem(number, QStringLiteral("the name is empty"));
            return file;
        }
        // "q1" after "Q1" counts as the same name. The list keeps the spelling of the file, and
        // only the comparison ignores case.
        if (names_seen.contains(supply.name, Qt::CaseInsensitive)) {
            file.problem = line_problem(number, QStringLiteral("the name \"%1\" is given twice").arg(supply.name));
            return file;
        }
        if (!is_address(supply.address)) {
            file.problem = line_problem(
                number, QStringLiteral("\"%1\" is neither an IPv4 address nor a host name").arg(supply.address));
            return file;
        }
        supply.port = supply::FACTORY_PORT;
        if (fields.size() == 3 && !fields.at(2).isEmpty()) {
            bool ok = false;
            const uint port = fields.at(2).toUInt(&ok, 10);
            // The range is checked on the wide value, before the cast: 65536 parses well as a uint
            // but would become 0 as a quint16.
            if (!ok || port < 1 || port > 65535) {
                file.problem
                    = line_problem(number, QStringLiteral("the port \"%1\" is not 1 to 65535").arg(fields.at(2)));
                return file;
            }
            supply.port = static_cast<quint16>(port);
        }
        names_seen.append(supply.name);
        supplies.append(supply);
    }
    // Reached by an empty text or one of comments only. A header without any supply line is
    // accepted and gives an empty list.
    if (!header_seen) {
        file.problem = QStringLiteral("the file has no header \"name,address,port\"");
        return file;
    }
    // Handed over only here, so each early return above leaves the list empty.
    file.supplies = supplies;
    return file;
}

HallFile read_hall_file(const QString &path)
{
    HallFile file;
    const QFileInfo info(path);
    if (!info.exists()) {
        file.problem = QStringLiteral("%1: no such file").arg(path);
        return file;
    }
    if (!info.isFile()) {
        file.problem = QStringLiteral("%1: not a regular file").arg(path);
        return file;
    }
    // Refuses a large file by its reported size before any of it is read into memory.
    if (info.size() > HALL_FILE_MAX_BYTES) {
        file.problem = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(HALL_FILE_MAX_BYTES);
        return file;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        file.problem = QStringLiteral("%1: %2").arg(path, in.errorString());
        return file;
    }
    // Read one byte past the bound, so that a file that grew since the check is still refused.
    const QByteArray text = in.read(HALL_FILE_MAX_BYTES + 1);
    if (text.size() > HALL_FILE_MAX_BYTES) {
        file.problem = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(HALL_FILE_MAX_BYTES);
        return file;
    }
    file = parse_hall_file(text);
    if (!file.problem.isEmpty())
        file.problem = QStringLiteral("%1: %2").arg(path, file.problem);
    return file;
}

QByteArray hall_file_text(const QList<HallSupply> &supplies)
{
    // The port column is written for each supply, the factory port included, so the text does not
    // depend on the default when it is read again.
    QByteArray text("name,address,port\n");
    for (const HallSupply &supply : supplies)
        text += supply.name.toUtf8() + ',' + supply.address.toUtf8() + ',' + QByteArray::number(supply.port) + '\n';
    return text;
}
