#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "link/supply_link.h"

namespace {

// What the lines ask for, read the way the device documents them: "row:value",
// the value the rest of the line after the first colon, one line end dropped,
// each row 0 to 30 once, no line break or NUL in a value. False for a list
// that breaks a rule.
bool expected_cells(const QStringList &lines, QMap<int, QString> *cells)
{
    if (lines.isEmpty())
        return false;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        const QString row_text = line.left(colon).trimmed();
        if (row_text.isEmpty() || row_text.size() > 2)
            return false;
        int row = 0;
        for (const QChar c : row_text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            row = row * 10 + (c.unicode() - '0');
        }
        const QString value = line.mid(colon + 1);
        if (row > 30 || cells->contains(row) || value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))
            || value.contains(QChar()))
            return false;
        cells->insert(row, value);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int mode = input.byte();
    // The lines of a client's argument: split at LF, each keeping what else it holds.
    const QStringList lines = kf::decode(mode, input.rest()).split(QLatin1Char('\n'));
    QStringList given = lines;
    if (mode & 0x80)
        given.removeLast(); // also a list whose last line is not empty

    QMap<int, QString> cells;
    QString problem;
    const bool ok = parse_parameter_lines(given, &cells, &problem);
    QMap<int, QString> expected;
    FUZZ_REQUIRE(ok == expected_cells(given, &expected));
    FUZZ_REQUIRE(ok == problem.isEmpty());
    if (!ok)
        return 0;
    FUZZ_REQUIRE(cells == expected);
    FUZZ_REQUIRE(cells.size() == given.size());
    // Every cell's line, as the device writes Parameters, reads back as the same cell.
    QStringList written;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        written << parameter_line(it.key(), it.value());
    QMap<int, QString> again;
    FUZZ_REQUIRE(parse_parameter_lines(written, &again, &problem));
    FUZZ_REQUIRE(again == cells);
    return 0;
}
