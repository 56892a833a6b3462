/*
 * Carries out the three snapshot commands: it reads the supplies' operating points into a file,
 * compares them with one, or brings them back to one. The option functions run first: they declare
 * what the parser accepts, check the numbers and, for diff and restore, load the file's rows into
 * SnapshotOptions. Then run_snapshot hands the filled Invocation to a SnapshotRunner, which works
 * through the supplies one after another, with a fresh client for each. A supply that fails is
 * reported and the loop goes on, while worse_exit folds its code into the one returned at the end.
 * Results go to the output stream, failures and progress to the error stream.
 */
#include "cli/cli_snapshot.h"

#include <cmath>
#include <utility>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include "cli/cli.h"
#include "cli/cli_options.h"
#include "commands/reply.h"
#include "link/snapshot_run.h"
#include "link/supply_protocol.h"

namespace cli {

namespace {

// Uses the set-point field's own number of decimals, so that a printed current is as fine as one
// the supply can be given, and no finer.
QString amperes(double value)
{
    return format_fixed(value, supply::SETPOINT_FIELD_DECIMALS) + QStringLiteral(" A");
}

// One option name for three commands, each with its own meaning of the tolerance, hence the text
// passed in. The default in the help is written by hand: it has to follow
// SnapshotOptions::tolerance_A when that changes.
QCommandLineOption tolerance_option(const QString &what)
{
    return {QStringLiteral("tolerance"), QStringLiteral("%1, amperes (default 0.05).").arg(what), QStringLiteral("A")};
}

// A number of the options within bounds, or the reason it is refused.
QString number_option(const QCommandLineParser &parser, const QString &name, double lowest, double highest,
    const std::function<QString(const QString &)> &value_of, double *value)
{
    // An option not given leaves *value as it was, so the default of SnapshotOptions stands, and
    // the empty string returned means no refusal.
    if (!parser.isSet(name))
        return {};
    const QString text = value_of(name);
    const ParsedNumber number = parse_number(text);
    // Both bounds are allowed: with 0 to 100, "100" passes and "100.5" is refused. The test is the
    // negation of "within the range" so that a NaN, for which both comparisons are false, is
    // refused too. In the message the typed text is filled in last, because a "%1" inside it would
    // otherwise be taken as a place for a later argument.
    if (!number.ok || !(number.value >= lowest && number.value <= highest))
        return QStringLiteral("--%1 takes a number from %2 to %3, not \"%4\"")
            .arg(name)
            .arg(lowest)
            .arg(highest)
            .arg(text);
    *value = number.value;
    return {};
}

// Joins the parallel lists of the invocation by index. Without a hall file `names` and `ports` are
// empty: the name is then an empty string and port_at gives the common port. The cast keeps only
// the low 16 bits, so a port has to be within 0 to 65535 before it gets here.
QList<SnapshotTarget> targets_of(const Invocation &inv)
{
    QList<SnapshotTarget> targets;
    for (int i = 0; i < inv.addresses.size(); ++i)
        targets << SnapshotTarget{inv.names.value(i), inv.addresses.at(i), static_cast<quint16>(inv.port_at(i))};
    return targets;
}

// One run of one command. The invocation and both streams are held by reference and must outlive
// the runner.
class SnapshotRunner
{
public:
    SnapshotRunner(const Invocation &inv, QTextStream &out, QTextStream &err, std::function<bool()> interrupted)
        : inv_(inv)
        , options_(inv.snapshot)
        , out_(out)
        , err_(err)
        , interrupted_(std::move(interrupted))
    {
    }

    int run()
    {
        switch (inv_.command) {
        case Command::SnapshotSave:
            return save();
        case Command::SnapshotDiff:
            return diff();
        case Command::SnapshotRestore:
            return restore();
        // Reached only with a command for which is_snapshot_command is false; nothing has been
        // opened or sent by then.
        default:
            return EXIT_USAGE;
        }
    }

private:
    // Also carries the progress messages (see progress_of), which keeps the output stream to
    // results alone: a script that reads the JSON lines meets no other text there.
    void error(const SnapshotTarget &target, const QString &text)
    {
        err_ << "kestrane-cli: " << target.label() << ": " << text << '\n';
        err_.flush();
    }

