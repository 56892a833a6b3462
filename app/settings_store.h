#pragma once

#include <QSettings>
#include <QString>

// The per-user settings store of the console. The window, its pages and the
// command-line client all read and write this one.
inline QSettings settings_store()
{
    return QSettings(QStringLiteral("Brelloc"), QStringLiteral("Kestrane"));
}
