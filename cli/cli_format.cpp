/*
 * Turns supply values into the JSON members and the number texts that the command-line tool
 * prints. The JSON names come from the readback table and from json_key, so scripts meet one set
 * of names.
 */
#include "cli/cli_format.h"

#include <cmath>

#include <QJsonArray>

#include "commands/readback_table.h"
#include "trend/trend_csv.h"

namespace cli {

namespace {
// Beyond this a fixed-point number is more digits than anyone reads.
constexpr double FIXED_LIMIT = 1e15;
} // namespace

const char *quantity_key(Quantity quantity)
{
    return readback_row(quantity).json_key;
}

void insert_status(QJsonObject *json, const SupplyStatus *status)
{
    // Without a status the three names are still inserted, as null, so a script finds the same
    // members either way.
    if (!status) {
        json->insert(QLatin1String(json_key::OUTPUT), QJsonValue());
        json->insert(QLatin1String(json_key::STATUS_WORD), QJsonValue());
        json->insert(QLatin1String(json_key::FAULTS), QJsonValue());
        return;
    }
    QJsonArray faults;
    for (const SupplyFault &f : status->faults)
        faults.append(QJsonObject{{QStringLiteral("bit"), static_cast<int>(f.bit)}, {QStringLiteral("label"), f.label},
            {QStringLiteral("message"), f.message}, {QStringLiteral("warning"), f.warning}});
    json->insert(QLatin1String(json_key::OUTPUT), status->output_on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    json->insert(QLatin1String(json_key::STATUS_WORD), status_word_text(status->word));
    json->insert(QLatin1String(json_key::FAULTS), faults);
}

QString readable_number(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // NaN and the infinities have returned by now. The limit itself falls on the far side: 1e15 is
    // not below it and prints as "1e+15".
    if (std::abs(value) < FIXED_LIMIT)
        return format_fixed(value, decimals);
    return QString::number(value, 'g', 6);
}

} // namespace cli
