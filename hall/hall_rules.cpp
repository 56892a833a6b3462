/*
 * Holds the hall's rules apart from its windows: how a reading is judged against its levels, how
 * level settings are parsed and checked, how conditions become alarm entries, and what the command
 * line asks for. Conditions pass through AlarmList::update, which matches them to entries by
 * supply and key; an entry leaves once it is both cleared and acknowledged, in whichever order
 * that happens.
 */
#include "hall/hall_rules.h"

#include <cmath>

#include <QCommandLineOption>
#include <QCommandLineParser>

// Alarm levels are tested first, so a value beyond both levels is an alarm. The comparisons are
// strict: a value exactly on a level has not crossed it. A level that is not set never triggers,
// and NaN gives None.
Severity level_severity(double value, const QuantityLevels &l)
{
    if ((l.alarm_low && value < *l.alarm_low) || (l.alarm_high && value > *l.alarm_high))
        return Severity::Alarm;
    if ((l.warn_low && value < *l.warn_low) || (l.warn_high && value > *l.warn_high))
        return Severity::Warning;
    return Severity::None;
}

QString levels_problem(const QuantityLevels &l)
{
    // Each level that is set is compared with the last one set before it, which is enough to prove
    // the whole order. Alarm low 5 and warning high 3, with no warning low, give "the warning high
    // level 3 lies below the alarm low level 5". Equal levels pass.
    const std::optional<double> order[] = {l.alarm_low, l.warn_low, l.warn_high, l.alarm_high};
    const char *names[] = {"alarm low", "warning low", "warning high", "alarm high"};
    int last = -1;
    for (int i = 0; i < 4; ++i) {
        if (!order[i])
            continue;
        if (last >= 0 && *order[i] < *order[last])
            return QStringLiteral("the %1 level %2 lies below the %3 level %4")
                .arg(
                    QLatin1String(names[i]), level_text(order[i]), QLatin1String(names[last]), level_text(order[last]));
        last = i;
    }
    return {};
}

bool parse_level(const QString &text, std::optional<double> *level)
{
    // Blank text is a valid entry and means no level. On failure *level keeps its former value.
    if (text.trimmed().isEmpty()) {
        level->reset();
        return true;
    }
    const ParsedNumber n = parse_number(text);
    // A NaN level would never trigger, since every comparison with it is false, so only finite
    // numbers are accepted.
    if (!n.ok || !std::isfinite(n.value))
        return false;
    *level = n.value;
    return true;
}

QString level_text(const std::optional<double> &level)
{
    return level ? QString::number(*level, 'g', 10) : QString();
}

QString quantity_name(Quantity quantity)
{
    switch (quantity) {
    case Quantity::Current:
        return QStringLiteral("Current");
    case Quantity::Voltage:
        return QStringLiteral("Voltage");
    case Quantity::DcLink:
        return QStringLiteral("DC link");
    case Quantity::TempMosfet:
        return QStringLiteral("Temp MOSFET");
    case Quantity::TempShunt:
        return QStringLiteral("Temp shunt");
    }
    return {};
}

// These words become part of the alarm keys, so two quantities must never share one, or their
// alarms would merge into a single entry.
QString quantity_key(Quantity quantity)
{
    switch (quantity) {
    case Quantity::Current:
        return QStringLiteral("current");
    case Quantity::Voltage:
        return QStringLiteral("voltage");
    case Quantity::DcLink:
        return QStringLiteral("dc_link");
    case Quantity::TempMosfet:
        return QStringLiteral("temp_mosfet");
    case Quantity::TempShunt:
        return QStringLiteral("temp_shunt");
    }
    return {};
}

