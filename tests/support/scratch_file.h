#pragma once

#include <QByteArray>
#include <QString>

// Files that a test writes for the program under test, and reads back.
namespace kt {

// Writes `content` to `name` in `folder` and returns the path (empty, with a
// warning, when it cannot); reads a whole file (empty when it cannot).
QString write_file(const QString &folder, const QString &name, const QByteArray &content);
QByteArray read_file(const QString &path);

} // namespace kt
