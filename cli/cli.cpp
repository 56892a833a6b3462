/*
 * Runs one command line of the supply tool from parsing to exit code. run() clears the stop flags,
 * parses the arguments, and hands the invocation to a Runner, which sends a watch or a snapshot
 * command down its own path and takes the other commands supply by supply. Each supply's work
 * gathers in a SupplyRun: an exit code that only gets worse, JSON, lines for people and errors,
 * printed once that supply is done. A watch prints row by row instead. The static flags tie
 * signals and a closed stdout to the loops, which poll stop_requested between steps and finish in
 * order.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>

#include "app/program_version.h"
#include "cli/cli_cycle.h"
#include "cli/cli_format.h"
#include "cli/cli_options.h"
#include "cli/cli_snapshot.h"
#include "cli/cli_watch.h"
#include "commands/readback_table.h"
#include "commands/reply.h"
#include "link/current_wait.h"
#include "link/supply_client.h"
#include "link/supply_protocol.h"
#include "memory/param_file.h"
#include "memory/param_rows.h"
#include "trend/trend_csv.h"

namespace cli {

namespace {
// set --wait: a current read this often, and a line of progress this often.
constexpr int SET_WAIT_READ_MS = 100;
constexpr qint64 SET_WAIT_PROGRESS_MS = 1000;

// The signal that asked the command under way to end in order (0: none); a
// failed write to stdout asks it as SIGPIPE.
volatile std::sig_atomic_t stop_requested = 0;
// Set only while a Stoppable lives. request_stop() reads it to tell whether the command under way
// takes a signal in order.
volatile std::sig_atomic_t stoppable = 0;
// Standard output can no longer be written (a closed pipe): the command ends
// as a signal ends it, and the program exits with SIGPIPE's code.
volatile std::sig_atomic_t output_lost = 0;
// The shell's convention for a death by signal: with SIGPIPE as 13, as on Linux, this is 141.
constexpr int EXIT_OUTPUT_LOST = 128 + SIGPIPE;

// Marks a command that an interrupt ends in order (a watch, a cycling run) as running while it lives.
struct Stoppable
{
    // A flag, not a count: the end of an inner Stoppable would clear it for an outer one too, so
    // two must not overlap. That is why run() makes none for a watch, which makes its own.
    Stoppable() { stoppable = 1; }
    ~Stoppable() { stoppable = 0; }
    // A copy's destructor would clear the flag while the first object still lives, and a signal
    // would then no longer end the command in order.
    Stoppable(const Stoppable &) = delete;
    Stoppable &operator=(const Stoppable &) = delete;
};

int worse(int a, int b)
{
    return worse_exit(a, b);
}

int code_of(Outcome outcome)
{
    return exit_code_of(outcome);
}
} // namespace

// Ranks the codes by gravity, not by number: EXIT_NO_LINK 3, EXIT_FAILED 2, any other non-zero
// meaning 1, EXIT_DONE 0. So EXIT_FAILED joined with EXIT_USAGE gives EXIT_FAILED, whichever comes
// first. On equal rank `a` is kept, so among the codes of rank 1 the earlier one stands.
int worse_exit(int a, int b)
{
    auto rank = [](int code) { return code == EXIT_NO_LINK ? 3 : code == EXIT_FAILED ? 2 : code == EXIT_DONE ? 0 : 1; };
    return rank(a) >= rank(b) ? a : b;
}

// Only three outcomes have a code of their own. The default takes the rest as EXIT_FAILED, and so
// would it take an outcome added later, without a word from the compiler.
int exit_code_of(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return EXIT_DONE;
    case Outcome::NoLink:
        return EXIT_NO_LINK;
    case Outcome::BadArgument:
        return EXIT_USAGE;
    default:
        return EXIT_FAILED;
    }
}

namespace {

// A default QJsonValue is null, so a failed reading keeps its key in the JSON with null as its
// value, and cannot be taken for a reading of 0.
QJsonValue number_or_null(const ValueResult<double> &r)
{
    return r.ok() ? QJsonValue(r.value) : QJsonValue();
}

// The voltage as the console shows it (the reply's own digits), or readably
// when those are more digits than anyone reads.
QString voltage_text(const ValueResult<double> &voltage)
{
    // Up to and including 24 characters the reply's own digits stand; from 25 on the parsed value
    // is formatted instead.
    const QString shown = voltage_display(voltage.reply);
    return shown.size() > 24 ? readable_number(voltage.value, 3) : shown;
}

// For messages only: quotes inside the value are not escaped.
QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// What one supply's command came to.
struct SupplyRun
{
    QString address;
    // A default only; supply_run() replaces it with the invocation's port for that index.
    int port = supply::FACTORY_PORT;
    QString name; // from a hall file, else empty

    // The supply for people: its address, or with a name "Q1 (10.1.4.21:10001)".
    QString label() const
    {
        return name.isEmpty() ? address : QStringLiteral("%1 (%2:%3)").arg(name, address).arg(port);
    }
    // Changed only through worse(), so a later step that succeeds cannot hide an earlier failure.
    int code = EXIT_DONE;
    // report() adds address, command, exit and ok at the end, and replaces keys of those names set
    // before.
    QJsonObject json;
    QStringList lines; // for people
    // Text put here directly, without fail(), reaches stderr but does not enter the JSON "errors"
    // array by itself.
    QStringList errors; // for stderr

    // Records one failure in three places: the exit code, the stderr lines and the JSON "errors"
    // array. It prints nothing and does not end the command; the caller decides whether to go on.
    void fail(const Result &r, const QString &what)
    {
        code = worse(code, code_of(r.outcome));
        errors << QStringLiteral("%1: %2").arg(what, r.reason);
        // toArray() returns a copy, empty when the key is not there yet, so the extended list has
        // to be inserted again below.
        QJsonArray list = json.value(QStringLiteral("errors")).toArray();
        list.append(QJsonObject{{QStringLiteral("what"), what}, {QStringLiteral("outcome"), outcome_name(r.outcome)},
            {QStringLiteral("reason"), r.reason}});
        json.insert(QStringLiteral("errors"), list);
    }
};

// Carries out one parsed invocation. It holds references only, so the invocation and both streams
// must outlive it. The single-supply methods fill a SupplyRun and leave the printing to report();
// the watch methods print as they go.
class Runner
{
public:
    Runner(const Invocation &inv, QTextStream &out, QTextStream &err)
        : inv_(inv)
        , out_(out)
        , err_(err)
    {
    }

    // Picks the path for the command and joins the supplies' codes into one. A supply that fails
    // does not keep the next from being tried; only a stop request does.
    int run()
    {
        int code = EXIT_DONE;
        if (inv_.command == Command::Watch) {
            // No Stoppable here, since watch() makes its own.
            code = watch();
        } else if (is_snapshot_command(inv_.command)) {
            // A signal ends a save or a restore in order, the supply under way left as it stands.
            const Stoppable running;
            // The lambda lets the snapshot code poll the flag, which is private to this source
            // file.
            code = run_snapshot(inv_, out_, err_, [] { return stop_requested != 0; });
        } else {
            // A signal ends a cycling run or a parameter write in order; any
            // other command ends at once, as the signal would end it.
            std::optional<Stoppable> running;
            // Built in place because a Stoppable cannot be copied or moved. It lives until the
            // loop over the supplies is done, so a signal between two supplies is also taken in
            // order.
            if (inv_.command == Command::Cycle || inv_.command == Command::ParamsWrite)
                running.emplace();
            // One supply after the other, each reported before the next is opened. A stdout lost
            // in report() sets stop_requested too, so this loop also ends for commands that hold
            // no Stoppable.
            for (int i = 0; i < inv_.addresses.size(); ++i) {
                // An interrupt ends the run under way and starts no other.
                if (stop_requested)
                    break;
                SupplyRun r = run_one(i);
                code = worse(code, r.code);
                report(r);
            }
        }
        // Tested first, as a lost stdout outranks whatever the command itself came to, a success
        // included.
        if (output_lost)
            return EXIT_OUTPUT_LOST;
        // A parameter write ended by a signal exits with the signal's code.
        if (inv_.command == Command::ParamsWrite && stop_requested)
            return 128 + stop_requested;
        // A watch or a cycling run ended by a signal gets here and exits with the code of its own
        // work, not with 128 plus the signal.
        return code;
    }

private:
    // Decides whether the output must say whose it is: a heading and an indent in report(), an
    // address column in a watch.
    bool several() const { return inv_.addresses.size() > 1; }

    // Writes what is buffered for stdout; once a write fails (a closed
    // pipe), the command ends as SIGTERM ends it.
    void flush_out()
    {
        // A failed write shows only in the stream's status, and only after the flush, since the
        // text is buffered until then.
        out_.flush();
        if (out_.status() == QTextStream::Ok || output_lost)
            return;
        // Set once; the test above keeps later calls from setting it again. stop_requested is set
        // with it because the loops poll that flag and not output_lost.
        output_lost = 1;
        stop_requested = SIGPIPE;
    }

    // Prints a finished supply: errors to stderr in either mode, then to stdout one compact JSON
    // object on a line of its own, or the lines for people.
    void report(SupplyRun &r)
    {
        for (const QString &error : r.errors)
            err_ << "kestrane-cli: " << r.label() << ": " << error << '\n';
        if (inv_.json) {
            QJsonObject json = r.json;
            json.insert(QStringLiteral("address"), r.address);
            json.insert(QStringLiteral("command"), command_name(inv_.command));
            // Inserted last, when the code is final. "ok" is true for EXIT_DONE alone, so a supply
            // that answers but reports a fault has ok false.
            json.insert(QStringLiteral("exit"), r.code);
            json.insert(QStringLiteral("ok"), r.code == EXIT_DONE);
            out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        } else {
            // No heading for a supply without lines, such as one that could not be reached; its
            // error on stderr carries the label already.
            if (several() && !r.lines.isEmpty())
                out_ << r.label() << ":\n";
            for (const QString &line : r.lines)
                out_ << (several() ? QStringLiteral("  ") : QString()) << line << '\n';
        }
        flush_out();
        err_.flush();
    }

    // The run of the supply at `index`; from a hall file with its name and its own port.
    SupplyRun supply_run(int index) const
    {
        // Addresses, ports and names go by the same index. value() gives an empty name where there
        // is none, and then name and port stay out of the JSON.
        SupplyRun r;
        r.address = inv_.addresses.at(index);
        r.port = inv_.port_at(index);
        r.name = inv_.names.value(index);
        if (!r.name.isEmpty()) {
            r.json.insert(QStringLiteral("name"), r.name);
            r.json.insert(QStringLiteral("port"), r.port);
        }
        return r;
    }

    // Connects the client for this supply. On false the failure is already in `r`, so the caller
    // only has to return or report it.
    bool open(SupplyClient &client, SupplyRun &r)
    {
        // Set before connecting, so that the time-out is in force from the first exchange on.
        client.set_reply_timeout_ms(inv_.reply_timeout_ms);
        const Result link = client.connect_to(r.address, r.port, inv_.transport);
        if (!link.ok()) {
            r.fail(link, QStringLiteral("no link"));
            return false;
        }
        // Taken from the connected client rather than from the invocation, so the JSON names the
        // transport in use.
        r.json.insert(QStringLiteral("transport"), transport_name(client.transport()));
        return true;
    }

    // Does the whole command on one supply with a client of its own, which goes out of scope on
    // return, so no connection state passes from one supply to the next.
    SupplyRun run_one(int index)
    {
        const QString &address = inv_.addresses.at(index);
        SupplyRun r = supply_run(index);
        SupplyClient client;
        if (!open(client, r))
            return r;
        switch (inv_.command) {
        case Command::Status:
            status(client, r);
            break;
        case Command::On:
            acknowledged(client.output_on(), QStringLiteral("output on"), r);
            break;
        case Command::Off:
            acknowledged(client.output_off(), QStringLiteral("output off"), r);
            break;
        case Command::Reset:
            acknowledged(client.reset_faults(), QStringLiteral("fault reset"), r);
            break;
        case Command::StopRamp:
            acknowledged(client.stop_ramp(), QStringLiteral("stop ramp"), r);
            break;
        case Command::Set:
            // Entered before the command is sent, so the JSON shows what was asked for even when
            // the supply refuses it.
            r.json.insert(QStringLiteral("setpoint_A"), inv_.setpoint);
            r.json.insert(QStringLiteral("ramp"), inv_.ramp);
            acknowledged(client.set_current(inv_.setpoint, inv_.ramp),
                QStringLiteral("set %1 A%2")
                    .arg(format_fixed(inv_.setpoint, supply::SETPOINT_FIELD_DECIMALS),
                        inv_.ramp ? QStringLiteral(" (ramp)") : QString()),
                r);
            // Waits only after an accepted set-point: the current would have no reason to arrive
            // at a refused one, and the wait would run to its time-out.
            if (inv_.wait && r.code == EXIT_DONE)
                wait_for_setpoint(client, r);
            break;
        case Command::Slew:
            slew(client, r);
            break;
        case Command::ParamsRead:
            params_read(client, r);
            break;
        case Command::ParamsWrite:
            params_write(client, r);
            break;
        case Command::ParamsDiff:
            params_diff(client, r);
            break;
        case Command::Cycle: {
            const CycleOutcome run = run_cycle(client, inv_, QStringLiteral("kestrane-cli: %1: ").arg(address), err_,
                [] { return stop_requested != 0; });
            // Merges what the cycling run came to into this supply's record. A key that both hold
            // takes the run's value.
            r.code = worse(r.code, run.code);
            for (auto it = run.json.constBegin(); it != run.json.constEnd(); ++it)
                r.json.insert(it.key(), it.value());
            r.lines << run.lines;
            r.errors << run.errors;
            break;
        }
        // Watch and the snapshot commands do not get here; run() has taken them before.
        default:
            break;
        }
        return r;
    }

    // Takes the result of a command already sent. Reply and outcome enter the JSON either way; a
    // success adds a line for people, a failure goes through fail().
    void acknowledged(const Result &ack, const QString &what, SupplyRun &r)
    {
        r.json.insert(QStringLiteral("reply"), ack.reply);
        r.json.insert(QStringLiteral("outcome"), outcome_name(ack.outcome));
        if (!ack.ok()) {
            r.fail(ack, what);
            return;
        }
        r.lines << QStringLiteral("%1: %2").arg(what, ack.reply);
    }

    // set --wait: reads the current until it is within the tolerance of the
    // set-point, or until the wait's time-out; its progress on stderr.
    void wait_for_setpoint(SupplyClient &client, SupplyRun &r)
    {
        const double target = inv_.setpoint;
        const double tolerance = inv_.wait_tolerance_a;
        CurrentWaitRules rules;
        rules.tolerance_A = tolerance;
        // Seconds to whole milliseconds, the fraction cut off: 2.5 s becomes 2500.
        rules.timeout_ms = static_cast<int>(inv_.wait_timeout_s * 1000.0);
        rules.interval_ms = SET_WAIT_READ_MS;
        const QString prefix = QStringLiteral("kestrane-cli: %1: ").arg(r.label());
        r.json.insert(QStringLiteral("tolerance_A"), tolerance);
        // Starts at 0 so that the first call of `progress` prints at once instead of after a
        // second.
        qint64 next_progress_ms = 0;
        std::optional<double> last;
        const auto progress = [&](std::optional<double> readback, qint64 elapsed_ms) {
            // The last known readback is kept, so a read that yields nothing repeats the older
            // value; "unknown" appears only until the first value is in.
            if (readback)
                last = readback;
            if (elapsed_ms < next_progress_ms)
                return;
            err_ << prefix
                 << QStringLiteral("waiting: readback %1, set-point %2 A, %3 s")
                        .arg(last ? readable_number(*last, 3) + QStringLiteral(" A") : QStringLiteral("unknown"),
                            format_fixed(target, supply::SETPOINT_FIELD_DECIMALS), format_fixed(elapsed_ms / 1000.0, 1))
                 << '\n';
            err_.flush();
            // Steps along a fixed grid and not from the present moment. Lines due at 0, 1000 and
            // 2000 ms stay so even if the first two come at 0 and 1040. After a stall, say a call
            // at 3500 with 2000 due, the mark moves to 3000, so the next call prints as well and
            // the grid is caught up.
            next_progress_ms += SET_WAIT_PROGRESS_MS;
        };
        const CurrentWaitResult wait = wait_for_current(client, target, rules, progress);
        switch (wait.end) {
        case WaitEnd::Arrived:
            // Relies on last_A holding a value whenever the wait ends as Arrived.
            r.lines << QStringLiteral("reached: readback %1 A after %2 s")
                           .arg(readable_number(*wait.last_A, 3), format_fixed(wait.elapsed_ms / 1000.0, 1));
            break;
        case WaitEnd::NoLink:
            r.fail(wait.failure, QStringLiteral("wait for the set-point"));
            break;
        case WaitEnd::TimedOut:
        case WaitEnd::Stopped:
            // There is no Result to hand to fail() here, so code and message are set by hand. The
            // message gives the last readback, or "(none)" when no read ever succeeded.
            r.code = worse(r.code, EXIT_FAILED);
            r.errors << QStringLiteral("the readback %1 is not within %2 A of %3 A after %4 s")
                            .arg(wait.last_A ? readable_number(*wait.last_A, 3) + QStringLiteral(" A")
                                             : QStringLiteral("(none)"))
                            .arg(tolerance)
                            .arg(format_fixed(target, supply::SETPOINT_FIELD_DECIMALS))
                            .arg(inv_.wait_timeout_s);
            break;
        }
        // The wait is entered only with EXIT_DONE, so a code that is still EXIT_DONE means that no
        // branch above recorded a failure.
        r.json.insert(QStringLiteral("reached"), r.code == EXIT_DONE);
        r.json.insert(
            QLatin1String(quantity_key(Quantity::Current)), wait.last_A ? QJsonValue(*wait.last_A) : QJsonValue());
        r.json.insert(QStringLiteral("waited_s"), wait.elapsed_ms / 1000.0);
    }

    // A readback for people and for JSON; false when the link is gone.
    bool reading(
        const ValueResult<double> &value, const QString &name, const QString &key, const QString &shown, SupplyRun &r)
    {
        // A failed read gives null in the JSON, "-" in the lines and an error, but still returns
        // true while the link holds, so the caller goes on to the next quantity.
        r.json.insert(key, number_or_null(value));
        if (!value.ok())
            r.fail(value, name);
        r.lines
            << QStringLiteral("%1 %2").arg(name + QLatin1Char(':'), -14).arg(value.ok() ? shown : QStringLiteral("-"));
        return value.outcome != Outcome::NoLink;
    }

    // Reads status word, readbacks and version in turn. A lost link ends it at once, as each
    // further read would only fail too; any other failure is recorded and the rest is still read.
    void status(SupplyClient &client, SupplyRun &r)
    {
        const ValueResult<SupplyStatus> status = client.read_status();
        if (status.outcome == Outcome::NoLink)
            return r.fail(status, QStringLiteral("status"));
        if (status.ok()) {
            const SupplyStatus &s = status.value;
            QStringList texts;
            for (const SupplyFault &f : s.faults)
                texts << f.message;
            insert_status(&r.json, &s);
            // The -14 pads the label on the right to 14 characters: "output:" has 7 and gets 7
            // spaces, then one more from the format, so the values line up from column 16 on. The
            // lines below and reading() use the same width.
            r.lines << QStringLiteral("%1 %2").arg(QStringLiteral("output:"), -14).arg(s.output_on ? "ON" : "OFF");
            r.lines << QStringLiteral("%1 %2").arg(QStringLiteral("status word:"), -14).arg(status_word_text(s.word));
            r.lines << QStringLiteral("%1 %2")
                           .arg(QStringLiteral("fault:"), -14)
                           .arg(s.faults.isEmpty() ? QStringLiteral("No") : texts.join(QLatin1String("; ")));
            // A fault turns the exit code to EXIT_FAILED although the read itself succeeded, so a
            // script can tell a faulty supply by the code alone.
            if (s.has_fault()) {
                r.code = worse(r.code, EXIT_FAILED);
                r.errors << QStringLiteral("the supply reports: %1").arg(texts.join(QLatin1String("; ")));
            }
        } else {
            insert_status(&r.json, nullptr);
            // With no status read the faults key is left out altogether: an empty list would say
            // that there are no faults, which is not known.
            r.json.remove(QLatin1String(json_key::FAULTS));
            r.fail(status, QStringLiteral("status"));
        }

        for (const Quantity q : READBACK_ORDER) {
            const ReadbackRow &row = readback_row(q);
            const ValueResult<double> value = client.read_readback(q);
            // Made before the value is known to be good. For a failed read the text is
            // meaningless, and reading() drops it and shows "-".
            const QString shown = row.shown_as_sent
                ? voltage_text(value)
                : readable_number(row.rounds_to_tenths ? round_tenths(value.value) : value.value, row.decimals);
            if (!reading(value, QLatin1String(row.label), QLatin1String(row.json_key),
                    shown + QLatin1Char(' ') + QLatin1String(row.unit), r))
                return;
        }

        const ValueResult<SupplyVersion> version = client.read_version();
        // Both keys are entered before the test, so a failed version read leaves them as null
        // instead of missing.
        r.json.insert(QLatin1String(json_key::MODEL), version.ok() ? QJsonValue(version.value.model) : QJsonValue());
        r.json.insert(
            QLatin1String(json_key::FIRMWARE), version.ok() ? QJsonValue(version.value.firmware) : QJsonValue());
        if (!version.ok())
            return r.fail(version, QStringLiteral("version"));
        r.lines << QStringLiteral("%1 %2").arg(QStringLiteral("model:"), -14).arg(version.value.model);
        r.lines << QStringLiteral("%1 %2").arg(QStringLiteral("firmware:"), -14).arg(version.value.firmware);
    }

    // Writes the rate when one was given, else reads it. The JSON key is the same in both cases:
    // after a write it holds the rate asked for, not one read back.
    void slew(SupplyClient &client, SupplyRun &r)
    {
        if (inv_.slew_rate) {
            r.json.insert(QStringLiteral("slew_rate_A_per_s"), *inv_.slew_rate);
            acknowledged(
                client.write_slew_rate(*inv_.slew_rate), QStringLiteral("slew rate %1 A/s").arg(*inv_.slew_rate), r);
            return;
        }
        const ValueResult<double> rate = client.read_slew_rate();
        r.json.insert(QStringLiteral("slew_rate_A_per_s"), number_or_null(rate));
        if (!rate.ok())
            return r.fail(rate, QStringLiteral("slew rate"));
        r.lines << QStringLiteral("slew rate: %1 A/s").arg(readable_number(rate.value, 0));
    }

    // Every cell, or the reasons some could not be read (their values then null).
    bool read_cells(SupplyClient &client, SupplyRun &r, QStringList *values, QList<bool> *read)
    {
        // `values` and `read` grow together, so the index in both is the row. A cell that fails
        // adds an empty string and false and the loop goes on; a lost link ends it. If the link
        // goes at row 3, both lists hold 4 entries, the last false, and false is returned.
        for (int row = 0; row < supply::CELL_COUNT; ++row) {
            const ValueResult<QString> cell = client.read_cell(row);
            values->append(cell.ok() ? cell.value : QString());
            read->append(cell.ok());
            if (!cell.ok())
                r.fail(cell, QStringLiteral("cell %1").arg(row));
            if (cell.outcome == Outcome::NoLink)
                return false;
        }
        return true;
    }

    // `read` keeps two cases apart that look alike in `values`: an empty cell becomes "", an
    // unread one null.
    static QJsonArray cells_json(const QStringList &values, const QList<bool> &read)
    {
        QJsonArray cells;
        for (int row = 0; row < values.size(); ++row)
            cells.append(read.at(row) ? QJsonValue(values.at(row)) : QJsonValue());
        return cells;
    }

    void params_read(SupplyClient &client, SupplyRun &r)
    {
        QStringList values;
        QList<bool> read;
        const bool whole = read_cells(client, r, &values, &read);
        // Entered before the test for gaps, so the JSON shows what could be read even when no file
        // is written.
        r.json.insert(QStringLiteral("cells"), cells_json(values, read));
        if (!whole || read.contains(false)) {
            // A backup with holes would pass for a whole one.
            r.errors << QStringLiteral("not every cell was read; no parameter file written");
            return;
        }
        const QString text = param_file::format(values);
        if (inv_.output_path.isEmpty()) {
            // With --json the cells are in the object already. For people, the last character, the
            // closing newline, is cut first; otherwise split() would add an empty line: "a\nb\n"
            // gives two lines, not three.
            if (!inv_.json)
                r.lines << text.chopped(1).split(QLatin1Char('\n'));
            return;
        }
        QString path = inv_.output_path;
        // With several supplies the placeholder is what gives each backup a path of its own; a
        // path without it is the same for all of them.
        path.replace(QLatin1String("{address}"), r.address);
        // Written beside the old file and renamed over it when complete, as the console saves.
        QSaveFile file(path);
        // The order counts: commit() is reached only after open and write have succeeded, and it
        // alone replaces the old file. On an earlier failure the QSaveFile is destroyed
        // uncommitted, and the old file stays as it was.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toLocal8Bit()) < 0
            || !file.commit()) {
            r.code = worse(r.code, EXIT_FAILED);
            r.errors << QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return;
        }
        r.json.insert(QStringLiteral("file"), path);
        r.lines << QStringLiteral("%1 cells read into %2").arg(supply::CELL_COUNT).arg(QDir::toNativeSeparators(path));
    }

    // Writes the file's rows to one supply in fixed steps: status check, password, cells,
    // read-back, relock, report. Returns early only before the first cell is written; from then on
    // each ending passes through the relock and the lists of rows.
    void params_write(SupplyClient &client, SupplyRun &r)
    {
        // The console's rule: never while the output is on.
        const ValueResult<SupplyStatus> status = client.read_status();
        // A status that cannot be read also refuses the write, because the output might be on.
        if (!status.ok())
            return r.fail(status, QStringLiteral("status before the write"));
        if (status.value.output_on) {
            r.code = worse(r.code, EXIT_FAILED);
            r.errors << QStringLiteral("the output is ON: switch it off before writing the parameter memory");
            r.json.insert(QStringLiteral("refused"), QStringLiteral("output on"));
            return;
        }
        // Without a password the run goes on, and the closed cells are skipped below. A password
        // that is refused ends the run before any cell is touched. The JSON gets the outcome, not
        // the password.
        if (inv_.password && !stop_requested) {
            const Result password = client.send_password(*inv_.password);
            r.json.insert(QStringLiteral("password"), outcome_name(password.outcome));
            if (!password.ok())
                return r.fail(password, QStringLiteral("password"));
        }

        QJsonArray written;
        QJsonArray skipped;
        QJsonArray refused;
        QList<int> sent;
        // Rows come in ascending order, as a QMap is sorted by key. An address without rows gives
        // an empty map, and then nothing is written.
        const QMap<int, QString> rows = inv_.file_rows.value(r.address);
        r.json.insert(QStringLiteral("file"), inv_.file_for(r.address));
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            // A signal lets the cell under way finish and sends no other.
            if (stop_requested)
                break;
            const int row = it.key();
            // A closed cell is set aside without being sent. Whether that counts as a failure is
            // decided at the end by skip_closed.
            if (!client.cell_open(row)) {
                skipped.append(row);
                continue;
            }
            const Result cell = client.write_cell(row, it.value());
            // The row under way when the link goes is entered in none of the three lists, since
            // whether the supply took it is unknown.
            if (cell.outcome == Outcome::NoLink) {
                r.fail(cell, QStringLiteral("cell %1").arg(row));
                break;
            }
            if (cell.ok()) {
                written.append(row);
                // The same rows as in `written`, but as plain integers for the read-back loop.
                sent << row;
            } else {
                // One refused cell does not stop the rest; it sets the exit code and the next row
                // is tried.
                refused.append(row);
                r.fail(cell, QStringLiteral("cell %1").arg(row));
            }
        }

        // Read back what was written: a cell that holds something else is reported.
        QJsonArray differing;
        // Copied once, so that the skipped read-back, the message and the JSON below agree. A
        // signal that arrives during the read-back is therefore not reported here, but run() still
        // sees it and exits with 128 plus its number, 130 for SIGINT.
        const int signalled = stop_requested;
        if (client.is_connected() && !signalled) {
            for (const int row : sent) {
                const ValueResult<QString> back = client.read_cell(row);
                // A cell that cannot be read back is an error of its own and not a difference; the
                // others are still checked unless the link is gone.
                if (!back.ok()) {
                    r.fail(back, QStringLiteral("read-back of cell %1").arg(row));
                    if (back.outcome == Outcome::NoLink)
                        break;
                    continue;
                }
                // Compared as text, character by character: "1.0" sent and "1.00" read counts as a
                // difference.
                if (back.value != rows.value(row)) {
                    differing.append(QJsonObject{{QStringLiteral("row"), row},
                        {QStringLiteral("sent"), rows.value(row)}, {QStringLiteral("read"), back.value}});
                    r.code = worse(r.code, EXIT_FAILED);
                    r.errors << QStringLiteral("cell %1 reads back %2 after writing %3")
                                    .arg(row)
                                    .arg(quoted(back.value), quoted(rows.value(row)));
                }
            }
        }
        // Closes the cells again after the read-back. No step between the password and here
        // returns, so refused cells or a signal do not leave the relock out.
        if (client.password_accepted()) {
            const Result relock = client.relock();
            if (!relock.ok())
                r.fail(relock, QStringLiteral("relock"));
        }
        if (signalled) {
            r.code = worse(r.code, EXIT_FAILED);
            const QString why = signalled == SIGPIPE ? QStringLiteral("stdout was closed")
                                                     : QStringLiteral("signal %1").arg(int(signalled));
            // The loop stops only between rows, so the three lists add up to the rows dealt with:
            // 5 written, 2 skipped and 1 refused of 20 gives "after 8 of 20 rows".
            r.errors << QStringLiteral("stopped by %1 after %2 of %3 rows: nothing more was written")
                            .arg(why)
                            .arg(written.size() + skipped.size() + refused.size())
                            .arg(rows.size());
            r.json.insert(QStringLiteral("signal"), int(signalled));
        }

        r.json.insert(QStringLiteral("written"), written);
        r.json.insert(QStringLiteral("skipped"), skipped);
        r.json.insert(QStringLiteral("refused"), refused);
        r.json.insert(QStringLiteral("differing"), differing);
        r.json.insert(QStringLiteral("rows"), rows.size());
        r.lines << QStringLiteral("%1 of %2 rows written and read back (%3 differ), %4 skipped, %5 refused")
                       .arg(written.size())
                       .arg(rows.size())
                       .arg(differing.size())
                       .arg(skipped.size())
                       .arg(refused.size());
        if (!skipped.isEmpty()) {
            QStringList skipped_rows;
            // Without qAsConst the range-for would call the non-const begin(), which may detach
            // the shared array for nothing.
            for (const QJsonValue &row : qAsConst(skipped))
                skipped_rows << QString::number(row.toInt());
            r.lines << QStringLiteral("%1 closed cells skipped without the access password: %2")
                           .arg(skipped.size())
                           .arg(skipped_rows.join(QLatin1String(", ")));
            // A restore script must not take a partial restore for a whole one.
            if (!inv_.skip_closed) {
                r.code = worse(r.code, EXIT_FAILED);
                r.errors << QStringLiteral("%1 rows of the file were not written: their cells are closed without the "
                                           "access password (--password-file or KESTRANE_PASSWORD; --skip-closed "
                                           "when only the open cells are meant)")
                                .arg(skipped.size());
            }
        }
    }

    // Compares the cells with the rows of the file and, like the diff tool, ends with a failure
    // code when there is a difference.
    void params_diff(SupplyClient &client, SupplyRun &r)
    {
        QStringList values;
        QList<bool> read;
        // A lost link leaves the lists shorter than the table, and read.at(d.row) below needs an
        // entry for each row, so there is no comparison then.
        if (!read_cells(client, r, &values, &read))
            return;
        const QString path = inv_.file_for(r.address);
        const QList<param_file::Difference> found = param_file::differences(values, inv_.file_rows.value(r.address));
        QJsonArray rows;
        for (const param_file::Difference &d : found) {
            const QString name = QString::fromUtf8(PARAM_ROW_NAMES[d.row]).trimmed();
            // Null marks what is not there, a cell not read or a row not in the file, while "" is
            // a value that is really empty. The lines for people make the same distinction in
            // words.
            rows.append(QJsonObject{{QStringLiteral("row"), d.row}, {QStringLiteral("name"), name},
                {QStringLiteral("supply"), read.at(d.row) ? QJsonValue(d.table_value) : QJsonValue()},
                {QStringLiteral("file"), d.in_file ? QJsonValue(d.file_value) : QJsonValue()}});
            const QString supply_value = !read.at(d.row) ? QStringLiteral("(not read)")
                : d.table_value.isEmpty()                ? QStringLiteral("(empty)")
                                                         : quoted(d.table_value);
            const QString file_value = !d.in_file ? QStringLiteral("(not in the file)")
                : d.file_value.isEmpty()          ? QStringLiteral("(empty)")
                                                  : quoted(d.file_value);
            r.lines << QStringLiteral("Row %1, %2: supply %3, file %4")
                           .arg(QString::number(d.row), name, supply_value, file_value);
        }
        r.json.insert(QStringLiteral("differing"), rows);
        r.json.insert(QStringLiteral("file"), path);
        if (found.isEmpty())
            r.lines << QStringLiteral("the cells match %1").arg(QDir::toNativeSeparators(path));
        else
            r.code = worse(r.code, EXIT_FAILED);
    }

    // Rows of readings; with several supplies they interleave, one round after the other.
    int watch()
    {
        // Covers both forms of the watch, the one with threads included.
        const Stoppable running;
        if (several())
            return watch_several();
        // Holds the outcome of the connection only; each round takes a fresh SupplyRun, or earlier
        // errors would be printed again with each row.
        SupplyRun opened = supply_run(0);
        SupplyClient client;
        const bool linked = open(client, opened);
        report_errors(opened);
        // Printed even when the link failed, so that stdout has its header in any case.
        watch_header();
        if (!linked)
            return opened.code;

        QElapsedTimer clock;
        clock.start();
        // -1 stands for no limit, which the tests below recognise by its sign.
        const qint64 duration_ms = inv_.duration_s ? qint64(*inv_.duration_s * 1000.0) : -1;
        int code = EXIT_DONE;
        for (qint64 round = 0; !stop_requested; ++round) {
            if (inv_.count && round >= *inv_.count)
                break;
            if (duration_ms >= 0 && clock.elapsed() >= duration_ms)
                break;
            // Rounds start on the interval's grid; a slow round starts the next at once.
            const qint64 due = round * inv_.interval_ms;
            while (!stop_requested && clock.elapsed() < due && (duration_ms < 0 || clock.elapsed() < duration_ms))
                QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, due - clock.elapsed())));
            // Tested again because the wait above may have ended on a signal or on the duration
            // and not on the due time; then no further row is read.
            if (stop_requested || (duration_ms >= 0 && clock.elapsed() >= duration_ms))
                break;
            SupplyRun r = supply_run(0);
            const WatchRow row = read_watch_row(client);
            code = worse(code, watch_print(row, r));
            // A lost link ends the watch of a single supply; it does not connect again.
            if (!row.live)
                break;
        }
        return code;
    }

    // Each supply on a thread of its own: a round prints one row per supply,
    // in the order of the addresses, once every supply's row is in or the
    // round's interval is over; a supply not in by then gets a row that says so.
    int watch_several()
    {
        // In the order of the addresses: WatchThreads takes both lists, and the same index stands
        // for the same supply in links, rows and live().
        QList<int> ports;
        for (int i = 0; i < inv_.addresses.size(); ++i)
            ports << inv_.port_at(i);
        WatchThreads threads(inv_.addresses, ports, inv_.transport, inv_.reply_timeout_ms);
        const std::vector<WatchThreads::Link> links = threads.links();
        int code = EXIT_DONE;
        int live = 0;
        for (int i = 0; i < inv_.addresses.size(); ++i) {
            const WatchThreads::Link &link = links[std::size_t(i)];
            if (link.result.ok()) {
                ++live;
                continue;
            }
            // A supply without a link is reported once, here, and raises the exit code for the
            // whole watch; the others go on.
            SupplyRun r = supply_run(i);
            r.fail(link.result, QStringLiteral("no link"));
            code = worse(code, r.code);
            report_errors(r);
        }
        watch_header();
        if (live == 0)
            return code;

        // One start for the threads and this loop, so that a round number means the same due time
        // on both sides.
        const WatchThreads::Clock::time_point start = WatchThreads::Clock::now();
        const qint64 duration_ms = inv_.duration_s ? qint64(*inv_.duration_s * 1000.0) : -1;
        std::optional<qint64> rounds;
        if (inv_.count)
            rounds = *inv_.count;
        threads.start(start, inv_.interval_ms, rounds);
        const auto since_start = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(WatchThreads::Clock::now() - start).count();
        };
        const auto stop = [] { return stop_requested != 0; };
        for (qint64 round = 0; !stop_requested; ++round) {
            if (inv_.count && round >= *inv_.count)
                break;
            const qint64 due = round * inv_.interval_ms;
            // Judged by the due time, not the clock: with an interval of 1000 ms and a duration of
            // 2.5 s, rounds 0, 1 and 2 are taken, and round 3, due at 3000, ends the loop.
            if (duration_ms >= 0 && due >= duration_ms)
                break;
            // Links can go during the watch. It goes on while at least one is left and ends when
            // none is.
            bool any_live = false;
            for (int i = 0; i < inv_.addresses.size(); ++i)
                any_live = any_live || threads.live(i);
            if (!any_live)
                break;
            // The end of the round's own interval: at 1000 ms, round 2 is due at 2000 and waited
            // for until 3000 after the start.
            const auto deadline = start + std::chrono::milliseconds(due + inv_.interval_ms);
            const std::vector<std::optional<WatchRow>> rows = threads.take_round(round, deadline, stop);
            // A round cut short by a signal is dropped whole, since its gaps would look like
            // supplies that were late.
            if (stop_requested)
                break;
            for (int i = 0; i < inv_.addresses.size(); ++i) {
                SupplyRun r = supply_run(i);
                const std::optional<WatchRow> &row = rows[std::size_t(i)];
                // A supply has either a row or, while its link lives, a line saying that it was
                // late. One whose link is gone and that has no row prints nothing.
                if (row) {
                    code = worse(code, watch_print(*row, r));
                } else if (threads.live(i)) {
                    // Not in by the end of its interval: said so, the others not held back.
                    code = worse(code, EXIT_FAILED);
                    // Gives the round's due time on the wall clock by taking off how far the round
                    // has run over. With 3050 ms since the start and 2000 due, the row is stamped
                    // 1050 ms before now.
                    watch_print_missing(QDateTime::currentMSecsSinceEpoch() - (since_start() - due), r.address);
                }
                // Also ends the round when stdout was lost while the row was printed.
                if (stop_requested)
                    break;
            }
        }
        // Each way out of the loop leads through here, so the threads are told to stop before the
        // code is returned.
        threads.stop();
        return code;
    }

    void watch_header()
    {
        QString header = log_header();
        // Put in before the first comma, so "a,b,c" becomes "a,address,b,c". This has to come
        // before the commas turn into spaces below, or there would be no comma to find; the rows
        // do it in the same order.
        if (several())
            header.insert(header.indexOf(QLatin1Char(',')), QLatin1String(",address"));
        if (!inv_.json) {
            if (!inv_.csv)
                header.replace(QLatin1Char(','), QLatin1String("  "));
            out_ << header << '\n';
            flush_out();
        }
    }

    // Prints a run's errors without its lines, for the watch. The errors stay in `r`, so each run
    // should be passed only once.
    void report_errors(SupplyRun &r)
    {
        for (const QString &error : r.errors)
            err_ << "kestrane-cli: " << r.label() << ": " << error << '\n';
        err_.flush();
    }

    // Prints one row of readings, and what could not be read; returns the row's exit code.
    int watch_print(const WatchRow &row, SupplyRun &r)
    {
        // Each failure is a pair, the name of what was read and its Result. They go through fail()
        // first, so the code returned covers them even when no row is printed.
        for (const auto &failure : row.failures)
            r.fail(failure.second, failure.first);
        report_errors(r);
        // When the link is gone there is no row, only the errors.
        if (!row.live)
            return r.code;
        if (output_lost)
            return r.code;
        const LatestReadings &latest = row.latest;
        QString text = log_row(row.t_ms, latest);
        if (inv_.json) {
            QJsonObject json{
                {QStringLiteral("time"), local_iso_time_text(row.t_ms)}, {QStringLiteral("address"), r.address}};
            // Each quantity gets its key in each object, null where there is no reading, so the
            // shape of a row does not change from round to round.
            for (Quantity q : ALL_TREND_QUANTITIES)
                json.insert(QLatin1String(quantity_key(q)),
                    latest.value[int(q)] ? QJsonValue(*latest.value[int(q)]) : QJsonValue());
            // The names of status, and beside them those that go away.
            insert_status(&json, latest.status ? &row.status : nullptr);
            json.insert(QLatin1String(json_key::OLD_STATUS_WORD),
                latest.status ? QJsonValue(status_word_text(*latest.status)) : QJsonValue());
            json.insert(QLatin1String(json_key::OLD_FAULT),
                latest.status ? QJsonValue(row.faults.join(QLatin1String("; "))) : QJsonValue());
            out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        } else {
            // The same place as in the header, after the first column, and again before the commas
            // are replaced.
            if (several())
                text.insert(text.indexOf(QLatin1Char(',')), QLatin1Char(',') + csv_field(r.address));
            if (!inv_.csv)
                text.replace(QLatin1Char(','), QLatin1String("  "));
            out_ << text << '\n';
        }
        flush_out();
        return r.code;
    }

    // The row of a supply whose readings did not come within the interval:
    // every value empty, and the fault column saying why.
    void watch_print_missing(qint64 t_ms, const QString &address)
    {
        if (output_lost)
            return;
        const QString missing = QStringLiteral("no readings within the interval");
        if (inv_.json) {
            QJsonObject json{{QStringLiteral("time"), local_iso_time_text(t_ms)}, {QStringLiteral("address"), address}};
            for (const Quantity q : READBACK_ORDER)
                json.insert(QLatin1String(quantity_key(q)), QJsonValue());
            for (const char *key : {json_key::OLD_STATUS_WORD, json_key::OUTPUT, json_key::OLD_FAULT})
                json.insert(QLatin1String(key), QJsonValue());
            // Only these rows have this key, which tells a supply that was late from one whose
            // reads failed.
            json.insert(QStringLiteral("missing"), missing);
            out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        } else {
            // Relies on a row without readings ending in the comma before the fault column, so
            // that the text appended becomes that column.
            QString text = log_row(t_ms, LatestReadings()) + csv_field(missing);
            // No test of several() here: only watch_several() calls this, so the address column is
            // there.
            text.insert(text.indexOf(QLatin1Char(',')), QLatin1Char(',') + csv_field(address));
            if (!inv_.csv)
                text.replace(QLatin1Char(','), QLatin1String("  "));
            out_ << text << '\n';
        }
        flush_out();
    }

    const Invocation &inv_;
    QTextStream &out_;
    QTextStream &err_;
};
} // namespace

// Asks the command under way to end in order. It touches nothing but sig_atomic_t flags, so it can
// be called from a signal handler. False means that nothing Stoppable is running and the request
// was not recorded; ending the program is then up to the caller. A second signal replaces the
// number of the first.
bool request_stop(int signal_number)
{
    if (!stoppable)
        return false;
    stop_requested = signal_number;
    return true;
}

// The entry point: returns the exit code and leaves exiting to the caller.
int run(const QStringList &arguments, const QProcessEnvironment &environment, QTextStream &out, QTextStream &err)
{
    // The flags are static and outlast a call; without the reset a second call in the same process
    // would start out as already stopped.
    stop_requested = 0;
    output_lost = 0;
    const Parsed parsed = parse_arguments(arguments, environment);
    // A faulty command line is refused before any supply is contacted, and takes precedence over
    // version and help.
    if (!parsed.error.isEmpty()) {
        err << "kestrane-cli: " << parsed.error << '\n';
        err.flush();
        return EXIT_USAGE;
    }
    // A reference into `parsed`, which lives until the Runner below has finished.
    const Invocation &inv = parsed.invocation;
    if (inv.version) {
        out << "kestrane-cli " << program_version() << '\n';
        out.flush();
        return EXIT_DONE;
    }
    if (inv.help) {
        out << parsed.help_text;
        out.flush();
        return EXIT_DONE;
    }
    return Runner(inv, out, err).run();
}

} // namespace cli
