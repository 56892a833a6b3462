/*
 * Turns the command line and the environment into a checked Invocation, a help text or an error
 * message. The table of commands feeds the help, the search for the subcommand and the choice of
 * its options. parse_arguments marks negative numbers, finds the subcommand, and then builds a
 * parser that knows just that command's options beside the global ones. Addresses, port, transport
 * and time-out come next, then the command's own values and files. The first problem ends the
 * parse with its message in parsed.error, so a caller has to look there before using the
 * invocation.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cmath>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>

#include "app/settings_store.h"
#include "commands/reply.h"
#include "link/exchange.h"
#include "link/hall_file.h"
#include "link/host_lookup.h"
#include "link/supply_protocol.h"
#include "memory/param_file.h"

namespace cli {

namespace {
// An address or password file is read no further than a parameter file may be long.
constexpr qint64 INPUT_FILE_MAX_BYTES = param_file::MAX_FILE_BYTES;
// The help text of --interval and of watch's options states this default as a literal, so both
// have to change together.
constexpr int WATCH_INTERVAL_MS = 1000;
// How long `set --wait` waits by default, and at most.
constexpr int SET_WAIT_DEFAULT_S = 300;
// One day in seconds. The bound is inclusive: 86400 is taken, anything above is refused.
constexpr double SET_WAIT_MAX_S = 86400.0;
// A password file holds one short line; anything larger is the wrong file.
constexpr qint64 PASSWORD_FILE_MAX_BYTES = 4096;

// Negative numbers among the arguments (a set-point of -2.5) would read as
// options; they travel through the parser behind this mark.
const QChar NUMBER_MARK(0x1);

// One row of the table below. The strings are literals that live as long as the program, so the
// pointers are never freed and may be handed about.
struct CommandInfo
{
    // The key that info_of() searches by; a second row with the same command would not be found by
    // it.
    Command command;
    const char *words; // as typed
    // Empty for a command without arguments, never null: the help functions look at the first
    // character to decide whether to print it.
    const char *arguments;
    const char *summary;
};

// The order here is the order of the commands in the help. Two-word commands are written with
// exactly one blank, because parse_arguments splits them there to compare them with the typed
// words. Command::None has no row, which lets it stand for "not found".
const CommandInfo COMMANDS[] = {
    {Command::Status, "status", "",
        "Show every readback, the output state, the status word and its faults, model and firmware."},
    {Command::On, "on", "", "Switch the output on."},
    {Command::Off, "off", "", "Switch the output off."},
    {Command::Reset, "reset", "", "Reset the supply's faults."},
    {Command::Set, "set", "CURRENT", "Set the output current in amperes, at once or with --ramp at the slew rate."},
    {Command::StopRamp, "stop-ramp", "", "Stop a running ramp where it stands."},
    {Command::Slew, "slew", "[RATE]", "Show the slew rate, or write it (a whole number of A/s, 0 to 100)."},
    {Command::Watch, "watch", "",
        "Print a row of readings at every interval, the columns of the console's log; "
        "without --count or --duration until interrupted. With --json each row carries the names of status "
        "(status_word, faults, output, current_A, ...); its names \"status\" and \"fault\" go away in the "
        "next major version."},
    {Command::ParamsRead, "params read", "", "Read the 31 parameter cells, as a parameter file (*.EP5)."},
    {Command::ParamsWrite, "params write", "FILE.EP5",
        "Write a parameter file's rows into the cells and read them back ({address} in FILE: one file per supply)."},
    {Command::ParamsDiff, "params diff", "FILE.EP5",
        "Compare the cells with a parameter file; exit 1 when any row differs ({address} in FILE: one per supply)."},
    {Command::Cycle, "cycle", "",
        "Standardise the magnet: --cycles between --upper and --lower, then --final from one side "
        "(exit 0: reached, 1: stopped or interrupted, 3: link dropped)."},
    {Command::SnapshotSave, "snapshot save", "FILE",
        "Save the supplies' operating point (output, current, slew rate) into a snapshot file."},
    {Command::SnapshotDiff, "snapshot diff", "FILE",
        "Compare the supplies with a snapshot file; exit 1 on any difference."},
    {Command::SnapshotRestore, "snapshot restore", "FILE",
        "Bring the supplies back to a snapshot's operating point (--dry-run: print the plan only)."},
};

// Returns the first row for the command, or null when it has none. command_help(), params_help()
// and the usage message use the result without a test, so a command that reaches them needs a row
// in the table.
const CommandInfo *info_of(Command command)
{
    for (const CommandInfo &info : COMMANDS)
        if (info.command == command)
            return &info;
    return nullptr;
}

// This text repeats the meaning of the ExitCode values in cli/cli.h and has to be kept in step
// with them.
const char EXIT_CODES[] = "Exit codes:\n"
                          "  0  done\n"
                          "  1  the supply refused, gave no acknowledgement or reply, reported a fault,\n"
                          "     or the cells differ from the file, the supplies from the snapshot\n"
                          "     (or a current was saved as moving)\n"
                          "  2  usage or refused input: nothing was sent\n"
                          "  3  no link, also when the link dropped during the command\n"
                          "With several supplies every one is tried and the worst code is returned\n"
                          "(3 over 1 over 0).\n";

const char ENVIRONMENT[] = "Environment:\n"
                           "  KESTRANE_ADDRESS   the supplies' addresses when no --address is given\n"
                           "                     (separated by commas or white space)\n"
                           "  KESTRANE_PASSWORD  the access password for params write, when no\n"
                           "                     --password-file is given\n";

// The options every subcommand takes.
QList<QCommandLineOption> global_options()
{
    // A value name as the third item is what makes an option take a value. Qt then expects one,
    // takes_value() skips the argument after it, and the help shows it in angle brackets. Options
    // without it, such as --json, are plain flags.
    return {
        {{QStringLiteral("a"), QStringLiteral("address")},
            QStringLiteral("A supply's IP address or host name; give it several times for several supplies."),
            QStringLiteral("ADDRESS")},
        {QStringLiteral("address-file"), QStringLiteral("Read the supplies' addresses from FILE, one per line."),
            QStringLiteral("FILE")},
        {QStringLiteral("hall-file"),
            QStringLiteral("The supplies of a hall file (CSV name,address,port, # comments), in its order, each at "
                           "its own port; not with --address, --address-file or --port."),
            QStringLiteral("FILE")},
        {QStringLiteral("port"), QStringLiteral("The supplies' port (default 10001)."), QStringLiteral("PORT")},
        {QStringLiteral("transport"), QStringLiteral("auto (TCP, then UDP), tcp or udp (default auto)."),
            QStringLiteral("TRANSPORT")},
        {QStringLiteral("timeout"),
            QStringLiteral("Time allowed for one wait for a reply, 10 to 1000 ms (default 50)."), QStringLiteral("MS")},
        {QStringLiteral("json"), QStringLiteral("One JSON object per result and line, for scripts.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")},
        {QStringLiteral("version"), QStringLiteral("Show the program's version.")},
    };
}

// The operator's set-point limits, for the commands that set a current.
QList<QCommandLineOption> limit_options()
{
    // The defaults named in these texts are those that limits_of() starts from, -10 and 10, and
    // are written out in both places.
    return {
        {QStringLiteral("min"), QStringLiteral("Lowest set-point allowed, whole amperes (default -10)."),
            QStringLiteral("AMPERES")},
        {QStringLiteral("max"), QStringLiteral("Highest set-point allowed, whole amperes (default 10)."),
            QStringLiteral("AMPERES")},
        {QStringLiteral("settings"),
            QStringLiteral("Take the limits not given from the console's settings (the limits only).")},
    };
}

// Gives the options that belong to one command. The result goes into the parser, into the
// command's help and into takes_value(), so an option added here is known to all three. The same
// name may appear under two commands, as --tolerance does for set and cycle, because a parser is
// built for one command at a time.
QList<QCommandLineOption> command_options(Command command)
{
    switch (command) {
    case Command::Set:
        // The list type is spelled out because a bare braced list cannot stand on the left of the
        // plus sign.
        return QList<QCommandLineOption>{
                   {QStringLiteral("ramp"), QStringLiteral("Ramp to the set-point at the programmed slew rate.")},
                   {QStringLiteral("wait"),
                       QStringLiteral("Return once the readback is within the tolerance of the set-point (exit 0), "
                                      "or after the wait's time-out (exit 1); progress on stderr.")},
                   {QStringLiteral("tolerance"),
                       QStringLiteral("With --wait: how near the readback must come, amperes (default %1).")
                           .arg(cycle::DEFAULT_TOLERANCE_A),
                       QStringLiteral("A")},
                   {QStringLiteral("wait-timeout"),
                       QStringLiteral("With --wait: the longest wait, seconds (default %1).").arg(SET_WAIT_DEFAULT_S),
                       QStringLiteral("S")},
               }
        + limit_options();
    case Command::Cycle:
        return QList<QCommandLineOption>{
                   {QStringLiteral("upper"), QStringLiteral("The upper current of each cycle, amperes."),
                       QStringLiteral("A")},
                   {QStringLiteral("lower"), QStringLiteral("The lower current of each cycle, amperes."),
                       QStringLiteral("A")},
                   {QStringLiteral("cycles"), QStringLiteral("How many cycles, 1 to %1.").arg(cycle::MAX_CYCLES),
                       QStringLiteral("N")},
                   {QStringLiteral("hold"), QStringLiteral("Seconds held at the upper and at the lower current."),
                       QStringLiteral("S")},
                   {QStringLiteral("hold-upper"),
                       QStringLiteral("Seconds held at the upper current, instead of --hold."), QStringLiteral("S")},
                   {QStringLiteral("hold-lower"),
                       QStringLiteral("Seconds held at the lower current, instead of --hold."), QStringLiteral("S")},
                   {QStringLiteral("final"), QStringLiteral("The working set-point the run ends at, amperes."),
                       QStringLiteral("A")},
                   {QStringLiteral("approach"),
                       QStringLiteral("The side the set-point is approached from: below (the default: each cycle goes "
                                      "upper, then lower) or above (lower, then upper)."),
                       QStringLiteral("SIDE")},
                   {QStringLiteral("tolerance"),
                       QStringLiteral("How near the readback must come to a leg's target, amperes (default %1).")
                           .arg(cycle::DEFAULT_TOLERANCE_A),
                       QStringLiteral("A")},
                   {QStringLiteral("slew"),
                       QStringLiteral("The slew rate of the run, whole A/s 1 to %1 (default: the rate in force); the "
                                      "rate in force before is restored after the run.")
                           .arg(supply::SLEW_RATE_MAX),
                       QStringLiteral("R")},
               }
        + limit_options();
    case Command::Watch:
        return {
            {QStringLiteral("interval"), QStringLiteral("Time between rows (default 1000 ms)."), QStringLiteral("MS")},
            {QStringLiteral("count"), QStringLiteral("Stop after N rows per supply."), QStringLiteral("N")},
            {QStringLiteral("duration"), QStringLiteral("Stop after S seconds."), QStringLiteral("S")},
            {QStringLiteral("csv"), QStringLiteral("CSV rows with a header line, as the console's log.")},
        };
    case Command::ParamsRead:
        return {
            {{QStringLiteral("o"), QStringLiteral("output")},
                QStringLiteral("Write the parameter file to FILE; with several supplies FILE holds {address}."),
                QStringLiteral("FILE")},
        };
    case Command::ParamsWrite:
        return {
            {QStringLiteral("password-file"),
                QStringLiteral("Read the access password from the first line of FILE (never give it as an argument)."),
                QStringLiteral("FILE")},
            {QStringLiteral("skip-closed"),
                QStringLiteral("Without the access password, write the open cells only and exit 0 all the same "
                               "(without this option a row not written is exit 1).")},
        };
    case Command::SnapshotRestore:
        return snapshot_options(command) + limit_options();
    default:
        // Commands without a case of their own land here as well, status or params diff for
        // instance, not just the snapshot commands.
        return snapshot_options(command);
    }
}

// Options of any subcommand that take a value, to find the subcommand words.
bool takes_value(const QString &arg)
{
    // The names are gathered once, at the first call, over the options of all commands, since the
    // subcommand is not known yet when this is asked. It follows that a name must not take a value
    // in one command and be a flag in another: the flag would swallow the word after it, possibly
    // the subcommand.
    static const QStringList names = [] {
        QStringList all;
        QList<QCommandLineOption> options = global_options();
        for (const CommandInfo &info : COMMANDS)
            options += command_options(info.command);
        for (const QCommandLineOption &o : options)
            if (!o.valueName().isEmpty())
                for (const QString &name : o.names())
                    all << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        return all;
    }();
    // The whole argument has to match. "--port" is found and its value is the next argument;
    // "--port=10001" is not found, which is right, because it carries its value itself and nothing
    // after it may be skipped.
    return names.contains(arg);
}

// Takes the mark off again, once and at the start only. Text without a mark comes back unchanged,
// so it can be applied to any value or positional argument, and has to be before the text is read
// as a number, used as a path or shown in a message.
QString unmarked(QString text)
{
    if (text.startsWith(NUMBER_MARK))
        text.remove(0, 1);
    return text;
}

// Lays options out in two columns. The first pass builds the left column, one entry per option in
// the same order, the second finds the widest entry, and the last joins both by index.
QString options_text(const QList<QCommandLineOption> &options)
{
    QStringList names;
    for (const QCommandLineOption &o : options) {
        QStringList forms;
        for (const QString &name : o.names())
            forms << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString text = forms.join(QLatin1String(", "));
        if (!o.valueName().isEmpty())
            text += QStringLiteral(" <%1>").arg(o.valueName());
        names << text;
    }
    int width = 0;
    for (const QString &name : names)
        width = std::max(width, static_cast<int>(name.size()));
    QString text;
    // A negative field width pads on the right. Among the global options the widest entry is "-a,
    // --address <ADDRESS>" with 23 characters, so "--json" with 6 is followed by 17 blanks and
    // then the two that separate the columns.
    for (int i = 0; i < options.size(); ++i)
        text += QStringLiteral("  %1  %2\n").arg(names.at(i), -width).arg(options.at(i).description());
    return text;
}

// Builds the help of one command from its table row and its options. For set the first line reads
// "Usage: kestrane-cli set [options] CURRENT". The heading "Options:" is left out when the command
// has none of its own.
QString command_help(Command command)
{
    const CommandInfo *info = info_of(command);
    QString text = QStringLiteral("Usage: kestrane-cli %1 [options]").arg(QLatin1String(info->words));
    if (*info->arguments)
        text += QLatin1Char(' ') + QLatin1String(info->arguments);
    text += QStringLiteral("\n%1\n\n").arg(QLatin1String(info->summary));
    if (!snapshot_help(command).isEmpty())
        text += snapshot_help(command) + QLatin1Char('\n');
    const QList<QCommandLineOption> own = command_options(command);
    if (!own.isEmpty())
        text += QStringLiteral("Options:\n") + options_text(own) + QLatin1Char('\n');
    text += QStringLiteral("Options of every command:\n") + options_text(global_options());
    return text + QLatin1Char('\n') + QLatin1String(EXIT_CODES) + QLatin1Char('\n') + QLatin1String(ENVIRONMENT);
}

// The parameter memory's three commands.
QString params_help()
{
    QString text = QStringLiteral("Usage: kestrane-cli params read|write|diff [options]\n"
                                  "The supplies' parameter memory of 31 cells, and parameter files (*.EP5).\n\n"
                                  "Commands:\n");
    // These three are listed by hand: a further params command in the table does not appear here
    // by itself.
    for (const Command command : {Command::ParamsRead, Command::ParamsWrite, Command::ParamsDiff}) {
        const CommandInfo *info = info_of(command);
        QString words = QLatin1String(info->words);
        if (*info->arguments)
            words += QLatin1Char(' ') + QLatin1String(info->arguments);
        // The left column is 22 wide and its longest entry, "params write FILE.EP5", has 21
        // characters. Longer words would not be cut but would push their summary out of line.
        // overview_text() uses the same width.
        text += QStringLiteral("  %1 %2\n").arg(words, -22).arg(QLatin1String(info->summary));
    }
    text += QStringLiteral("\n'kestrane-cli params COMMAND --help' shows the options of a command.\n\n");
    return text + QLatin1String(EXIT_CODES) + QLatin1Char('\n') + QLatin1String(ENVIRONMENT);
}

// Reads an option as a whole number between two inclusive bounds. On failure the result is empty
// and `error` holds a message with the range and the text as typed; on success `error` is not
// touched. It does not ask whether the option was given, so callers test isSet() first: an absent
// option would read as empty text and be refused.
std::optional<int> option_number(
    const QCommandLineParser &parser, const QString &name, int lowest, int highest, QString *error)
{
    const QString text = unmarked(parser.value(name));
    const std::optional<int> value = whole_number(text);
    if (!value || *value < lowest || *value > highest) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                     .arg(name)
                     .arg(lowest)
                     .arg(highest)
                     .arg(text);
        return std::nullopt;
    }
    return value;
}

// `source` says in the message where the text came from, so that a bad value in the console's
// settings is not blamed on an option.
std::optional<int> limit_from(const QString &text, const QString &source, QString *error)
{
    const std::optional<int> value = whole_number(text);
    if (!value)
        *error = QStringLiteral("%1 must be a whole number of amperes, not \"%2\"").arg(source, text);
    return value;
}

// The limits: the options, else the console's settings when asked, else the console's defaults.
std::optional<CurrentLimits> limits_of(const QCommandLineParser &parser, QString *error)
{
    // The defaults are kept as text so that they take the same way through limit_from() as
    // settings and options do. Each limit is settled by itself: with --settings and --min -5 the
    // minimum is -5 and the maximum still comes from the settings.
    QString min_text = QStringLiteral("-10");
    QString max_text = QStringLiteral("10");
    QString min_source = QStringLiteral("the default minimum");
    QString max_source = QStringLiteral("the default maximum");
    if (parser.isSet(QStringLiteral("settings"))) {
        const QSettings store = settings_store();
        min_text = store.value(QStringLiteral("min_current"), min_text).toString();
        max_text = store.value(QStringLiteral("max_current"), max_text).toString();
        min_source = QStringLiteral("the console's setting min_current");
        max_source = QStringLiteral("the console's setting max_current");
    }
    // Read after the settings so that an option replaces the stored value. The mark has to come
    // off here, as a minimum is often negative: "--min -5" arrives with the mark before the 5's
    // sign.
    if (parser.isSet(QStringLiteral("min"))) {
        min_text = unmarked(parser.value(QStringLiteral("min")));
        min_source = QStringLiteral("--min");
    }
    if (parser.isSet(QStringLiteral("max"))) {
        max_text = unmarked(parser.value(QStringLiteral("max")));
        max_source = QStringLiteral("--max");
    }
    const std::optional<int> min = limit_from(min_text, min_source, error);
    if (!min)
        return std::nullopt;
    const std::optional<int> max = limit_from(max_text, max_source, error);
    if (!max)
        return std::nullopt;
    // The console would clamp every set-point to the minimum; a script's
    // limits the wrong way round are a mistake to say, not a range to use.
    if (*min > *max) {
        *error = QStringLiteral("the minimum %1 A (%2) is above the maximum %3 A (%4)")
                     .arg(*min)
                     .arg(min_source)
                     .arg(*max)
                     .arg(max_source);
        return std::nullopt;
    }
    // Equal limits pass the test above and leave a single permitted value.
    return CurrentLimits{*min, *max};
}

// The plan of a cycling run from its options, checked against the limits.
std::optional<cycle::Plan> cycle_plan_of(const QCommandLineParser &parser, const CurrentLimits &limits, QString *error)
{
    // The name comes back without its dashes, and an empty one means that nothing is missing. This
    // is asked before any value is read, so an incomplete command line is told what to add rather
    // than that some value is bad.
    const QString missing
        = cycle::missing_plan_name([&](const char *name) { return parser.isSet(QLatin1String(name)); });
    if (!missing.isEmpty()) {
        *error = QStringLiteral("cycle needs --%1; 'kestrane-cli cycle --help' lists the options").arg(missing);
        return std::nullopt;
    }
    cycle::Plan plan;
    // An option that was not given yields no value at all, which read_plan can tell from one given
    // with an empty text.
    const auto text_of = [&](const char *name) -> std::optional<QString> {
        if (!parser.isSet(QLatin1String(name)))
            return std::nullopt;
        return unmarked(parser.value(QLatin1String(name)));
    };
    if (!cycle::read_plan(text_of, QStringLiteral("--"), &plan, error))
        return std::nullopt;
    // Readable values are not enough: the finished plan is also held against the operator's
    // limits. An empty text means that it is accepted.
    const QString refused = cycle::plan_error(plan, {limits.lowest(), limits.highest()});
    if (!refused.isEmpty()) {
        *error = QStringLiteral("the cycle is refused: %1").arg(refused);
        return std::nullopt;
    }
    return plan;
}

// The password: the first line of its file, without its line end. An empty
// one, or a file larger than a password file is, is refused: either would go
// out as the password unseen.
QString password_of(const QString &path, QString *error)
{
    QFile file(path);
    const QFileInfo info(path);
    // The kind of file is tested before the open, and the order matters: opening a FIFO could
    // block until someone writes to it. The message takes the file's own error only when the open
    // was really tried.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(path, info.isFile() ? file.errorString() : QStringLiteral("not a regular file"));
        return {};
    }
    if (info.size() > PASSWORD_FILE_MAX_BYTES) {
        *error = QStringLiteral("the password file %1 holds %2 bytes, more than the %3 a password file may")
                     .arg(path)
                     .arg(info.size())
                     .arg(PASSWORD_FILE_MAX_BYTES);
        return {};
    }
    // A file that got this far has at most 4096 bytes, so a limit of one more cannot cut the line
    // short.
    QString line = QString::fromUtf8(file.readLine(PASSWORD_FILE_MAX_BYTES + 1));
    // Strips the line end only, be it LF or CR LF. Blanks stay, as they may belong to the
    // password: "abc " followed by CR LF gives "abc " with its blank.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The empty line is still returned, so the caller has to go by `error` and not by the result.
    if (line.isEmpty())
        *error = QStringLiteral("the password file %1 holds no password on its first line").arg(path);
    return line;
}
} // namespace

// The command as typed, for messages, or an empty text for a command without a row such as
// Command::None.
QString command_name(Command command)
{
    const CommandInfo *info = info_of(command);
    return info ? QLatin1String(info->words) : QString();
}

// Reads a decimal whole number, with blanks around it allowed. "2.5", "0x10", an empty text and a
// number too large for an int, such as 2147483648, give no value instead of a rounded or cut one.
// The caller checks the range.
std::optional<int> whole_number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Splits text into addresses at commas, white space and line ends. The order is kept and
// duplicates stay in; whether an entry can be an address is checked in parse_arguments. It serves
// --address, the address file and the environment variable alike.
QStringList address_list(const QString &text)
{
    QStringList addresses;
    // Lines are separated first because a comment ends with its line. "a, b # old" followed by a
    // line "c" gives a, b and c. In a line without '#' the search returns -1, and left(-1) is the
    // whole line.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        // A comment runs from '#' to the line's end, after an address too.
        const QString trimmed = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        for (const QString &entry : trimmed.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
            addresses << entry;
    }
    return addresses;
}

// Reads a parameter file through the console's reader and then refuses what that reader would let
// pass. The checks go from the file as a whole to its single lines and stop at the first problem.
// The result carries either an error or the rows, so the caller tests the error before it takes
// any row.
ParamFileRead read_param_file_strictly(const QString &path)
{
    ParamFileRead read;
    if (!QFileInfo::exists(path)) {
        read.error = QStringLiteral("%1: no such file").arg(path);
        return read;
    }
    // The console's reader and its refusals: only a regular file (a FIFO or a
    // device would block the read or never end) of at most 1 MiB.
    const param_file::Read file = param_file::read_file(path, supply::CELL_COUNT);
    // A file without rows is let through for now: if it holds lines that are not parameter lines,
    // the check below can name the first of them, which says more than "no parameter lines".
    switch (file.failure) {
    case param_file::Read::None:
    case param_file::Read::NoRows:
        break;
    case param_file::Read::NotRegular:
        read.error = QStringLiteral("%1: not a regular file").arg(path);
        return read;
    case param_file::Read::TooLarge:
        read.error = QStringLiteral("%1: %2 bytes, more than a parameter file can be").arg(path).arg(file.size);
        return read;
    case param_file::Read::Unreadable:
        read.error = QStringLiteral("cannot read %1: %2").arg(path, file.error);
        return read;
    }
    // Text ends at a NUL byte, so every line after it would be lost unseen.
    const int nul = file.bytes.indexOf('\0');
    if (nul >= 0) {
        read.error
            = QStringLiteral("%1:%2: a NUL byte in the line").arg(path).arg(file.bytes.left(nul).count('\n') + 1);
        return read;
    }
    // On top of the console's reader: no line that it would skip or read
    // without a value, named by its number.
    const QList<param_file::RefusedLine> refused
        = param_file::refused_lines(param_file::text_of(file.bytes), supply::CELL_COUNT);
    if (!refused.isEmpty()) {
        // Only the first bad line is quoted, with the others counted: of three, the message shows
        // one and adds "(and 2 more such lines)".
        const param_file::RefusedLine &first = refused.first();
        read.error = QStringLiteral("%1:%2: not a parameter line (a row 0 to %3, a colon, the value): \"%4\"")
                         .arg(path)
                         .arg(first.number)
                         .arg(supply::CELL_COUNT - 1)
                         .arg(first.text);
        if (refused.size() > 1)
            read.error += QStringLiteral(" (and %1 more such lines)").arg(refused.size() - 1);
        return read;
    }
    // Reached without rows only when no line was refused either, as with an empty file.
    if (file.failure == param_file::Read::NoRows) {
        read.error = QStringLiteral("%1: no parameter lines").arg(path);
        return read;
    }
    // Each value goes out as it stands in the file: it must be text that
    // encodes back to the same bytes, without a CR that would end the command
    // line early. Of two lines for one row neither is taken on trust. The
    // console's reader takes the file in text mode, which drops every CR: the
    // file's own bytes are looked at here.
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly)) {
        read.error = QStringLiteral("cannot read %1: %2").arg(path, raw.errorString());
        return read;
    }
    // Splitting at LF keeps empty lines as entries, so the index plus one is the line's number in
    // the file.
    const QList<QByteArray> lines = raw.read(param_file::MAX_FILE_BYTES).split('\n');
    QMap<int, int> line_of_row;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray bytes = lines.at(i);
        // A single CR at the end belongs to a CR LF line end and is dropped. One that is left
        // after this, at the end or further in, is part of the line and is refused below.
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const int number = i + 1;
        QString text;
        if (!decode_utf8_exactly(bytes, &text)) {
            read.error = QStringLiteral("%1:%2: the line is not UTF-8 text").arg(path).arg(number);
            return read;
        }
        if (text.contains(QLatin1Char('\r'))) {
            read.error = QStringLiteral("%1:%2: a CR inside the line").arg(path).arg(number);
            return read;
        }
        int row = -1;
        QString value;
        // Lines that hold no row are passed over; refused_lines() has already had its say on them.
        if (!param_file::parse_line(QStringRef(&text), supply::CELL_COUNT, &row, &value))
            continue;
        if (line_of_row.contains(row)) {
            read.error = QStringLiteral("%1:%2: row %3 again, first on line %4")
                             .arg(path)
                             .arg(number)
                             .arg(row)
                             .arg(line_of_row.value(row));
            return read;
        }
        line_of_row.insert(row, number);
    }
    // The rows handed out are those of the console's reader. The pass over the raw bytes only
    // checks and changes nothing in them.
    read.rows = file.rows;
    return read;
}

// Builds the general help from the command table, so a new row shows up here without further work.
// It is shown when help is asked for and no subcommand was found.
QString overview_text()
{
    QString text = QStringLiteral("Usage: kestrane-cli COMMAND [options]\n"
                                  "The supplies' commands of the Kestrane console, for scripts. Each command runs\n"
                                  "against every supply given, one after the other.\n\n"
                                  "Commands:\n");
    for (const CommandInfo &info : COMMANDS) {
        QString words = QLatin1String(info.words);
        if (*info.arguments)
            words += QLatin1Char(' ') + QLatin1String(info.arguments);
        text += QStringLiteral("  %1 %2\n").arg(words, -22).arg(QLatin1String(info.summary));
    }
    text += QStringLiteral("\n'kestrane-cli COMMAND --help' shows the options of a command. Every command needs\n"
                           "addresses (--address, --address-file, --hall-file or KESTRANE_ADDRESS); there is no\n"
                           "default.\n"
                           "Output is for people unless --json is given.\n\n");
    return text + QLatin1String(EXIT_CODES) + QLatin1Char('\n') + QLatin1String(ENVIRONMENT);
}

// Works in a fixed order: raw arguments, subcommand, option parser, addresses, link options, and
// last the values of the command. Later steps rely on earlier ones, as the parameter files need
// the list of addresses. A request for help or the version returns before addresses are asked for.
// Files are read here too, so a bad one shows before any supply's turn comes.
Parsed parse_arguments(const QStringList &arguments, const QProcessEnvironment &environment)
{
    Parsed parsed;
    // An alias into the result, so whatever has been filled in by the time of an early return goes
    // out with it.
    Invocation &inv = parsed.invocation;

    QStringList args;
    for (const QString &arg : arguments) {
        // The password would be seen by every user of the machine in the process list.
        if (arg == QLatin1String("--password") || arg.startsWith(QLatin1String("--password="))
            || arg == QLatin1String("-p")) {
            parsed.error = QStringLiteral("the password is never taken from the command line: "
                                          "use --password-file FILE or KESTRANE_PASSWORD");
            return parsed;
        }
        // Marks an argument that begins with a minus and a digit, or a minus, a point and a digit:
        // "-2.5" and "-.5" are marked, "-a" and "--min=-5" are not. Only the start is looked at,
        // so "-2x" is marked too and is refused later as a value instead of as an unknown option.
        static const QRegularExpression negative(QStringLiteral("\\A-(?:[0-9]|\\.[0-9])"));
        args << (negative.match(arg).hasMatch() ? NUMBER_MARK + arg : arg);
    }

    // The subcommand: the first words that are neither options nor their values.
    QStringList words;
    // This search runs before the parser exists, because the parser needs the subcommand's
    // options. With "--port 10001 set 2.5" the option is known to take a value, 10001 is skipped
    // with it, and the words are "set" and "2.5".
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Words after a bare "--" are not looked at here, so the subcommand has to stand before
        // it.
        if (arg == QLatin1String("--"))
            break;
        if (arg.startsWith(QLatin1Char('-'))) {
            if (takes_value(arg))
                ++i;
            continue;
        }
        words << arg;
    }
    if (words.isEmpty()) {
        // Without a subcommand the arguments are searched directly, as no parser has been built.
        // The version wins when both it and the help are asked for.
        if (args.contains(QLatin1String("--version"))) {
            inv.version = true;
            return parsed;
        }
        if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
            inv.help = true;
            parsed.help_text = overview_text();
            return parsed;
        }
        parsed.error = QStringLiteral("no command given; 'kestrane-cli --help' lists them");
        return parsed;
    }
    int command_words = 1;
    for (const CommandInfo &info : COMMANDS) {
        // Compares as many leading words as the command has. "params" alone does not match "params
        // read", since mid() then yields one word against two, and the command stays None.
        const QStringList typed = QString::fromLatin1(info.words).split(QLatin1Char(' '));
        if (words.mid(0, typed.size()) == typed) {
            inv.command = info.command;
            command_words = typed.size();
            break;
        }
    }
    // Covers "params --help", where the second word is absent or unknown. It has to come before
    // the error below, which would otherwise answer the request for help.
    if (inv.command == Command::None && words.first() == QLatin1String("params")
        && (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")))) {
        inv.help = true;
        parsed.help_text = params_help();
        return parsed;
    }
    if (inv.command == Command::None) {
        parsed.error = words.first() == QLatin1String("params") ? QStringLiteral("'params' takes read, write or diff")
            : words.first() == QLatin1String("snapshot")
            ? QStringLiteral("'snapshot' takes save, diff or restore")
            : QStringLiteral("unknown command \"%1\"; 'kestrane-cli --help' lists them").arg(words.first());
        return parsed;
    }

    // The parser knows the global options and those of this command only, so "set 1 --csv" fails
    // as an unknown option. parse() is used rather than process() because process() would print
    // and end the program by itself.
    QCommandLineParser parser;
    parser.addOptions(global_options());
    parser.addOptions(command_options(inv.command));
    // The parser takes the first entry of its list for the program's name and skips it. The
    // arguments come without one, so a name is put in front.
    if (!parser.parse(QStringList{QStringLiteral("kestrane-cli")} + args)) {
        parsed.error = unmarked(parser.errorText())
            + QStringLiteral("; 'kestrane-cli %1 --help' lists the options").arg(command_name(inv.command));
        return parsed;
    }
    // Comes before the arguments are counted and the addresses are sought, so "set --help" works
    // without a current and without a supply.
    if (parser.isSet(QStringLiteral("help"))) {
        inv.help = true;
        parsed.help_text = command_help(inv.command);
        return parsed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        inv.version = true;
        return parsed;
    }

    // The positional arguments still begin with the subcommand's own words, one or two of them,
    // which are dropped here. Of "params write a.EP5" just "a.EP5" remains.
    QStringList positional;
    for (const QString &arg : parser.positionalArguments().mid(command_words))
        positional << unmarked(arg);
    const int wanted = inv.command == Command::Set || inv.command == Command::ParamsWrite
            || inv.command == Command::ParamsDiff || is_snapshot_command(inv.command)
        ? 1
        : 0;
    const int optional = inv.command == Command::Slew ? 1 : 0;
    // Set, the snapshot commands, params write and params diff need exactly one argument, slew
    // takes none or one, and the others none. The cases below rely on this when they call first().
    if (positional.size() < wanted || positional.size() > wanted + optional) {
        parsed.error = QStringLiteral("usage: kestrane-cli %1 %2")
                           .arg(command_name(inv.command), QLatin1String(info_of(inv.command)->arguments));
        return parsed;
    }

    // Where the supplies are: never a default.
    QStringList addresses;
    // The option may be repeated, and one value may itself hold several addresses separated by
    // commas.
    for (const QString &value : parser.values(QStringLiteral("address")))
        addresses += address_list(unmarked(value));
    if (parser.isSet(QStringLiteral("address-file"))) {
        QString error;
        const QString path = unmarked(parser.value(QStringLiteral("address-file")));
        QFile file(path);
        if (!QFileInfo(path).isFile() || QFileInfo(path).size() > INPUT_FILE_MAX_BYTES
            || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            parsed.error = QStringLiteral("cannot read the address file %1").arg(path);
            return parsed;
        }
        // The file's addresses are added after those from --address; giving both is allowed.
        addresses += address_list(QString::fromUtf8(file.readAll()));
    }
    if (parser.isSet(QStringLiteral("hall-file"))) {
        // A hall file names the supplies whole: each with its own port.
        if (parser.isSet(QStringLiteral("address")) || parser.isSet(QStringLiteral("address-file"))
            || parser.isSet(QStringLiteral("port"))) {
            parsed.error = QStringLiteral("--hall-file names the supplies and their ports: "
                                          "give it without --address, --address-file or --port");
            return parsed;
        }
        const QString path = unmarked(parser.value(QStringLiteral("hall-file")));
        const HallFile hall = read_hall_file(path);
        if (!hall.problem.isEmpty()) {
            parsed.error = QStringLiteral("the hall file %1").arg(hall.problem);
            return parsed;
        }
        if (hall.supplies.isEmpty()) {
            parsed.error = QStringLiteral("the hall file %1 names no supply").arg(path);
            return parsed;
        }
        // The three lists are filled in step, so an index means the same supply in all of them.
        // This holds because --address and --address-file were refused above, so nothing stands in
        // the address list yet. Without a hall file nothing is added to the ports and names.
        for (const HallSupply &s : hall.supplies) {
            addresses << s.address;
            inv.ports << s.port;
            inv.names << s.name;
        }
    }
    // The environment counts only when neither option was given. An address file that holds
    // nothing but comments therefore ends in the error below, instead of quietly turning to the
    // supplies named in the environment.
    if (addresses.isEmpty() && !parser.isSet(QStringLiteral("address"))
        && !parser.isSet(QStringLiteral("address-file")))
        addresses = address_list(environment.value(QStringLiteral("KESTRANE_ADDRESS")));
    if (addresses.isEmpty()) {
        parsed.error
            = QStringLiteral("no supply address: give --address, --address-file, --hall-file or KESTRANE_ADDRESS");
        return parsed;
    }
    // A host name is looked up at the connect, where a name that does not
    // resolve is a link failure of its own supply.
    for (const QString &address : addresses) {
        // Only the form is judged. One bad entry refuses the whole command, even when the others
        // are fine.
        if (QHostAddress(address).isNull() && !is_host_name(address)) {
            parsed.error = QStringLiteral("\"%1\" is not an IP address or a host name").arg(address);
            return parsed;
        }
    }
    inv.addresses = addresses;

    if (parser.isSet(QStringLiteral("port"))) {
        const std::optional<int> port = option_number(parser, QStringLiteral("port"), 0, 65535, &parsed.error);
        if (!port)
            return parsed;
        inv.port = *port;
    } else {
        // Also taken with a hall file, where --port was refused above; the ports from that file
        // are in inv.ports. The help of --port gives the default as a literal.
        inv.port = supply::FACTORY_PORT;
    }
    if (parser.isSet(QStringLiteral("transport"))) {
        // The names are compared as they stand, in lower case: "TCP" is refused.
        const QString name = unmarked(parser.value(QStringLiteral("transport")));
        if (name == QLatin1String("auto"))
            inv.transport = Transport::Auto;
        else if (name == QLatin1String("tcp"))
            inv.transport = Transport::Tcp;
        else if (name == QLatin1String("udp"))
            inv.transport = Transport::Udp;
        else {
            parsed.error = QStringLiteral("--transport takes auto, tcp or udp, not \"%1\"").arg(name);
            return parsed;
        }
    }
    // The default is set first and replaced only by a value that passed its bounds.
    inv.reply_timeout_ms = supply::DEFAULT_REPLY_WAIT_MS;
    if (parser.isSet(QStringLiteral("timeout"))) {
        const std::optional<int> ms = option_number(
            parser, QStringLiteral("timeout"), supply::REPLY_WAIT_MIN_MS, supply::REPLY_WAIT_MAX_MS, &parsed.error);
        if (!ms)
            return parsed;
        inv.reply_timeout_ms = *ms;
    }
    inv.json = parser.isSet(QStringLiteral("json"));

    // Handed to the reader of the snapshot options, so that the values it gets through this are
    // already free of the number mark.
    const auto option_text = [&](const QString &name) { return unmarked(parser.value(name)); };
    switch (inv.command) {
    case Command::Set: {
        const ParsedNumber current = parse_number(positional.first());
        if (!current.ok) {
            parsed.error = QStringLiteral("the current \"%1\" is not a number").arg(positional.first());
            return parsed;
        }
        inv.ramp = parser.isSet(QStringLiteral("ramp"));
        // The limits have to be known before the set-point can be judged. limits_of() has put its
        // message into parsed.error when it returns nothing.
        const std::optional<CurrentLimits> limits = limits_of(parser, &parsed.error);
        if (!limits)
            return parsed;
        inv.limits = *limits;
        // The console's field keeps four decimals and its limits bound it.
        const double setpoint = supply::setpoint_text(current.value).toDouble();
        // The test is on the value after its way through the set-point text, not on the number as
        // typed. At four decimals 10.00004 becomes 10.0000 and passes a maximum of 10, while
        // 10.0001 is refused. Both limits are themselves allowed.
        if (setpoint < inv.limits.lowest() || setpoint > inv.limits.highest()) {
            parsed.error = QStringLiteral("the set-point %1 A is outside the operator limits %2 to %3 A")
                               .arg(format_fixed(setpoint, supply::SETPOINT_FIELD_DECIMALS))
                               .arg(inv.limits.lowest())
                               .arg(inv.limits.highest());
            return parsed;
        }
        // The value that was checked is the one stored, so no further digit of the typed number
        // gets past the limits.
        inv.setpoint = setpoint;
        inv.wait = parser.isSet(QStringLiteral("wait"));
        // These two mean nothing without --wait, so giving them alone is refused rather than
        // ignored.
        for (const char *name : {"tolerance", "wait-timeout"}) {
            if (!inv.wait && parser.isSet(QLatin1String(name))) {
                parsed.error = QStringLiteral("--%1 is given with --wait only").arg(QLatin1String(name));
                return parsed;
            }
        }
        if (parser.isSet(QStringLiteral("tolerance"))) {
            const QString text = unmarked(parser.value(QStringLiteral("tolerance")));
            const ParsedNumber a = parse_number(text);
            // Written as "not above 0" so that NaN is refused as well: a comparison with it is
            // false either way.
            if (!a.ok || !(a.value > 0.0)) {
                parsed.error = QStringLiteral("--tolerance takes a number of amperes above 0, not \"%1\"").arg(text);
                return parsed;
            }
            inv.wait_tolerance_a = a.value;
        }
        if (parser.isSet(QStringLiteral("wait-timeout"))) {
            const QString text = unmarked(parser.value(QStringLiteral("wait-timeout")));
            const ParsedNumber t = parse_number(text);
            // The same form keeps NaN out here, and the upper bound also refuses infinity.
            if (!t.ok || !(t.value > 0.0) || t.value > SET_WAIT_MAX_S) {
                parsed.error = QStringLiteral("--wait-timeout takes a number of seconds above 0 and at most %1, "
                                              "not \"%2\"")
                                   .arg(SET_WAIT_MAX_S)
                                   .arg(text);
                return parsed;
            }
            inv.wait_timeout_s = t.value;
        }
        break;
    }
    case Command::Cycle: {
        // The limits come first because the plan is checked against them.
        const std::optional<CurrentLimits> limits = limits_of(parser, &parsed.error);
        if (!limits)
            return parsed;
        inv.limits = *limits;
        const std::optional<cycle::Plan> plan = cycle_plan_of(parser, inv.limits, &parsed.error);
        if (!plan)
            return parsed;
        inv.cycle_plan = *plan;
        break;
    }
    case Command::Slew:
        // Without an argument nothing is stored in inv.slew_rate. A rate has to be whole, so "2.5"
        // is refused and not rounded.
        if (!positional.isEmpty()) {
            const std::optional<int> rate = whole_number(positional.first());
            if (!rate || *rate < supply::SLEW_RATE_MIN || *rate > supply::SLEW_RATE_MAX) {
                parsed.error = QStringLiteral("the slew rate takes a whole number from %1 to %2 A/s, not \"%3\"")
                                   .arg(supply::SLEW_RATE_MIN)
                                   .arg(supply::SLEW_RATE_MAX)
                                   .arg(positional.first());
                return parsed;
            }
            inv.slew_rate = rate;
        }
        break;
    case Command::Watch: {
        inv.interval_ms = WATCH_INTERVAL_MS;
        if (parser.isSet(QStringLiteral("interval"))) {
            // Zero is allowed; the upper bound of 86400000 ms is 24 hours.
            const std::optional<int> ms = option_number(parser, QStringLiteral("interval"), 0, 86400000, &parsed.error);
            if (!ms)
                return parsed;
            inv.interval_ms = *ms;
        }
        // Both would set an end to the watch, so only one may be given. With neither, no end is
        // stored.
        if (parser.isSet(QStringLiteral("count")) && parser.isSet(QStringLiteral("duration"))) {
            parsed.error = QStringLiteral("give --count or --duration, not both");
            return parsed;
        }
        if (parser.isSet(QStringLiteral("count"))) {
            // The upper bound 1 << 30 is 1073741824, which still fits an int.
            const std::optional<int> n = option_number(parser, QStringLiteral("count"), 1, 1 << 30, &parsed.error);
            if (!n)
                return parsed;
            inv.count = n;
        }
        if (parser.isSet(QStringLiteral("duration"))) {
            const QString text = unmarked(parser.value(QStringLiteral("duration")));
            const ParsedNumber s = parse_number(text);
            if (!s.ok || s.value <= 0 || s.value > 1e9) {
                parsed.error = QStringLiteral("--duration takes a number of seconds above 0, not \"%1\"").arg(text);
                return parsed;
            }
            inv.duration_s = s.value;
        }
        inv.csv = parser.isSet(QStringLiteral("csv"));
        // The parser cannot rule this pair out, as --json is a global option and --csv belongs to
        // watch, so it is tested here.
        if (inv.csv && inv.json) {
            parsed.error = QStringLiteral("give --csv or --json, not both");
            return parsed;
        }
        break;
    }
    case Command::SnapshotRestore: {
        const std::optional<CurrentLimits> limits = limits_of(parser, &parsed.error);
        if (!limits)
            return parsed;
        inv.limits = *limits;
        // The reader returns its message, empty on success, and this assignment overwrites
        // parsed.error. The limits are therefore read before it, with a return of their own.
        parsed.error = read_snapshot_options(inv.command, parser, positional.first(), option_text, &inv.snapshot);
        if (!parsed.error.isEmpty())
            return parsed;
        break;
    }
    case Command::SnapshotSave:
    case Command::SnapshotDiff:
        // Save and diff are not offered the limit options, so limits_of() is not called for them;
        // Qt prints a warning when a parser is asked for an option that it was not given.
        parsed.error = read_snapshot_options(inv.command, parser, positional.first(), option_text, &inv.snapshot);
        if (!parsed.error.isEmpty())
            return parsed;
        break;
    case Command::ParamsRead:
        // Without --output the value is empty, and both checks below are then passed over.
        inv.output_path = unmarked(parser.value(QStringLiteral("output")));
        if (inv.addresses.size() > 1 && !inv.output_path.isEmpty()
            && !inv.output_path.contains(QLatin1String("{address}"))) {
            parsed.error = QStringLiteral("with several supplies the output file needs {address} in its name");
            return parsed;
        }
        if (!inv.output_path.isEmpty()) {
            // absolutePath() resolves a bare file name against the current folder, so "cells.EP5"
            // tests that one. Testing now keeps a wrong folder from showing only after the cells
            // were read.
            const QFileInfo folder(QFileInfo(inv.output_path).absolutePath());
            if (!folder.isDir() || !folder.isWritable()) {
                parsed.error = QStringLiteral("cannot write into the folder %1").arg(folder.filePath());
                return parsed;
            }
        }
        break;
    case Command::ParamsWrite:
    case Command::ParamsDiff: {
        // One file for all, or with {address} in its name one file per supply.
        inv.param_file_path = positional.first();
        // The files for all supplies are read before the command gets to work, so a bad file for
        // the third supply stops it before the first is written. Without {address} in the name the
        // same file is read again for each address.
        for (const QString &address : inv.addresses) {
            // replace() changes the string it is called on, so it works on a copy and leaves the
            // pattern whole for the next supply. "{address}.EP5" becomes "magnet1.EP5" for a
            // supply named magnet1.
            const QString path = QString(inv.param_file_path).replace(QLatin1String("{address}"), address);
            const ParamFileRead file = read_param_file_strictly(path);
            if (!file.error.isEmpty()) {
                parsed.error = file.error;
                return parsed;
            }
            // The entries are keyed by the address text, so code that looks them up has to use the
            // same spelling as in inv.addresses.
            inv.file_paths.insert(address, path);
            inv.file_rows.insert(address, file.rows);
        }
        if (inv.command == Command::ParamsWrite) {
            inv.skip_closed = parser.isSet(QStringLiteral("skip-closed"));
            // The file goes before the environment variable, which is not even looked at when the
            // option is given. With neither, inv.password is not assigned, and that is not the
            // same as an empty password, which is refused from both sources.
            if (parser.isSet(QStringLiteral("password-file"))) {
                QString error;
                const QString password = password_of(unmarked(parser.value(QStringLiteral("password-file"))), &error);
                if (!error.isEmpty()) {
                    parsed.error = error;
                    return parsed;
                }
                inv.password = password;
            } else if (environment.contains(QStringLiteral("KESTRANE_PASSWORD"))) {
                inv.password = environment.value(QStringLiteral("KESTRANE_PASSWORD"));
                if (inv.password->isEmpty()) {
                    parsed.error = QStringLiteral("KESTRANE_PASSWORD is set but empty");
                    return parsed;
                }
            }
        }
        break;
    }
    // The remaining commands, such as on, off and stop-ramp, take no values beyond the ones
    // already read.
    default:
        break;
    }
    // Only a parse that met no error gets here, so parsed.error is empty and the invocation holds
    // checked values.
    return parsed;
}

} // namespace cli
