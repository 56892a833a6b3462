#include <QByteArray>
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "link/hall_file.h"

// The hall file: any bytes are a hall or a refusal with a reason, never half of one; every supply
// read is one that the format can hold, and the text written of the supplies reads back as they are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const HallFile file = parse_hall_file(text);
    FUZZ_REQUIRE(file.problem.isEmpty() || file.supplies.isEmpty());
    if (!file.problem.isEmpty())
        return 0;

    const int line_count = text.count('\n') + 1;
    QStringList names;
    int previous_line = 0;
    for (const HallSupply &s : file.supplies) {
        FUZZ_REQUIRE(!s.name.isEmpty() && s.name == s.name.trimmed());
        FUZZ_REQUIRE(!s.address.isEmpty() && s.address == s.address.trimmed());
        for (const QString &field : {s.name, s.address}) {
            FUZZ_REQUIRE(!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('#')));
            FUZZ_REQUIRE(!field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\n')));
            for (const QChar c : field)
                FUZZ_REQUIRE(c.category() != QChar::Other_Control);
        }
        FUZZ_REQUIRE(s.port >= 1);
        FUZZ_REQUIRE(!names.contains(s.name, Qt::CaseInsensitive));
        names << s.name;
        FUZZ_REQUIRE(s.line > previous_line && s.line <= line_count);
        previous_line = s.line;
    }

    // Written and read again: the same supplies.
    const HallFile again = parse_hall_file(hall_file_text(file.supplies));
    FUZZ_REQUIRE(again.problem.isEmpty());
    FUZZ_REQUIRE(again.supplies.size() == file.supplies.size());
    for (int i = 0; i < file.supplies.size(); ++i) {
        FUZZ_REQUIRE(again.supplies.at(i).name == file.supplies.at(i).name);
        FUZZ_REQUIRE(again.supplies.at(i).address == file.supplies.at(i).address);
        FUZZ_REQUIRE(again.supplies.at(i).port == file.supplies.at(i).port);
        FUZZ_REQUIRE(again.supplies.at(i).line == i + 2);
    }

    // A comment line before the text moves every supply one line down and changes nothing else.
    const HallFile moved = parse_hall_file("# moved\n" + text);
    FUZZ_REQUIRE(moved.problem.isEmpty() && moved.supplies.size() == file.supplies.size());
    for (int i = 0; i < file.supplies.size(); ++i) {
        FUZZ_REQUIRE(moved.supplies.at(i).name == file.supplies.at(i).name);
        FUZZ_REQUIRE(moved.supplies.at(i).line == file.supplies.at(i).line + 1);
    }
    return 0;
}
