#include "link/hall_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

#include "link/supply_protocol.h"

namespace {

QString line_problem(int line, const QString &what)
{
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

// A host name as DNS allows it: labels of letters, digits and hyphens, not starting or ending
// with a hyphen, at most 63 characters each and 253 in all.
bool is_host_name(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    const QStringList labels = text.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            if (!(c.isDigit() || (c.toLatin1() >= 'a' && c.toLatin1() <= 'z')
                    || (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z') || c == QLatin1Char('-')))
                return false;
        }
    }
    return true;
}

bool is_address(const QString &text)
{
    QHostAddress numeric;
    if (numeric.setAddress(text))
        return numeric.protocol() == QAbstractSocket::IPv4Protocol;
    // All digits and dots but not an IPv4 address (such as 10.1.4.300) is a mistyped address,
    // not a host name.
    bool only_digits_and_dots = true;
    for (const QChar c : text)
        only_digits_and_dots = only_digits_and_dots && (c.isDigit() || c == QLatin1Char('.'));
    return !only_digits_and_dots && is_host_name(text);
}

} // namespace

HallFile parse_hall_file(const QByteArray &text)
{
    HallFile file;
    const QString decoded = QString::fromUtf8(text);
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
    if (!header_seen) {
        file.problem = QStringLiteral("the file has no header \"name,address,port\"");
        return file;
    }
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
    QByteArray text("name,address,port\n");
    for (const HallSupply &supply : supplies)
        text += supply.name.toUtf8() + ',' + supply.address.toUtf8() + ',' + QByteArray::number(supply.port) + '\n';
    return text;
}
