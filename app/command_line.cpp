/*
 * Turns the process arguments into an Outcome that tells the caller whether to run, print a text
 * or fail. arguments() decodes argv into a list, which parse() checks against the console's
 * options and Qt's. parse() hands an --address value to parse_address() and takes the text for
 * help and errors from usage_text(). An error outranks --help and --version, wherever they stand
 * in the list.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace command_line {

namespace {

struct QtOption
{
    const char *name;
    // Whether the argument after the option belongs to it as its value.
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

// Each list both registers its option and recognises it in parse(), so a name added here works in
// both places.
const QStringList HELP_NAMES = {QStringLiteral("h"), QStringLiteral("help")};
const QStringList VERSION_NAMES = {QStringLiteral("v"), QStringLiteral("version")};

} // namespace

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

QString usage_text()
{
    // Kept by hand, apart from the parser's option list: a new option must be added here too.
    return QStringLiteral("Usage: kestrane [options]\n"
                          "\n"
                          "Operator console of the Orvex DC current supplies. Started without options,\n"
                          "it opens the console window.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     print this text and exit\n"
                          "  -v, --version  print the version and exit\n"
                          "  --address ADDRESS[:PORT]\n"
                          "                 fill the address (and port) fields with this supply for\n"
                          "                 this run; File, Quit then keeps the saved settings as they\n"
                          "                 are, File, Save still saves\n"
                          "\n"
                          "The options of Qt itself (-platform NAME, -style NAME, -stylesheet FILE,\n"
                          "-reverse, -qwindowgeometry GEOMETRY and the others Qt documents) are passed\n"
                          "to Qt.\n");
}

// The outputs are written only after every check has passed, so a refusal leaves address and port
// as they were and sets just the error.
bool parse_address(const QString &text, QString *address, int *port, QString *error)
{
    QString host = text.trimmed();
    // Stays -1 when the text has no colon, which leaves the port to the settings.
    int number = -1;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString digits = host.mid(colon + 1);
        bool ok = !digits.isEmpty();
        for (const QChar c : digits)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // Five digits at most keep toInt() from overflowing: "70000" converts and fails the range
        // check below, while "123456" or "80a" becomes -1.
        number = ok && digits.size() <= 5 ? digits.toInt() : -1;
        if (number < 1 || number > 65535) {
            *error = QStringLiteral("The port in '%1' is not a number from 1 to 65535.").arg(text);
            return false;
        }
        host = host.left(colon);
    }
    // A colon still left in the host is refused: "fe80::1" splits into port 1 and host "fe80:",
    // and fails here.
    bool clean = !host.isEmpty();
    for (const QChar c : host)
        clean = clean && c.isPrint() && !c.isSpace() && c != QLatin1Char(':');
    if (!clean) {
        *error = QStringLiteral("'%1' is not an address: ADDRESS[:PORT] is expected.").arg(text);
        return false;
    }
    *address = host;
    *port = number;
    return true;
}

Outcome parse(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    // Qt's own options are words after a single dash ("-platform").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(HELP_NAMES);
    const QCommandLineOption show_version(VERSION_NAMES);
    parser.addOption(help);
    parser.addOption(show_version);
    const QCommandLineOption address(QStringLiteral("address"), QString(), QStringLiteral("address"));
    parser.addOption(address);
    // Unregistered, "-platform" would be an unknown option and an error. Without its value flag,
    // the "NAME" after it would count as a stray positional argument.
    for (const QtOption &option : QT_OPTIONS) {
        const QString name = QLatin1String(option.name);
        parser.addOption(option.takes_value ? QCommandLineOption(name, QString(), QStringLiteral("value"))
                                            : QCommandLineOption(name));
    }

    Outcome outcome;
    // The parser skips the first entry as the program name and refuses an empty list.
    const QStringList given = arguments.isEmpty() ? QStringList{QStringLiteral("kestrane")} : arguments;
    QString error;
    // parse() reports a bad option through its result, where process() would end the program
    // itself. Of several --address options the last one counts.
    if (!parser.parse(given))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    else if (parser.isSet(address))
        parse_address(parser.values(address).constLast(), &outcome.address, &outcome.port, &error);
    if (!error.isEmpty()) {
        outcome.address.clear();
        outcome.port = -1;
        outcome.action = Action::Error;
        outcome.text = QStringLiteral("kestrane: ") + error + QStringLiteral("\n\n") + usage_text();
        outcome.exit_code = 2;
        return outcome;
    }
    // The first of --help and --version given decides.
    for (const QString &name : parser.optionNames()) {
        // optionNames() gives the names as typed and in their order, so "-h" arrives as "h" and
        // both spellings must be looked up.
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
    return outcome;
}

} // namespace command_line