    // Flushed line by line, so that a reader on a pipe sees each supply as soon as it is done and
    // not at the end of the hall.
    void line(const QString &text)
    {
        out_ << text << '\n';
        out_.flush();
    }

    // One compact object a line. The object is taken by value and completed here; insert replaces
    // a key that is already there, so the target's name, address and port win over those a saved
    // row brings along. "ok" is derived from the code, so the two cannot disagree.
    void json(const SnapshotTarget &target, int code, QJsonObject object)
    {
        object.insert(QStringLiteral("name"), target.name);
        object.insert(QStringLiteral("address"), target.address);
        object.insert(QStringLiteral("port"), target.port);
        object.insert(QStringLiteral("command"), command_name(inv_.command));
        object.insert(QStringLiteral("exit"), code);
        object.insert(QStringLiteral("ok"), code == EXIT_DONE);
        out_ << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
    }

    // A connected client, or the exit code of the failure (reported).
    int open(SupplyClient &client, const SnapshotTarget &target)
    {
        // Set before the connect, so that the operator's timeout is already in force for whatever
        // the connect exchanges.
        client.set_reply_timeout_ms(inv_.reply_timeout_ms);
        const Result link = client.connect_to(target.address, target.port, inv_.transport);
        if (link.ok())
            return EXIT_DONE;
        error(target, QStringLiteral("no link: %1").arg(link.reason));
        if (inv_.json)
            json(target, EXIT_NO_LINK, {{QStringLiteral("error"), link.reason}});
        return EXIT_NO_LINK;
    }

    // The target is captured by value because the returned function may be called after the
    // caller's reference is gone; `this` is captured as a pointer, so the runner has to be alive
    // for as long as the function is used.
    SnapshotProgress progress_of(const SnapshotTarget &target)
    {
        return [this, target](const QString &text) { error(target, text); };
    }

