#include "app/program_version.h"

#include "app/version.h"

QString program_version()
{
    // The resources live in the static library; this pulls them into the program.
    Q_INIT_RESOURCE(resources);
    return read_version_string(QStringLiteral(":/files/version"), QStringLiteral(":/files/buildnumber"));
}
