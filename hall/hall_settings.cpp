/*
 * Keeps the hall's levels and poll period in an INI file of the user's and checks what it reads
 * back. Reading and writing build a level's key the same way, from the quantity's key and the
 * level's name, so what one writes the other finds.
 */
#include "hall/hall_settings.h"

#include "hall/hall_link.h"

namespace {
const char *const LEVEL_NAMES[] = {"alarm_low", "warn_low", "warn_high", "alarm_high"};

// The index is a position in LEVEL_NAMES. The two orders must stay the same, or a low level would
// be read into a high one.
std::optional<double> *level_of(QuantityLevels &l, int i)
{
    std::optional<double> *all[] = {&l.alarm_low, &l.warn_low, &l.warn_high, &l.alarm_high};
    return all[i];
}
} // namespace

QSettings hall_settings()
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brelloc"), QStringLiteral("kestrane-hall"));
}

HallLevels read_levels(QSettings &settings)
{
    HallLevels levels;
    for (int q = 0; q < QUANTITY_COUNT; ++q) {
        QuantityLevels &l = levels.at(static_cast<size_t>(q));
        for (int i = 0; i < 4; ++i) {
            const QString key = QStringLiteral("levels/%1_%2")
                                    .arg(quantity_key(static_cast<Quantity>(q)), QLatin1String(LEVEL_NAMES[i]));
            std::optional<double> value;
            // Text that does not parse leaves this level off and keeps the quantity's others.
            if (parse_level(settings.value(key).toString(), &value))
                *level_of(l, i) = value;
        }
        // Levels that do not make sense are not used.
        if (!levels_problem(l).isEmpty())
            l = QuantityLevels();
    }
    return levels;
}

void write_levels(QSettings &settings, const HallLevels &levels)
{
    for (int q = 0; q < QUANTITY_COUNT; ++q) {
        QuantityLevels l = levels.at(static_cast<size_t>(q));
        for (int i = 0; i < 4; ++i) {
            const QString key = QStringLiteral("levels/%1_%2")
                                    .arg(quantity_key(static_cast<Quantity>(q)), QLatin1String(LEVEL_NAMES[i]));
            settings.setValue(key, level_text(*level_of(l, i)));
        }
    }
}

int read_poll_ms(QSettings &settings)
{
    bool ok = false;
    const int ms = settings.value(QStringLiteral("poll_ms"), HALL_DEFAULT_POLL_MS).toInt(&ok);
    // A period out of bounds becomes the default, not the nearest bound.
    if (!ok || ms < POLL_PERIOD_MIN_MS || ms > POLL_PERIOD_MAX_MS)
        return HALL_DEFAULT_POLL_MS;
    return ms;
}
