#pragma once

#include <QSettings>
#include <QString>

#include "hall/hall_rules.h"

// The hall's own settings file (not the console's store): the hall file it
// had last, the poll period, the sound, and the alarm levels, all of them
// empty (off) until the operator sets them.
QSettings hall_settings();

HallLevels read_levels(QSettings &settings);
void write_levels(QSettings &settings, const HallLevels &levels);

// The poll period in the settings, within the link's bounds; the default when none is set.
int read_poll_ms(QSettings &settings);
