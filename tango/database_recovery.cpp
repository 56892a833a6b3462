/*
 * Finds the -file= argument, has the database file restored where needed and returns a write
 * access that spans the server's start. Whether a file loads is judged by opening it with Tango's
 * own FileDatabase.
 */
#include "tango/database_recovery.h"

#include <cstring>
#include <iostream>

#include <tango.h>

#include "tango/database_file.h"

namespace {
bool file_database_loads(const QString &path, QString *why)
{
    try {
        const Tango::FileDatabase probe(path.toStdString());
        return true;
    } catch (Tango::DevFailed &e) {
        *why = QString::fromStdString(std::string(e.errors[0].desc.in())).trimmed();
    } catch (std::exception &e) {
        *why = QString::fromLocal8Bit(e.what());
    }
    return false;
}
} // namespace

std::unique_ptr<database_file::Access> recover_database_file(int argc, char *argv[])
{
    // sizeof counts the closing zero, so one less gives the six characters of the option. If it is
    // repeated, the last one counts.
    static const char OPTION[] = "-file=";
    QString path;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], OPTION, sizeof OPTION - 1) == 0)
            path = QString::fromLocal8Bit(argv[i] + sizeof OPTION - 1);
    if (path.isEmpty())
        return nullptr;
    database_file::set_path(path);
    const QString done = database_file::recover(path, file_database_loads);
    if (!done.isEmpty())
        std::cerr << "OrvexSupply: " << done.toStdString() << std::endl;
    // This must follow recover(): building the access overwrites the .before-write copy that
    // recovery looks for.
    return std::make_unique<database_file::Access>(database_file::Kind::Write);
}
