/*
 * Checks the simulator's option parser against a second, simpler reading of the same arguments.
 * The help text supplies the option names and tells which take a value; a walk over the arguments
 * uses that to record each option's last value and how the reading ends. Help and version results
 * must match the end of the walk, while an error needs only a message. An accepted command line
 * must have been walked to its end, and its options are then compared with the recorded values, a
 * table of ranges and the rules that tie options together.
 */
#include <cmath>

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "sim_options.h"

namespace {

// The options that --help lists, each with whether it takes a value.
const QHash<QString, bool> &listed_options()
{
    // Built on the first call and kept for later inputs, so the help text is parsed only once per
    // process.
    static const QHash<QString, bool> listed = [] {
        QHash<QString, bool> options;
        // A value name starts with a capital and holds no lower-case letters: "HOST:PORT" matches,
        // "Show" does not. This is what separates an option's value from the first word of its
        // description.
        static const QRegularExpression value_name(QStringLiteral("\\A[A-Z][A-Z0-9/:\\[\\]_]*\\z"));
        for (const QString &line : sim::usage_text().split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("  -")))
                continue;
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QStringList names;
            int at = 0;
            // Collects the spellings at the start of the line. "  -x, --example NUM" gives -x and
            // --example, both taking a value because NUM follows them.
            while (at < words.size() && words.at(at).startsWith(QLatin1Char('-'))) {
                QString name = words.at(at++);
                if (name.endsWith(QLatin1Char(',')))
                    name.chop(1);
                names.append(name);
            }
            const bool takes_value = at < words.size() && value_name.match(words.at(at)).hasMatch();
            for (const QString &name : names)
                options.insert(name, takes_value);
        }
        // If the layout of the help changed and the scan found too little, valid options would
        // look unlisted and the walk would disagree with the parser for the wrong reason. This
        // stops with a clear message instead.
        if (options.size() < 10 || !options.contains(QStringLiteral("--port")))
            kf::violated("the help lists the simulator's options", __FILE__, __LINE__);
        return options;
    }();
    return listed;
}

struct Range
{
    // Both bounds are inclusive.
    double low;
    double high;
    // Reads the option's field as a double, so that integer and floating-point options share one
    // comparison. The lambdas in the table capture nothing, which lets them convert to this plain
    // function pointer.
    double (*value)(const sim::Options &);
};

// The ranges that the parser's messages give for the numeric options.
const QHash<QString, Range> &ranges()
{
    using O = sim::Options;
    // The integer limits lie far below 2^53, so integers within them convert to double exactly. An
    // option added to the parser with a numeric range needs a row here, or its value goes
    // unchecked.
    static const QHash<QString, Range> table = {
        {QStringLiteral("--port"), {0, 65535, [](const O &o) { return double(o.port); }}},
        {QStringLiteral("--menu-port"), {0, 65535, [](const O &o) { return double(o.menu_port); }}},
        {QStringLiteral("--command-port"), {0, 65535, [](const O &o) { return double(o.command_port); }}},
        {QStringLiteral("--reboot-ms"), {0, 600000, [](const O &o) { return double(o.reboot_ms); }}},
        {QStringLiteral("--baud"), {0, 4000000, [](const O &o) { return double(o.baud); }}},
        {QStringLiteral("--load-r"), {0, 1e6, [](const O &o) { return o.load_r_ohm; }}},
        {QStringLiteral("--load-l"), {0, 1e3, [](const O &o) { return o.load_l_henry; }}},
        {QStringLiteral("--current-limit"), {0, 1e5, [](const O &o) { return o.current_limit_a; }}},
        {QStringLiteral("--voltage-limit"), {0.001, 1e5, [](const O &o) { return o.voltage_limit_v; }}},
        {QStringLiteral("--slew"), {0, 1e6, [](const O &o) { return o.slew_a_per_s; }}},
        {QStringLiteral("--max-slew"), {0, 1e6, [](const O &o) { return o.max_slew_a_per_s; }}},
        {QStringLiteral("--dc-link"), {0, 1e5, [](const O &o) { return o.dc_link_v; }}},
        {QStringLiteral("--ambient"), {-100, 300, [](const O &o) { return o.ambient_c; }}},
        {QStringLiteral("--noise"), {0, 1000, [](const O &o) { return o.noise; }}},
        {QStringLiteral("--seed"), {0, 4294967295.0, [](const O &o) { return double(o.seed); }}},
        {QStringLiteral("--delay-ms"), {0, 600000, [](const O &o) { return double(o.delay_ms); }}},
        {QStringLiteral("--probe-delay-ms"), {0, 600000, [](const O &o) { return double(o.probe_delay_ms); }}},
        {QStringLiteral("--drop-after"), {0, 1e9, [](const O &o) { return double(o.drop_after); }}},
        {QStringLiteral("--unsolicited-every"),
            {0, 3600000, [](const O &o) { return double(o.unsolicited_every_ms); }}},
        {QStringLiteral("--garbage"), {0, 65536, [](const O &o) { return double(o.garbage_bytes); }}},
        {QStringLiteral("--garbage-every"), {0, 3600000, [](const O &o) { return double(o.garbage_every_ms); }}},
    };
    return table;
}

bool is_field_text(const QString &text)
{
    return !text.isEmpty() && !text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('\n'));
}

