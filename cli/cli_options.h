#pragma once

#include <optional>

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "cli/cli_snapshot.h"
#include "link/cycle_run.h"
#include "link/supply_client.h"

// The command line of kestrane-cli: subcommands, options and the checks that
// refuse bad input before anything is sent.
namespace cli {

enum class Command {
    None,
    Status,
    On,
    Off,
    Reset,
    Set,
    StopRamp,
    Slew,
    Watch,
    ParamsRead,
    ParamsWrite,
    ParamsDiff,
    Cycle,
    SnapshotSave,
    SnapshotDiff,
    SnapshotRestore,
};

// The operator's set-point limits, whole amperes, as the console applies
// them: the maximum first, then the minimum, so a minimum above the maximum
// leaves the single value of the minimum.
struct CurrentLimits
{
    int min = -10;
    int max = 10;

    double lowest() const { return min; }
    double highest() const { return max < min ? min : max; }
};

// What the command line asks for. The members are grouped by their size (the
// analyzer's padding check), each with the command it belongs to.
struct Invocation
{
    QStringList addresses;
    // From a hall file: each supply's own port and its name, beside `addresses` (empty otherwise).
    QList<int> ports;
    QStringList names;
    int port_at(int index) const { return ports.value(index, port); }

    // set
    double setpoint = 0.0;
    double wait_tolerance_a = cycle::DEFAULT_TOLERANCE_A; // set --wait
    double wait_timeout_s = 300.0; // set --wait

    // params
    QString output_path; // params read -o
    // params write / diff: the file as given (it may hold {address}), and for
    // each address the file's path and rows, read and checked.
    QString param_file_path;
    QMap<QString, QString> file_paths;
    QMap<QString, QMap<int, QString>> file_rows;
    // watch
    std::optional<double> duration_s;
    std::optional<QString> password; // from the password file or the environment

    // snapshot save, diff, restore
    SnapshotOptions snapshot;
    // cycle, checked against the limits
    cycle::Plan cycle_plan;

    Command command = Command::None;
    int port = 10001;
    Transport transport = Transport::Auto;
    int reply_timeout_ms = 50;
    int interval_ms = 1000; // watch
    CurrentLimits limits; // set and cycle
    std::optional<int> slew_rate; // slew
    std::optional<int> count; // watch

    bool help = false; // print the help of `command` (or the overview) and stop
    bool version = false; // print the version and stop
    bool json = false;
    bool ramp = false; // set
    bool wait = false; // set --wait: until the readback is within the tolerance
    bool csv = false; // watch
    bool skip_closed = false; // params write: closed cells left out without the password are meant

    // The file of one supply: the path with {address} filled in.
    QString file_for(const QString &address) const { return file_paths.value(address); }
};

struct Parsed
{
    Invocation invocation;
    QString error; // set when the command line is refused
    QString help_text; // for --help
};

// Reads the arguments (without the program name). Files named by the options
// (address list, password, parameter file) and the settings store for
// --settings are read here too, so that every refusal comes before the first
// packet.
Parsed parse_arguments(const QStringList &arguments, const QProcessEnvironment &environment);

// The overview: subcommands, global options, exit codes, environment.
QString overview_text();
QString command_name(Command command);

// A whole number with white space around it, or nothing.
std::optional<int> whole_number(const QString &text);

// Addresses from a list: separated by commas, white space or line ends;
// empty entries are skipped, and a comment from "#" to the line's end.
QStringList address_list(const QString &text);

// The rows of a parameter file, or the reason it is refused: a file that is
// not a regular file or is larger than 1 MiB, a line that the console's
// reader would skip or read without a value (not a row 0 to 30 before a
// colon) or that holds a NUL, a line that is not UTF-8 text or holds a CR
// before its line end, two lines for one row, or a file that names no row.
struct ParamFileRead
{
    QMap<int, QString> rows;
    QString error;
};
ParamFileRead read_param_file_strictly(const QString &path);

} // namespace cli
