#pragma once

#include <functional>

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include "link/snapshot.h"

class QCommandLineParser;
class QTextStream;

// kestrane-cli snapshot save | diff | restore: the operating point of the supplies given, into a
// file and back (the file, the plan and the exchanges are the core's, see link/snapshot.h).
namespace cli {

enum class Command;
struct Invocation;

struct SnapshotOptions
{
    QString path; // the snapshot file
    QList<SnapshotRow> rows; // diff and restore: the file's rows, read and checked
    double tolerance_A = 0.05; // save: the spread of a steady current; diff: the current; restore: arrival
    double slew_tolerance = 0.1; // diff
    double settle_timeout_s = 30.0; // save: the longest wait for a moving current
    double wait_timeout_s = 120.0; // restore: the longest wait for one current to arrive
    bool dry_run = false;
    bool accept_moving = false;
    bool wait = false;
};

bool is_snapshot_command(Command command);
// The options of a snapshot command, beside those of every command.
QList<QCommandLineOption> snapshot_options(Command command);
// The help's paragraph after a snapshot command's summary; empty for other commands.
QString snapshot_help(Command command);
// Takes the options and the file (read and checked now, so that a bad file sends nothing);
// the reason when they are refused, else empty.
QString read_snapshot_options(Command command, const QCommandLineParser &parser, const QString &file,
    const std::function<QString(const QString &)> &value_of, SnapshotOptions *options);

// Runs a snapshot command over the invocation's supplies; the exit code.
int run_snapshot(
    const Invocation &invocation, QTextStream &out, QTextStream &err, const std::function<bool()> &interrupted);

} // namespace cli
