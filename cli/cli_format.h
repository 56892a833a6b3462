#pragma once

#include <QJsonObject>
#include <QString>

#include "commands/reply.h"
#include "link/supply_client.h"

// What kestrane-cli prints of the supplies' values, for people and in JSON:
// one place for the names that scripts read.
namespace cli {

// The JSON names of `status`, which `watch --json` carries too; those of
// the readbacks are their rows' (commands/readback_table.h).
namespace json_key {
inline constexpr char OUTPUT[] = "output"; // "ON" or "OFF"
inline constexpr char STATUS_WORD[] = "status_word"; // "0x00000001"
inline constexpr char FAULTS[] = "faults"; // [{"bit", "label", "message", "warning"}], highest rank first
inline constexpr char MODEL[] = "model";
inline constexpr char FIRMWARE[] = "firmware";
// The names that `watch --json` had before it carried those of `status`;
// they go away in the next major version.
inline constexpr char OLD_STATUS_WORD[] = "status"; // as STATUS_WORD
inline constexpr char OLD_FAULT[] = "fault"; // the faults' messages joined by "; "
} // namespace json_key

// The JSON name of a readback's quantity.
const char *quantity_key(Quantity quantity);

// The order in which `status` and `watch` read and print the readbacks.
inline constexpr Quantity READBACK_ORDER[]
    = {Quantity::Current, Quantity::Voltage, Quantity::DcLink, Quantity::TempMosfet, Quantity::TempShunt};

// The status word's members: output, status_word and faults; null each
// when `status` is null (no status was read).
void insert_status(QJsonObject *json, const SupplyStatus *status);

// A number with `decimals` decimals, as the console shows it; a value too
// large for that to be read (beyond a thousand million million) in
// scientific notation with six significant digits instead of hundreds of
// digits; "nan", "inf", "-inf" for the values that are no number.
QString readable_number(double value, int decimals);

} // namespace cli