    // Collects the rows of all supplies in memory and writes the file once, after the last one.
    // That way an interrupted or fruitless run leaves an earlier snapshot under the same name as
    // it was.
    int save()
    {
        CaptureRules rules;
        rules.tolerance_A = options_.tolerance_A;
        // Seconds to milliseconds: the default 30 gives 30000. The upper bound of the option,
        // 86400 s, gives 86400000, which still fits an int; a higher bound in
        // read_snapshot_options must keep below about 2147483 s.
        rules.settle_timeout_ms = static_cast<int>(options_.settle_timeout_s * 1000.0);
        QList<SnapshotRow> rows;
        int code = EXIT_DONE;
        for (const SnapshotTarget &target : targets_of(inv_)) {
            // Asked between supplies, and handed to capture_supply as well, so that a long wait
            // for a moving current need not run to its end first.
            if (interrupted_())
                break;
            SupplyClient client;
            const int linked = open(client, target);
            if (linked != EXIT_DONE) {
                code = worse_exit(code, linked);
                continue;
            }
            const Capture capture = capture_supply(client, target, rules, progress_of(target), interrupted_);
            // Without a good result the row is not used: the supply stays out of the file and only
            // its reason is reported.
            if (!capture.result.ok()) {
                const int failed = exit_code_of(capture.result.outcome);
                code = worse_exit(code, failed);
                error(target, capture.result.reason);
                if (inv_.json)
                    json(target, failed, {{QStringLiteral("error"), capture.result.reason}});
                continue;
            }
            const SnapshotRow &row = capture.row;
            rows << row;
            int row_code = EXIT_DONE;
            // A moving row is kept in the file and yet counts as a failure, so the command ends
            // with a non-zero code although the file is written. The current is dereferenced here
            // and below without a check: a row that is moving or ON must hold one, and only an OFF
            // row may lack it.
            if (row.moving) {
                row_code = EXIT_FAILED;
                error(target,
                    QStringLiteral("the current did not settle within %1 s: saved as moving at %2")
                        .arg(options_.settle_timeout_s)
                        .arg(amperes(*row.current_A)));
            }
            code = worse_exit(code, row_code);
            if (inv_.json) {
                // The row goes through the file's own writer and is parsed back, so the printed
                // object has the same fields as the line in the file and a new field needs no
                // second place here.
                json(target, row_code, QJsonDocument::fromJson(snapshot_text({row})).object());
                continue;
            }
            // All five texts are filled in by a single arg call, which does not look for places
            // again in what it has inserted; a "%" in a supply's name is therefore printed as it
            // is.
            line(QStringLiteral("%1: %2, slew rate %3 A/s, %4 %5")
                     .arg(target.label(),
                         row.output_on
                             ? QStringLiteral("ON at %1%2")
                                   .arg(amperes(*row.current_A), row.moving ? QStringLiteral(" (moving)") : QString())
                             : QStringLiteral("OFF"),
                         format_fixed(row.slew_rate_A_per_s, supply::SLEW_RATE_DECIMALS), row.model, row.firmware));
        }
        // Asked again after the loop, because the interrupt may have come during the last supply,
        // when no further turn of the loop would notice it.
        if (interrupted_()) {
            // Half a hall's snapshot would pass for a whole one.
            err_ << "kestrane-cli: interrupted; " << options_.path << " is not written\n";
            err_.flush();
            return worse_exit(code, EXIT_FAILED);
        }
        // Every supply failed. Writing now would replace an earlier, useful snapshot by an empty
        // one.
        if (rows.isEmpty()) {
            err_ << "kestrane-cli: no supply was read; " << options_.path << " is not written\n";
            err_.flush();
            return worse_exit(code, EXIT_FAILED);
        }
        // Written beside the old file and renamed over it when complete.
        QSaveFile file(options_.path);
        const QByteArray text = snapshot_text(rows);
        // The order matters: commit does the renaming, so it is tried only after the file was
        // opened and every byte was taken. If one of the three fails, the temporary file is
        // dropped and the old file keeps its content.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            err_ << "kestrane-cli: cannot write " << options_.path << ": " << file.errorString() << '\n';
            err_.flush();
            return worse_exit(code, EXIT_FAILED);
        }
        // With JSON the output holds only one object per supply, so the sum is left out. The total
        // counts the supplies asked for: with four given and one unreachable this reads "3 of 4",
        // and the exit code is that of the failed link.
        if (!inv_.json)
            line(QStringLiteral("%1 of %2 supplies saved into %3")
                     .arg(rows.size())
                     .arg(inv_.addresses.size())
                     .arg(QDir::toNativeSeparators(options_.path)));
        return code;
    }

    // Compares supply by supply, driven by the addresses given and not by the file's rows, so a
    // row whose supply was not given is passed over in silence.
    int diff()
    {
        SnapshotTolerances tolerances;
        tolerances.current_A = options_.tolerance_A;
        tolerances.slew_rate_A_per_s = options_.slew_tolerance;
        int code = EXIT_DONE;
        for (const SnapshotTarget &target : targets_of(inv_)) {
            if (interrupted_())
                break;
            // Looked up before the client is made: a supply without a row has nothing to compare
            // with and costs no connection. It counts as a difference, so JSON reports it under
            // "differences" and not under "error".
            const SnapshotRow *row = snapshot_row_of(options_.rows, target);
            if (!row) {
                code = worse_exit(code, EXIT_FAILED);
                if (inv_.json)
                    json(target, EXIT_FAILED, {{QStringLiteral("differences"), QJsonArray{"not in the snapshot"}}});
                else
                    line(QStringLiteral("%1: not in the snapshot").arg(target.label()));
                continue;
            }
            SupplyClient client;
            const int linked = open(client, target);
            if (linked != EXIT_DONE) {
                code = worse_exit(code, linked);
                continue;
            }
            const ValueResult<SupplyReading> now = read_supply(client);
            if (!now.ok()) {
                const int failed = exit_code_of(now.outcome);
                code = worse_exit(code, failed);
                error(target, now.reason);
                if (inv_.json)
                    json(target, failed, {{QStringLiteral("error"), now.reason}});
                continue;
            }
            const QStringList found = snapshot_differences(*row, now.value, tolerances);
            // One difference is enough for EXIT_FAILED. A script therefore tells "differs" from
            // "no link" by the code, and finds the details in the output.
            const int row_code = found.isEmpty() ? EXIT_DONE : EXIT_FAILED;
            code = worse_exit(code, row_code);
            if (inv_.json) {
                json(target, row_code, {{QStringLiteral("differences"), QJsonArray::fromStringList(found)}});
                continue;
            }
            if (found.isEmpty())
                line(QStringLiteral("%1: as in the snapshot").arg(target.label()));
            for (const QString &difference : found)
                line(QStringLiteral("%1: %2").arg(target.label(), difference));
        }
        return code;
    }

