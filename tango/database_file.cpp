/*
 * Serialises this process's accesses to one file and keeps copies from which a cut write can be
 * undone. An outermost write copies the file to .before-write when its Access is built and renames
 * that copy to .kept when it is destroyed. A .before-write found by recover() is therefore taken
 * as the mark of a write that did not end; it is tried first, then the file itself, then .kept.
 */
#include "tango/database_file.h"

#include <cstdio>

#include <QFile>

namespace database_file {
namespace {
std::recursive_mutex the_lock;
// Accesses the current thread holds. The mutex is recursive so that they can nest, and this count
// tells the outermost one apart.
thread_local int depth = 0;

QString &the_path()
{
    static QString p;
    return p;
}

// A whole copy or none: written beside, then renamed over the target.
bool copy_whole(const QString &from, const QString &to, QString *why)
{
    // The part file lies beside the target so that the rename stays within one directory.
    // QFile::copy() refuses an existing destination, hence the removal of a leftover first.
    const QString part = to + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(from, part)) {
        *why = QStringLiteral("%1 could not be copied to %2").arg(from, part);
        return false;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(part);
        *why = QStringLiteral("%1 could not be renamed to %2").arg(part, to);
        return false;
    }
    return true;
}

bool move_over(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
} // namespace

void set_path(const QString &path)
{
    std::lock_guard<std::recursive_mutex> hold(the_lock);
    the_path() = path;
}

QString path()
{
    std::lock_guard<std::recursive_mutex> hold(the_lock);
    return the_path();
}

QString before_write_path(const QString &path)
{
    return path + QStringLiteral(".before-write");
}

QString kept_path(const QString &path)
{
    return path + QStringLiteral(".kept");
}

QString interrupted_path(const QString &path)
{
    return path + QStringLiteral(".interrupted");
}

Access::Access(Kind kind)
    : lock_(the_lock, std::defer_lock)
{
    // Without a file the lock stays unowned, which is how the destructor knows there is nothing to
    // undo.
    if (the_path().isEmpty())
        return;
    lock_.lock();
    ++depth;
    // A nested access makes no copy: within an outer write it would replace the good copy with a
    // file already being changed.
    if (kind != Kind::Write || depth > 1)
        return;
    QString why;
    // A failed copy is only reported; the write goes ahead without one.
    if (copy_whole(the_path(), before_write_path(the_path()), &why))
        keeping_ = true;
    else
        std::fprintf(stderr, "OrvexSupply: no copy kept before a write of the database file: %s\n", qPrintable(why));
}

Access::~Access()
{
    if (!lock_.owns_lock())
        return;
    // The write has ended: its copy is now the one before the last write.
    if (keeping_)
        move_over(before_write_path(the_path()), kept_path(the_path()));
    // lock_ is a member and unlocks after this body, so the rename and the count are still covered
    // by the lock.
    --depth;
}

QString recover(const QString &path, const Loads &loads)
{
    // Part files are remains of a copy that was cut short, so they are dropped without being
    // tried.
    QFile::remove(before_write_path(path) + QStringLiteral(".part"));
    QFile::remove(kept_path(path) + QStringLiteral(".part"));
    const QString before = before_write_path(path);
    if (QFile::exists(before)) {
        QString why;
        // The copy has to load before it may displace the file; one that does not is dropped, and
        // the file itself is judged next.
        if (loads(before, &why)) {
            QFile::remove(interrupted_path(path));
            move_over(path, interrupted_path(path));
            if (move_over(before, path))
                return QStringLiteral("a write of the database file %1 was under way when the server last stopped: "
                                      "the copy kept before it, %2, was put back (the file as the write left it is "
                                      "%3)")
                    .arg(path, before, interrupted_path(path));
        }
        QFile::remove(before);
    }
    QString why;
    if (loads(path, &why))
        return {};
    const QString kept = kept_path(path);
    QString kept_why;
    if (!QFile::exists(kept) || !loads(kept, &kept_why))
        return QStringLiteral("the database file %1 does not load (%2), and there is no copy that does").arg(path, why);
    QFile::remove(interrupted_path(path));
    move_over(path, interrupted_path(path));
    QString copy_why;
    // Copied rather than renamed, so the kept copy is still there for another recovery.
    if (!copy_whole(kept, path, &copy_why))
        return QStringLiteral("the database file %1 does not load (%2); %3").arg(path, why, copy_why);
    return QStringLiteral("the database file %1 did not load (%2): the copy kept before its last write, %3, was put "
                          "back (the file that did not load is %4)")
        .arg(path, why, kept, interrupted_path(path));
}

} // namespace database_file
