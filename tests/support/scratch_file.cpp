/*
 * Writes a test's bytes to a file and reads them back without text conversion, so line endings and
 * zero bytes stay as given.
 */
#include "scratch_file.h"

#include <QFile>

namespace kt {

QString write_file(const QString &folder, const QString &name, const QByteArray &content)
{
    QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        qWarning("cannot write %s", qPrintable(path));
        return {};
    }
    return path;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kt
