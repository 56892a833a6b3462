#pragma once

#include <QString>

// The program's version: the first line of each of the two files, trimmed,
// joined by a dot ("1" and "5.0" give "1.5.0"). A file that cannot be read or
// whose first line is empty gives "Unknown".
QString read_version_string(const QString &first_path, const QString &second_path);
