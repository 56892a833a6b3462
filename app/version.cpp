/*
 * Builds the version text from two files through first_line, which returns an empty string for an
 * unopened file as for a blank first line, so one test covers both.
 */
#include "app/version.h"

#include <QFile>
#include <QTextStream>

namespace {
QString first_line(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream stream(&file);
    return stream.readLine().trimmed();
}
} // namespace

QString read_version_string(const QString &first_path, const QString &second_path)
{
    const QString first = first_line(first_path);
    const QString second = first_line(second_path);
    if (first.isEmpty() || second.isEmpty())
        return QStringLiteral("Unknown");
    return first + QLatin1Char('.') + second;
}
