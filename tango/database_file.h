#pragma once

#include <functional>
#include <mutex>

#include <QString>

// The file a server started with -file= keeps its devices' configuration in.
// The control system's library rewrites the whole file at each change, is not
// safe against two threads at once, and leaves a cut file behind when the
// process is killed during a write. So every access the server makes through
// its devices takes one lock of the process, each write first keeps a copy of
// the file as it was, and a server that starts after an interrupted write puts
// that copy back.
namespace database_file {

// The file of this process; empty (the default) when it runs with a database
// server or none, and every Access is then free.
void set_path(const QString &path);
QString path();

// The copy taken before the write under way; it exists only while one goes on.
QString before_write_path(const QString &path);
// The copy taken before the last write that ended.
QString kept_path(const QString &path);
// Where a file that was put aside by recover() goes.
QString interrupted_path(const QString &path);

enum class Kind {
    Read, // the lock only
    Write, // the lock, and a copy of the file kept before the write
};

// Held around one call that reads or writes the file. Nested accesses on one
// thread share the outermost one.
class Access
{
public:
    explicit Access(Kind kind);
    ~Access();
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
    bool keeping_ = false;
};

// Whether the file at a path loads; the reason in `why` when it does not.
using Loads = std::function<bool(const QString &path, QString *why)>;

// Run before the file is opened: puts back the copy of an interrupted write,
// or the kept copy when the file does not load. Returns what it did, for the
// log, or an empty text when the file stays as it is.
QString recover(const QString &path, const Loads &loads);

} // namespace database_file
