#include <QByteArray>
#include <QString>

#include "fuzz_support.h"
#include "link/snapshot.h"

// The snapshot file: any bytes are a snapshot or a refusal with a reason, never part of one; every
// row read is one a restore can take at its word, and the text written of the rows reads back as
// they are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const SnapshotFile file = parse_snapshot(text);
    FUZZ_REQUIRE(file.problem.isEmpty() != file.rows.isEmpty());
    if (!file.problem.isEmpty())
        return 0;

    for (int i = 0; i < file.rows.size(); ++i) {
        const SnapshotRow &row = file.rows.at(i);
        FUZZ_REQUIRE(row.output_on == row.current_A.has_value());
        FUZZ_REQUIRE(!row.moving || row.output_on);
        FUZZ_REQUIRE(row.slew_rate_A_per_s >= 0.0 && row.slew_rate_A_per_s <= 100.0);
        FUZZ_REQUIRE(row.supply.port >= 1 && !row.supply.address.trimmed().isEmpty());
        FUZZ_REQUIRE(row.time.isValid() && row.time.timeSpec() == Qt::UTC);
        FUZZ_REQUIRE(row.line >= 1 && (i == 0 || row.line > file.rows.at(i - 1).line));
        for (int j = 0; j < i; ++j)
            FUZZ_REQUIRE(!row.supply.same_supply(file.rows.at(j).supply));
    }

    const SnapshotFile again = parse_snapshot(snapshot_text(file.rows));
    FUZZ_REQUIRE(again.problem.isEmpty());
    FUZZ_REQUIRE(again.rows.size() == file.rows.size());
    for (int i = 0; i < file.rows.size(); ++i) {
        const SnapshotRow &a = file.rows.at(i);
        const SnapshotRow &b = again.rows.at(i);
        FUZZ_REQUIRE(a.supply.name == b.supply.name && a.supply.address == b.supply.address);
        FUZZ_REQUIRE(a.supply.port == b.supply.port);
        FUZZ_REQUIRE(a.time == b.time);
        FUZZ_REQUIRE(a.output_on == b.output_on && a.current_A == b.current_A && a.moving == b.moving);
        FUZZ_REQUIRE(a.slew_rate_A_per_s == b.slew_rate_A_per_s);
        FUZZ_REQUIRE(a.model == b.model && a.firmware == b.firmware);
        FUZZ_REQUIRE(b.line == i + 1);
    }
    return 0;
}