    // Works in two stages: the plan for all supplies is made and judged first, and only then is
    // the first client opened. A refusal in the last row thus stops the first supply from being
    // touched as well.
    int restore()
    {
        RestoreRules rules;
        // The limits come through lowest() and highest(), which settle a minimum above the
        // maximum: --min 5 with --max 3 makes both 5, so that 5 A is the only current within them.
        rules.lowest_A = inv_.limits.lowest();
        rules.highest_A = inv_.limits.highest();
        rules.accept_moving = options_.accept_moving;
        rules.wait = options_.wait;
        const RestorePlan plan = restore_plan(options_.rows, targets_of(inv_), rules);
        // All the refusals are printed, not just the first, so that the operator can correct the
        // file or the options in one go.
        if (!plan.refusals.isEmpty()) {
            for (const QString &refusal : plan.refusals)
                err_ << "kestrane-cli: the restore is refused: " << refusal << '\n';
            err_ << "kestrane-cli: nothing was sent\n";
            err_.flush();
            return EXIT_USAGE;
        }
        // Both dry-run branches return before a SupplyClient exists. They come after the refusals,
        // so a dry run also tests whether the real run would be accepted.
        if (options_.dry_run && inv_.json) {
            for (const SupplyRestore &supply : plan.supplies) {
                QJsonArray steps;
                for (const RestoreStep &step : supply.steps)
                    steps.append(restore_step_text(step));
                json(supply.supply, EXIT_DONE, {{QStringLiteral("dry_run"), true}, {QStringLiteral("steps"), steps}});
            }
            for (const SnapshotTarget &target : plan.untouched)
                json(target, EXIT_DONE, {{QStringLiteral("dry_run"), true}, {QStringLiteral("in_snapshot"), false}});
            return EXIT_DONE;
        }
        if (options_.dry_run) {
            for (const QString &text : restore_plan_lines(plan))
                line(text);
            line(QStringLiteral("dry run: nothing was sent"));
            return EXIT_DONE;
        }

        // The tolerance decides when a current has arrived and the timeout bounds one such wait,
        // not the whole restore: the default of 120 s becomes 120000 ms for each.
        CurrentWaitRules wait_rules;
        wait_rules.tolerance_A = options_.tolerance_A;
        wait_rules.timeout_ms = static_cast<int>(options_.wait_timeout_s * 1000.0);
        int code = EXIT_DONE;
        for (const SupplyRestore &supply : plan.supplies) {
            if (interrupted_())
                break;
            const SnapshotTarget &target = supply.supply;
            SupplyClient client;
            const int linked = open(client, target);
            if (linked != EXIT_DONE) {
                code = worse_exit(code, linked);
                continue;
            }
            // The steps of one supply depend on each other, so a failure ends that supply with
            // steps_done telling how far it came; the loop then goes on to the next, whose steps
            // are independent.
            const RestoreOutcome done = restore_supply(client, supply, wait_rules, progress_of(target), interrupted_);
            const int row_code = exit_code_of(done.result.outcome);
            code = worse_exit(code, row_code);
            if (!done.result.ok())
                error(target, done.result.reason);
            if (inv_.json) {
                // "error" is present in both cases, null after success, so that a reader finds the
                // same keys in every object of a real run.
                json(target, row_code,
                    {{QStringLiteral("steps_done"), done.steps_done}, {QStringLiteral("steps"), supply.steps.size()},
                        {QStringLiteral("error"), done.result.ok() ? QJsonValue() : QJsonValue(done.result.reason)}});
                continue;
            }
            line(done.result.ok() ? QStringLiteral("%1: restored").arg(target.label())
                                  : QStringLiteral("%1: not restored, %2 of %3 steps done")
                                        .arg(target.label())
                                        .arg(done.steps_done)
                                        .arg(supply.steps.size()));
        }
        // Supplies given but not named by the file. They are mentioned for information and leave
        // the exit code alone.
        for (const SnapshotTarget &target : plan.untouched)
            if (!inv_.json)
                line(QStringLiteral("%1: not in the snapshot, left as it is").arg(target.label()));
        return code;
    }

