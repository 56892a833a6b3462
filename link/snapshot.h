#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A snapshot of the operating point of several supplies: for each one the output state, the
// current that stands for its set-point, the slew rate, model and firmware, and when it was
// taken. Pure: the file format, the plan of a restore and the comparison with the supplies; the
// exchanges with the supplies are in snapshot_run.h.
//
// The file is UTF-8 text, one JSON object a line and a supply (JSON Lines); blank lines are
// ignored. Each object has
//   "name"               the supply's name (from a hall file), may be empty
//   "address", "port"    where the supply is (port 1 to 65535)
//   "time"               when the supply was read, ISO 8601 in UTC ("2027-01-03T02:40:00.120Z")
//   "output"             "ON" or "OFF"
//   "current_A"          ON: the measured current, rounded to the set-point field's four decimals,
//                        which stands for the set-point (the supply reads no set-point back);
//                        OFF: null (the set-point of a supply that is off is unknown)
//   "moving"             true when the current did not settle while the supply was read: then
//                        "current_A" is the last readback and no set-point
//   "slew_rate_A_per_s"  the slew rate, 0 to 100
//   "model", "firmware"  as the supply gave them
// Keys other than these are refused, so that a misspelt key is not quietly left out.

struct SnapshotTarget
{
    QString name;
    QString address;
    quint16 port = 0;

    bool same_supply(const SnapshotTarget &other) const { return address == other.address && port == other.port; }
    QString label() const; // "Q1 (10.1.4.21:10001)", or "10.1.4.21:10001" without a name
};

struct SnapshotRow
{
    SnapshotTarget supply;
    QDateTime time; // UTC
    bool output_on = false;
    std::optional<double> current_A; // set exactly when output_on
    bool moving = false;
    double slew_rate_A_per_s = 0.0;
    QString model;
    QString firmware;
    int line = 0; // the file's line, counting from 1 (0: not read from a file)
};

struct SnapshotFile
{
    QList<SnapshotRow> rows;
    QString problem; // "line 3: ...", empty when the text is a snapshot; a problem gives no rows
};

inline constexpr qint64 SNAPSHOT_FILE_MAX_BYTES = qint64(4) * 1024 * 1024;

// The file's text of these rows; parse_snapshot reads it back as they are.
QByteArray snapshot_text(const QList<SnapshotRow> &rows);
// A snapshot in `text`: every line an object as above, no supply twice, at least one supply.
SnapshotFile parse_snapshot(const QByteArray &text);
// Reads and parses the file at `path`: a regular file of at most SNAPSHOT_FILE_MAX_BYTES.
SnapshotFile read_snapshot(const QString &path);

// The current that stands for the set-point: the readback rounded to the set-point field.
double setpoint_of_readback(double readback_A);

// A restore, as data: the plan that a dry run prints and the executor runs.
enum class RestoreStepKind {
    SlewRate, // write the slew rate
    SwitchOnAtZero, // if the output is off: the set-point to 0 A at once, then the output on
    Ramp, // ramp to the current at the slew rate
    Wait, // wait until the readback is within the tolerance of the current
    OutputOff, // the output off
};

struct RestoreStep
{
    RestoreStepKind kind = RestoreStepKind::SlewRate;
    double value = 0.0; // the rate or the current
};

struct SupplyRestore
{
    SnapshotTarget supply; // as given (with the name the caller knows it by), else as the row names it
    SnapshotRow row;
    QList<RestoreStep> steps;
};

struct RestoreRules
{
    double lowest_A = -10.0; // the operator's set-point limits
    double highest_A = 10.0;
    bool accept_moving = false; // restore rows marked moving to their last readback
    bool wait = false; // wait for each current to arrive before the next supply
};

struct RestorePlan
{
    QList<SupplyRestore> supplies; // in the file's order
    QList<SnapshotTarget> untouched; // supplies given that the file does not name: left as they are
    QStringList refusals; // why the restore is refused as a whole; the plan is run only without any
};

// The plan of restoring `rows` on the supplies `given`. Per row: the slew rate first; to be on,
// switched on at 0 A when off, then a ramp to the current (with Wait when rules.wait); to be off,
// a ramp to 0 A, a wait until it has arrived (a magnet's current is never cut), then the output
// off. Refused: a row outside the limits, a supply not given, a row marked moving without
// rules.accept_moving.
RestorePlan restore_plan(const QList<SnapshotRow> &rows, const QList<SnapshotTarget> &given, const RestoreRules &rules);

// A step for people: "slew rate 10.0 A/s", "if off: set-point 0 A at once, output on", ...
QString restore_step_text(const RestoreStep &step);
// The plan for people, a line each: per supply its label, then its steps numbered from 1; then
// each supply given that the snapshot does not name ("... left as it is"). What `kestrane-cli
// snapshot restore --dry-run` prints and the hall shows before a restore.
QStringList restore_plan_lines(const RestorePlan &plan);

// What a supply reads now, for the comparison with its row.
struct SupplyReading
{
    bool output_on = false;
    double current_A = 0.0;
    double slew_rate_A_per_s = 0.0;
    QString model;
    QString firmware;
};

struct SnapshotTolerances
{
    double current_A = 0.01;
    double slew_rate_A_per_s = 0.1;
};

// Every difference between a row and what the supply reads, one text each ("current: snapshot
// 1.5000 A, supply 1.2000 A"); none when they agree within the tolerances. The current is
// compared when both are on; the model and the firmware exactly.
QStringList snapshot_differences(
    const SnapshotRow &row, const SupplyReading &now, const SnapshotTolerances &tolerances);

// The row that names `supply`, or null.
const SnapshotRow *snapshot_row_of(const QList<SnapshotRow> &rows, const SnapshotTarget &supply);
