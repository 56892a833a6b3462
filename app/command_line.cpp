/*
 * Decides from the argument list whether the program runs, prints its help or version, or stops
 * with an error. The raw arguments become strings in arguments(), and parse() checks them against
 * the program's own options and the Qt table, then returns an Outcome that main() prints or
 * ignores. Qt's options are only recognised here, and their values are never read.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace command_line {

namespace {

struct QtOption
{
    // The name without its dashes. The flag beside it must match Qt's own reading: if "platform"
    // were marked as taking no value, the "offscreen" of "-platform offscreen" would count as a
    // positional argument and be refused.
    const char *name;
    bool takes_value;
};

// The options that Qt's application objects and its X11 platform read from
// the command line, with one dash or two. They are left for Qt to act on.
constexpr QtOption QT_OPTIONS[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"qmljsdebugger", true},
    {"testability", false},
    {"display", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"name", true},
    {"visual", true},
    {"cmap", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

// Each list serves twice: it registers the option's spellings and later recognises whichever one
// the parser reports.
const QStringList HELP_NAMES = {QStringLiteral("h"), QStringLiteral("help")};
const QStringList VERSION_NAMES = {QStringLiteral("v"), QStringLiteral("version")};

} // namespace

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    // An argc of 0 gives an empty list, which parse() accepts.
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

QString usage_text()
{
    return QStringLiteral("Usage: kestrane [options]\n"
                          "\n"
                          "Operator console of the Orvex DC current supplies. Started without options,\n"
                          "it opens the console window.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     print this text and exit\n"
                          "  -v, --version  print the version and exit\n"
                          "\n"
                          "The options of Qt itself (-platform NAME, -style NAME, -stylesheet FILE,\n"
                          "-reverse, -qwindowgeometry GEOMETRY and the others Qt documents) are passed\n"
                          "to Qt.\n");
}

Outcome parse(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    // Qt's own options are words after a single dash ("-platform").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // With single-dash words read as long names, "-help" works like "--help", while "-hv" is one
    // unknown name and not -h plus -v.
    const QCommandLineOption help(HELP_NAMES);
    const QCommandLineOption show_version(VERSION_NAMES);
    parser.addOption(help);
    parser.addOption(show_version);
    // Without this registration the parser would reject Qt's options as unknown. An option built
    // with a value name also takes the next argument as its value.
    for (const QtOption &option : QT_OPTIONS) {
        const QString name = QLatin1String(option.name);
        parser.addOption(option.takes_value ? QCommandLineOption(name, QString(), QStringLiteral("value"))
                                            : QCommandLineOption(name));
    }

    Outcome outcome;
    // The parser skips the first entry as the program name and expects at least that one, so an
    // empty list gets a substitute.
    const QStringList given = arguments.isEmpty() ? QStringList{QStringLiteral("kestrane")} : arguments;
    QString error;
    if (!parser.parse(given))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    // Errors are settled before the options are looked at: "--help extra" ends here with exit code
    // 2, not with the plain help.
    if (!error.isEmpty()) {
        outcome.action = Action::Error;
        outcome.text = QStringLiteral("kestrane: ") + error + QStringLiteral("\n\n") + usage_text();
        outcome.exit_code = 2;
        return outcome;
    }
    // The first of --help and --version given decides.
    for (const QString &name : parser.optionNames()) {
        // The names come in the order given, Qt's among them. For "-style fusion --version -h",
        // "style" matches neither list, then "version" returns before "h" is reached.
        if (HELP_NAMES.contains(name)) {
            outcome.action = Action::Help;
            outcome.text = usage_text();
            return outcome;
        }
        if (VERSION_NAMES.contains(name)) {
            outcome.action = Action::Version;
            outcome.text = QStringLiteral("kestrane ") + version + QLatin1Char('\n');
            return outcome;
        }
    }
    // Nothing matched, so the defaults stand: Action::Run with no text.
    return outcome;
}

} // namespace command_line