    const Invocation &inv_;
    const SnapshotOptions &options_;
    QTextStream &out_;
    QTextStream &err_;
    std::function<bool()> interrupted_;
};

} // namespace

// Must name the same commands as the switch in SnapshotRunner::run; a new snapshot command also
// needs its case in snapshot_options and snapshot_help.
bool is_snapshot_command(Command command)
{
    return command == Command::SnapshotSave || command == Command::SnapshotDiff || command == Command::SnapshotRestore;
}

// The names here are repeated as strings in read_snapshot_options, and the defaults in the texts
// are those of SnapshotOptions; both have to be changed together.
QList<QCommandLineOption> snapshot_options(Command command)
{
    switch (command) {
    case Command::SnapshotSave:
        return {
            tolerance_option(QStringLiteral("How far 3 readbacks 200 ms apart may spread for a steady current")),
            {QStringLiteral("settle-timeout"),
                QStringLiteral("The longest wait for a moving current to settle, seconds (default 30)."),
                QStringLiteral("S")},
        };
    case Command::SnapshotDiff:
        return {
            tolerance_option(QStringLiteral("How far the current may be from the snapshot's")),
            {QStringLiteral("slew-tolerance"),
                QStringLiteral("How far the slew rate may be from the snapshot's, A/s (default 0.1)."),
                QStringLiteral("R")},
        };
    case Command::SnapshotRestore:
        return {
            {QStringLiteral("dry-run"), QStringLiteral("Print the plan and send nothing.")},
            {QStringLiteral("wait"), QStringLiteral("Wait until each current has arrived before the next supply.")},
            tolerance_option(QStringLiteral("How near the readback must come for a current to have arrived")),
            {QStringLiteral("wait-timeout"),
                QStringLiteral("The longest wait for one current to arrive, seconds (default 120)."),
                QStringLiteral("S")},
            {QStringLiteral("accept-moving"),
                QStringLiteral("Restore rows saved as moving to their last readback instead of refusing them.")},
        };
    default:
        return {};
    }
}