// The caller passes everything that holds now, for all supplies: whatever is absent from the list
// counts as cleared. The result counts new entries only.
int AlarmList::update(const QList<AlarmCondition> &active, qint64 now_ms)
{
    // Marks every entry as cleared; those still in the list are set active again below.
    for (AlarmEntry &e : entries_)
        e.active = false;
    int raised = 0;
    for (const AlarmCondition &c : active) {
        AlarmEntry *found = nullptr;
        for (AlarmEntry &e : entries_)
            if (e.supply == c.supply && e.key == c.key)
                found = &e;
        if (found) {
            // A condition that returns before its entry has left takes up the old entry, with its
            // first time and its acknowledgement, and is not counted as raised.
            found->active = true;
            found->value = c.value;
            found->what = c.what;
            continue;
        }
        // Appending may move the entries, but no pointer into them is held here. A second
        // condition with the same supply and key in one call finds this entry and adds none.
        entries_.append({now_ms, c.supply, c.key, c.what, c.value, c.severity, true, false});
        ++raised;
    }
    // A cleared alarm that was acknowledged leaves.
    for (int i = static_cast<int>(entries_.size()) - 1; i >= 0; --i)
        if (!entries_.at(i).active && entries_.at(i).acknowledged)
            entries_.removeAt(i);
    return raised;
}

// Removing a cleared entry shifts those behind it, so indexes taken earlier are no longer valid
// after this call.
void AlarmList::acknowledge(int index)
{
    if (index < 0 || index >= entries_.size())
        return;
    if (!entries_.at(index).active)
        entries_.removeAt(index);
    else
        entries_[index].acknowledged = true;
}

void AlarmList::acknowledge_all()
{
    // Runs from the end because acknowledge() may remove entry i; going upwards would skip the one
    // that moves into its place.
    for (int i = static_cast<int>(entries_.size()) - 1; i >= 0; --i)
        acknowledge(i);
}

int AlarmList::unacknowledged() const
{
    int n = 0;
    // A cleared entry that still waits for acknowledgement stays in the list but is not counted.
    for (const AlarmEntry &e : entries_)
        n += e.active && !e.acknowledged ? 1 : 0;
    return n;
}

namespace hall_command_line {

QString usage_text()
{
    return QStringLiteral("Usage: kestrane-hall [options] [HALL_FILE]\n"
                          "\n"
                          "Every Orvex supply of a hall at a glance: one row per supply with its link,\n"
                          "readbacks and faults, alarms to acknowledge, and ON, OFF and RESET for the\n"
                          "supplies selected. HALL_FILE names the supplies, one a line:\n"
                          "\n"
                          "  name,address,port\n"
                          "  Q1,10.1.4.21\n"
                          "  Q2,ps-q2.hall-b,10002   # a comment\n"
                          "\n"
                          "Without HALL_FILE the hall opens the file it had last.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     print this text and exit\n"
                          "  -v, --version  print the version and exit\n"
                          "\n"
                          "Qt's -platform NAME and -style NAME are passed to Qt.\n");
}

Outcome parse(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    // Lets -platform be read as one long option; by default Qt would split it into the short
    // options p, l, a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption show_version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(show_version);
    // Declared so that the parser takes their values along: in "-platform offscreen hall.txt" only
    // hall.txt is left as a positional argument.
    parser.addOption(QCommandLineOption(QStringLiteral("platform"), QString(), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(QStringLiteral("style"), QString(), QStringLiteral("name")));
    Outcome outcome;
    // The parser takes the first element for the program's name, so an empty list gets one.
    const QStringList given = arguments.isEmpty() ? QStringList{QStringLiteral("kestrane-hall")} : arguments;
    QString error;
    // parse() only reports, where process() would print and end the program itself; here the
    // caller gets an Outcome to act on.
    if (!parser.parse(given))
        error = parser.errorText();
    else if (parser.positionalArguments().size() > 1)
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().at(1));
    // Errors come before help and version: "--help a b" ends with exit code 2 because of the
    // second file.
    if (!error.isEmpty()) {
        outcome.action = Action::Error;
        outcome.text = QStringLiteral("kestrane-hall: ") + error + QStringLiteral("\n\n") + usage_text();
        outcome.exit_code = 2;
        return outcome;
    }
    // Names come in the order given and as they were spelled, hence both forms are tested; with
    // "-v -h" the version wins.
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("h") || name == QLatin1String("help")) {
            outcome.action = Action::Help;
            outcome.text = usage_text();
            return outcome;
        }
        if (name == QLatin1String("v") || name == QLatin1String("version")) {
            outcome.action = Action::Version;
            outcome.text = QStringLiteral("kestrane-hall ") + version + QLatin1Char('\n');
            return outcome;
        }
    }
    if (!parser.positionalArguments().isEmpty())
        outcome.hall_file = parser.positionalArguments().constFirst();
    return outcome;
}

} // namespace hall_command_line
