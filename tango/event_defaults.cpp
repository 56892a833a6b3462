#include "tango/event_defaults.h"

#include <cstring>

#include "commands/readback_table.h"

namespace {
// Once a minute at least, so that an archiver sees a device alive at rest.
constexpr const char *ARCHIVE_PERIOD_MS = "60000";

const EventDefaults EVENT_DEFAULTS[] = {
    // The set-point resolution is 0.1 mA: a millampere is a change an operator sees.
    {READBACKS[int(Quantity::Current)].tango_attribute, "0.001", "0.01", ARCHIVE_PERIOD_MS},
    {READBACKS[int(Quantity::Voltage)].tango_attribute, "0.01", "0.1", ARCHIVE_PERIOD_MS},
    // Read to a tenth of a volt or degree: half a volt or degree, above the last digit's flicker.
    {READBACKS[int(Quantity::DcLink)].tango_attribute, "0.5", "1", ARCHIVE_PERIOD_MS},
    {READBACKS[int(Quantity::TempMosfet)].tango_attribute, "0.5", "1", ARCHIVE_PERIOD_MS},
    {READBACKS[int(Quantity::TempShunt)].tango_attribute, "0.5", "1", ARCHIVE_PERIOD_MS},
    // Whole amperes per second.
    {"SlewRate", "0.5", "0.5", ARCHIVE_PERIOD_MS},
    // Any bit that changes changes the number by one at least.
    {"StatusWord", "1", "1", ARCHIVE_PERIOD_MS},
};
} // namespace

const EventDefaults *event_defaults_of(const char *attribute)
{
    for (const EventDefaults &d : EVENT_DEFAULTS)
        if (std::strcmp(d.attribute, attribute) == 0)
            return &d;
    return nullptr;
}