// End is both the starting state and the condition for going on; setting another value stops the
// walk.
enum class Walk { End, Help, Version, Malformed };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QStringList args;
    // Splitting at NUL lets an argument hold spaces and line breaks. Empty input still gives one
    // empty argument.
    for (const QByteArray &arg : bytes.split('\0'))
        args.append(QString::fromUtf8(arg));
    if (args.size() > 40)
        return 0;

    sim::Options options;
    QString error;
    const sim::ParseResult result = sim::parse_options(args, &options, &error);
    if (result == sim::ParseResult::Error)
        FUZZ_REQUIRE(!error.isEmpty());

    // Read the command line as the help describes it, up to the first word
    // that ends the reading.
    const QHash<QString, bool> &listed = listed_options();
    // Inserting again replaces the earlier value: "--port 1 --port=2" leaves 2.
    QHash<QString, QString> last_value;
    Walk walk = Walk::End;
    for (int i = 0; i < args.size() && walk == Walk::End; ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("--h")) {
            walk = Walk::Help;
        } else if (arg == QLatin1String("--version")) {
            walk = Walk::Version;
        } else if (arg == QLatin1String("--v")) {
            // Unlike --version, this does not end the reading, and neither does a v in a one-dash
            // group.
            continue;
        } else if (arg == QLatin1String("--")) {
            // The end of the options: nothing may follow.
            if (i + 1 < args.size())
                walk = Walk::Malformed;
            // When "--" is the last argument, the walk stays at End and the command line can still
            // be accepted.
            break;
        } else if (arg.size() > 1 && arg.at(0) == QLatin1Char('-') && arg.at(1) != QLatin1Char('-')) {
            // One dash: the one-letter options -v and -h, alone or run together ("-vh").
            for (int at = 1; at < arg.size() && walk == Walk::End; ++at) {
                // The first deciding letter wins: "-vh" and "-hx" end as Help, "-vx" as Malformed.
                if (arg.at(at) == QLatin1Char('h'))
                    walk = Walk::Help;
                else if (arg.at(at) != QLatin1Char('v'))
                    walk = Walk::Malformed;
            }
        } else if (!arg.startsWith(QLatin1String("--"))) {
            // Bare words end here, as do an empty argument and a single "-".
            walk = Walk::Malformed;
        } else {
            // Only the first '=' separates, so "--model=a=b" has the value "a=b".
            const int eq = arg.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? arg : arg.left(eq);
            const auto option = listed.constFind(name);
            // The plain forms of these two were handled above, so here they can only carry
            // "=value", which is malformed. The iterator may be the end one, so it must not be
            // dereferenced before this has been tested.
            const bool unlisted
                = option == listed.cend() || name == QLatin1String("--help") || name == QLatin1String("--version");
            // An option that is not listed, or a flag given a value.
            if (unlisted || (!*option && eq >= 0)) {
                walk = Walk::Malformed;
            } else if (*option) {
                // A separate value is the next argument whatever it looks like: "--port --help"
                // records "--help" as the port and skips it, so it does not count as a request for
                // help.
                if (eq >= 0)
                    last_value.insert(name, arg.mid(eq + 1));
                else if (i + 1 < args.size())
                    last_value.insert(name, args.at(++i));
                else
                    walk = Walk::Malformed;
            }
        }
    }

    switch (result) {
    case sim::ParseResult::Help:
        FUZZ_REQUIRE(walk == Walk::Help);
        return 0;
    case sim::ParseResult::Version:
        FUZZ_REQUIRE(walk == Walk::Version);
        return 0;
    // The walk is not compared here, because it does not judge values: it reaches End on "--port
    // 70000", which is out of range.
    case sim::ParseResult::Error:
        return 0;
    case sim::ParseResult::Run:
        break;
    }

    // Accepted: only listed options, each numeric value within its range and
    // the last one given being the one in force.
    FUZZ_REQUIRE(walk == Walk::End);
    for (auto it = last_value.cbegin(); it != last_value.cend(); ++it) {
        const auto range = ranges().constFind(it.key());
        if (range == ranges().cend())
            continue;
        bool ok = false;
        const double given = it.value().trimmed().toDouble(&ok);
        // A NaN fails the comparisons, so it cannot pass as a value within the range.
        FUZZ_REQUIRE(ok && given >= range->low && given <= range->high);
        // The comparison is exact, so an accepted value may not be clamped or rounded on its way
        // into the options.
        FUZZ_REQUIRE(range->value(options) == given);
    }
    // This also covers options that were not given, so the defaults have to lie within the ranges.
    for (const Range &range : ranges())
        FUZZ_REQUIRE(std::isfinite(range.value(options)) && range.value(options) >= range.low
            && range.value(options) <= range.high);
    // The table alone would let 1 to 49 through.
    FUZZ_REQUIRE(options.baud == 0 || options.baud >= 50); // 0: no serial line
    FUZZ_REQUIRE(options.split_pieces >= 1 && options.split_pieces <= 1000);
    FUZZ_REQUIRE(options.split_gap_ms >= 0 && options.split_gap_ms <= 60000);
    for (const int cell : options.nak_cells)
        FUZZ_REQUIRE(cell >= 0 && cell < sim::CELL_COUNT);
    FUZZ_REQUIRE(is_field_text(options.model) && is_field_text(options.firmware));
    FUZZ_REQUIRE(!options.address.isNull());
    if (last_value.contains(QStringLiteral("--memory-file")))
        FUZZ_REQUIRE(!options.memory_file.isEmpty());
    // Port 0 asks the system for a free port, so zeros do not clash. The main port counts only
    // when TCP is on as well.
    if (options.module && options.tcp && options.port != 0)
        FUZZ_REQUIRE(options.port != options.menu_port && options.port != options.command_port);
    // Testing one port for zero is enough: if the two are equal, both are zero or neither is.
    if (options.module && options.menu_port != 0)
        FUZZ_REQUIRE(options.menu_port != options.command_port);
    return 0;
}