// The texts are broken into lines by hand and describe behaviour that lives elsewhere, such as the
// order of the restore steps and the exit codes; a change there has to be carried over here.
QString snapshot_help(Command command)
{
    switch (command) {
    case Command::SnapshotSave:
        return QStringLiteral(
            "For every supply given: the output state, the current, the slew rate, model and firmware,\n"
            "with the time, into FILE (UTF-8, one JSON object a line and a supply: name, address,\n"
            "port, time, output, current_A, moving, slew_rate_A_per_s, model, firmware).\n"
            "The supply reads no set-point back, so for a supply that is ON and steady the measured\n"
            "current stands for it, rounded to the set-point field's four decimals. A supply that is\n"
            "OFF is saved as OFF with no current (current_A null): its set-point is unknown. A current\n"
            "still moving (3 readbacks 200 ms apart spread over more than --tolerance) is waited for\n"
            "up to --settle-timeout, then saved with its last readback and marked moving (exit 1).\n"
            "A supply that cannot be read is reported and left out; the others are saved.\n");
    case Command::SnapshotDiff:
        return QStringLiteral("Compares every supply given with its row of FILE: output, current (when both are ON,\n"
                              "within --tolerance), slew rate (within --slew-tolerance), model and firmware; one line\n"
                              "per difference, exit 1 on any. A supply that the file does not name is a difference;\n"
                              "rows of supplies not given are not compared.\n");
    case Command::SnapshotRestore:
        return QStringLiteral("For each row of FILE, in its order: the slew rate first; to be ON: if the output is\n"
                              "off, the set-point to 0 A at once and the output on, then a ramp to the saved current\n"
                              "(switching on never jumps to an old set-point); to be OFF: a ramp to 0 A, a wait until\n"
                              "the current has come down (within --tolerance, up to --wait-timeout), then the output\n"
                              "off (a current that does not come down leaves the output on, as a failure).\n"
                              "Refused as a whole, exit 2 and nothing sent: a row outside the limits (--min, --max,\n"
                              "--settings), a row naming a supply not given, a row marked moving without\n"
                              "--accept-moving. A supply that fails is reported and the others go on. Supplies given\n"
                              "that the file does not name are left as they are.\n");
    default:
        return {};
    }
}

// Stops at the first refusal, and by then *options may be partly filled, so the caller must not
// use it after a non-empty return. The numbers are checked before the file system is looked at.
QString read_snapshot_options(Command command, const QCommandLineParser &parser, const QString &file,
    const std::function<QString(const QString &)> &value_of, SnapshotOptions *options)
{
    options->path = file;
    QString error = number_option(parser, QStringLiteral("tolerance"), 0.0, 100.0, value_of, &options->tolerance_A);
    // The command is tested before the parser is asked, here and for the flags below: an option of
    // another command is not declared, and Qt prints a warning when asked about an undeclared one.
    if (error.isEmpty() && command == Command::SnapshotSave)
        error = number_option(
            parser, QStringLiteral("settle-timeout"), 0.0, 86400.0, value_of, &options->settle_timeout_s);
    if (error.isEmpty() && command == Command::SnapshotDiff)
        error = number_option(parser, QStringLiteral("slew-tolerance"), 0.0, 100.0, value_of, &options->slew_tolerance);
    if (error.isEmpty() && command == Command::SnapshotRestore)
        error = number_option(parser, QStringLiteral("wait-timeout"), 0.0, 86400.0, value_of, &options->wait_timeout_s);
    if (!error.isEmpty())
        return error;
    // The file of a save need not exist yet, so its folder is tested instead: for "hall.json" that
    // is the current directory. Testing it now spares reading a whole hall only to fail at the
    // writing. An old file's content does not matter, which is why save returns before
    // read_snapshot.
    if (command == Command::SnapshotSave) {
        const QFileInfo folder(QFileInfo(file).absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return QStringLiteral("cannot write into the folder %1").arg(folder.filePath());
        return {};
    }
    options->dry_run = command == Command::SnapshotRestore && parser.isSet(QStringLiteral("dry-run"));
    options->wait = command == Command::SnapshotRestore && parser.isSet(QStringLiteral("wait"));
    options->accept_moving = command == Command::SnapshotRestore && parser.isSet(QStringLiteral("accept-moving"));
    const SnapshotFile read = read_snapshot(file);
    if (!read.problem.isEmpty())
        return QStringLiteral("the snapshot %1: %2").arg(file, read.problem);
    options->rows = read.rows;
    return {};
}

// Expects invocation.snapshot to be filled by read_snapshot_options already. The runner lives only
// for this call, so the references it holds stay valid throughout.
int run_snapshot(
    const Invocation &invocation, QTextStream &out, QTextStream &err, const std::function<bool()> &interrupted)
{
    return SnapshotRunner(invocation, out, err, interrupted).run();
}

} // namespace cli
