/*
 * Runs the command-line client, man, gzip and bash as child processes and compares what they
 * print. All of them go through run(), and two small parsers turn help text into lists of commands
 * and options. Those lists give both the table rows and the expected results, so a new command is
 * tested without an edit here, but a change in the help's layout has to be followed in the
 * parsers. initTestCase comes first and stops the run when the built files are absent.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

// The manual pages and kestrane-cli's bash completion as the build makes them,
// held against what the built programs say of themselves today: every command
// and option of kestrane-cli's help is in its page and is completed, so that
// neither can fall behind the program.
class TestManuals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void page_renders_without_warnings_data();
    void page_renders_without_warnings();
    void cli_page_names_every_command_and_option_data();
    void cli_page_names_every_command_and_option();
    void completes_the_commands_data();
    void completes_the_commands();
    void completes_each_commands_options_data();
    void completes_each_commands_options();
    void completes_option_values_data();
    void completes_option_values();
};

namespace {

struct Run
{
    // Stays -1 when the program could not be started, ran too long or crashed, so a check for 0
    // covers those cases too.
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects its output. An empty env means the environment of the
// test itself.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    QProcessEnvironment e = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    // Without DISPLAY and with the offscreen platform, a Qt program needs no screen and opens no
    // window on the user's desktop.
    e.remove(QStringLiteral("DISPLAY"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(e);
    p.start(program, args);
    Run r;
    // Also false when the program never started. Its output is not read then, and the default Run
    // goes back to the caller.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Where the build put them (docs/man/Man.cmake sets these); without Python 3
// it made none, and the test says so.
#ifndef KESTRANE_CLI_PROGRAM
#define KESTRANE_CLI_PROGRAM ""
// Only KESTRANE_CLI_PROGRAM is tested above, so the build has to define all three names together
// or none of them.
#define KESTRANE_MANUAL_DIR ""
#define KESTRANE_COMPLETION_FILE ""
#endif

QString cli()
{
    return QStringLiteral(KESTRANE_CLI_PROGRAM);
}

QString manual(const QString &page)
{
    // The adjacent literals join before arg() fills in the page: kestrane-cli gives a file name of
    // kestrane-cli.1.gz.
    return QStringLiteral(KESTRANE_MANUAL_DIR "/%1.1.gz").arg(page);
}

// The help's commands, as the user types them: "status", "params read", ...
// (the lower-case words that start each line of the list).
QStringList commands_of_help(const QString &help)
{
    QStringList commands;
    bool in_list = false;
    // Two spaces, one or two lower-case words, at most one placeholder that starts with a capital
    // or a bracket, then at least two spaces before the description. From "  set VOLTS  text" it
    // captures "set"; a line with two placeholders would not match.
    const QRegularExpression line(QStringLiteral("^  ([a-z][a-z-]*(?: [a-z][a-z-]*)?)(?: [A-Z\\[]\\S*)? {2,}\\S"));
    for (const QString &text : help.split(QLatin1Char('\n'))) {
        if (text == QLatin1String("Commands:")) {
            in_list = true;
            continue;
        }
        // The first blank line ends the list, so the commands have to follow their heading
        // directly.
        if (in_list && text.trimmed().isEmpty())
            break;
        const QRegularExpressionMatch m = line.match(text);
        if (in_list && m.hasMatch())
            commands << m.captured(1);
    }
    return commands;
}

// Every option name a command's help lists in its option tables.
QSet<QString> options_of_help(const QString &help)
{
    QSet<QString> options;
    // A name counts at the start or after a comma and a space: "-a, --address <address>" gives -a
    // and --address, while the value name is passed over.
    const QRegularExpression name(QStringLiteral("(?:^|, )(--?[a-zA-Z][a-z-]*)"));
    for (const QString &text : help.split(QLatin1Char('\n'))) {
        if (!text.startsWith(QLatin1String("  -")))
            continue;
        // Cut at the first double space, so that options mentioned in a description are not taken
        // for entries of the table.
        const QString term = text.trimmed().section(QStringLiteral("  "), 0, 0);
        for (auto it = name.globalMatch(term); it.hasNext();)
            options << it.next().captured(1);
    }
    return options;
}

// A gzip-compressed page as plain text: font changes and escapes left out.
QString page_text(const QString &path)
{
    const Run unpacked = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    QString text = unpacked.out;
    // The page source writes a hyphen as \- and wraps names in font changes; with both gone,
    // --address can be searched for as the user types it.
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text;
}

} // namespace

void TestManuals::initTestCase()
{
    // When initTestCase fails, Qt Test runs none of the other tests, so they can rely on these
    // files.
    QVERIFY2(!QStringLiteral(KESTRANE_MANUAL_DIR).isEmpty(),
        "the build made no manual pages: it found no Python 3 (scripts/deps.sh installs it)");
    QVERIFY2(QFileInfo::exists(manual(QStringLiteral("kestrane-cli"))), "no manual page of kestrane-cli");
    QVERIFY2(QFileInfo::exists(QStringLiteral(KESTRANE_COMPLETION_FILE)), "no completion of kestrane-cli");
}

void TestManuals::page_renders_without_warnings_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("console") << "kestrane";
    QTest::newRow("simulator") << "kestrane-sim";
    QTest::newRow("command-line client") << "kestrane-cli";
#ifdef KESTRANE_SERVER_PAGE
    QTest::newRow("device server") << "OrvexSupply";
#endif
}

// man-db with groff's warnings on, as lintian checks a page.
void TestManuals::page_renders_without_warnings()
{
    QFETCH(QString, page);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed width and locale keep the rendered text the same on every machine, whatever the
    // terminal or language.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const Run shown
        = run(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), manual(page)}, env);
    QVERIFY2(shown.code == 0, qPrintable(shown.err));
    // man can report warnings and still exit with 0, so the error output has to be blank as well.
    QVERIFY2(shown.err.trimmed().isEmpty(), qPrintable(shown.err));
    // The NAME heading has to be followed by an indented line with the page's own name, a hyphen
    // and the start of a description.
    const QRegularExpression name(QStringLiteral("\nNAME\n +%1 +- \\S").arg(QRegularExpression::escape(page)));
    QVERIFY2(name.match(shown.out).hasMatch(), qPrintable(shown.out.left(400)));
    for (const char *section : {"SYNOPSIS", "DESCRIPTION"})
        QVERIFY2(shown.out.contains(QStringLiteral("\n%1\n").arg(QLatin1String(section))), section);
}

void TestManuals::cli_page_names_every_command_and_option_data()
{
    QTest::addColumn<QString>("command");
    const Run help = run(cli(), {QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    const QStringList commands = commands_of_help(help.out);
    // Guards the parser: an empty list would make no rows, and no command would be checked.
    QVERIFY2(commands.size() >= 2, qPrintable(help.out));
    for (const QString &command : commands)
        QTest::newRow(qPrintable(command)) << command;
}

void TestManuals::cli_page_names_every_command_and_option()
{
    QFETCH(QString, command);
    const QString page = page_text(manual(QStringLiteral("kestrane-cli")));
    // This also catches a page that could not be unpacked, since its text is empty.
    QVERIFY(page.contains(QStringLiteral(".SH COMMANDS")));
    // The command begins an entry of the COMMANDS section.
    const int commands_at = page.indexOf(QLatin1String(".SH COMMANDS"));
    const int options_at = page.indexOf(QLatin1String(".SH OPTIONS"));
    // indexOf gives -1 for an absent heading, so this fails both when OPTIONS is absent and when
    // it comes before COMMANDS; the length passed to mid() below is then positive.
    QVERIFY(options_at > commands_at);
    const QString commands = page.mid(commands_at, options_at - commands_at);
    // The space or line end after the name keeps a longer word from matching: "set" is found in
    // "set VOLTS" but not in "setup".
    QVERIFY2(QRegularExpression(QStringLiteral("\\.TP\\n%1( |\\n)").arg(QRegularExpression::escape(command)))
                 .match(commands)
                 .hasMatch(),
        qPrintable(command));
    // The split passes "params read" as two arguments, as a shell would.
    const Run help = run(cli(), command.split(QLatin1Char(' ')) + QStringList{QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    const QSet<QString> options = options_of_help(help.out);
    // An option known to be there shows that the help was parsed; with an empty set the loop below
    // would check nothing.
    QVERIFY(options.contains(QStringLiteral("--address")));
    for (const QString &option : options) {
        // Searched in the whole page, as an option may be described outside COMMANDS. The optional
        // group lets a long name follow its short one, as in "-a, --address".
        QVERIFY2(QRegularExpression(QStringLiteral("\\.TP\\n(\\S+, )?%1\\b").arg(QRegularExpression::escape(option)))
                     .match(page)
                     .hasMatch(),
            qPrintable(option));
    }
}

namespace {
// What the completion offers for the words typed so far, the last one being
// completed, as bash runs it.
QStringList completion(const QStringList &words)
{
    // Builds by hand what bash sets up before it calls a completion function. The program name is
    // word 0, so the last of n words has index n: status, --transport and an empty word give
    // COMP_CWORD=3. The words stand in single quotes, which keeps an empty one in its place, but
    // they must not contain a single quote themselves.
    QString script
        = QStringLiteral("source '%1'\nCOMP_WORDS=(kestrane-cli").arg(QStringLiteral(KESTRANE_COMPLETION_FILE));
    for (const QString &word : words)
        script += QStringLiteral(" '%1'").arg(word);
    script += QStringLiteral(")\nCOMP_CWORD=%1\n_kestrane_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n").arg(words.size());
    const Run done = run(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
    // The failure is returned as an offer, so that the caller's comparison prints the message from
    // bash.
    if (done.code != 0 || !done.err.isEmpty())
        return {QStringLiteral("bash failed: ") + done.err};
    // With nothing offered, printf still prints one line end; skipping empty parts turns that into
    // an empty list.
    QStringList offered = done.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

// Removes duplicates from the expected list, as two commands can share a first word. completion()
// keeps its duplicates, so an offer made twice fails the comparison.
QStringList sorted(QStringList list)
{
    list.removeDuplicates();
    list.sort();
    return list;
}
} // namespace

void TestManuals::completes_the_commands_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("first word") << QStringList{} << "";
    QTest::newRow("after the address") << QStringList{QStringLiteral("-a"), QStringLiteral("127.0.0.1")} << "";
    // The space at the end of the prefix belongs to it: "params read" is cut to "read", and
    // commands of other groups are left out.
    QTest::newRow("second word") << QStringList{QStringLiteral("params")} << "params ";
}

void TestManuals::completes_the_commands()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, prefix);
    const Run help = run(cli(), {QStringLiteral("--help")});
    QStringList expected;
    for (const QString &command : commands_of_help(help.out)) {
        if (prefix.isEmpty())
            expected << command.section(QLatin1Char(' '), 0, 0);
        else if (command.startsWith(prefix))
            expected << command.mid(prefix.size());
    }
    // Without this, an empty expectation would match a completion that offers nothing.
    QVERIFY(!expected.isEmpty());
    // The empty last word stands for a cursor after a space, where a new word begins.
    QCOMPARE(completion(typed + QStringList{QString()}), sorted(expected));
}

void TestManuals::completes_each_commands_options_data()
{
    QTest::addColumn<QString>("command");
    const Run help = run(cli(), {QStringLiteral("--help")});
    for (const QString &command : commands_of_help(help.out))
        QTest::newRow(qPrintable(command)) << command;
}

// After the command (and an argument of it), "-" offers exactly the options
// its help lists, long and short.
void TestManuals::completes_each_commands_options()
{
    QFETCH(QString, command);
    const QStringList words = command.split(QLatin1Char(' '));
    const Run help = run(cli(), words + QStringList{QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    const QSet<QString> options = options_of_help(help.out);
    QStringList expected(options.begin(), options.end());
    // The expected list is not reduced by what is already typed, so --port stays in it if the help
    // lists it.
    QCOMPARE(completion(words + QStringList{QStringLiteral("--port"), QStringLiteral("10001"), QStringLiteral("-")}),
        sorted(expected));
}

void TestManuals::completes_option_values_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("offered");
    // The offers in this table have to be written in sorted order, because completion() sorts its
    // result and the test compares without sorting them.
    QTest::newRow("transport") << QStringList{QStringLiteral("status"), QStringLiteral("--transport"), QString()}
                               << QStringList{QStringLiteral("auto"), QStringLiteral("tcp"), QStringLiteral("udp")};
    QTest::newRow("approach side") << QStringList{QStringLiteral("cycle"), QStringLiteral("--approach"), QString()}
                                   << QStringList{QStringLiteral("above"), QStringLiteral("below")};
    QTest::newRow("an address is not a command")
        << QStringList{QStringLiteral("--address"), QString()} << QStringList{};
    // The partial word checks filtering too: of the options of set, only --ramp starts with --ra.
    QTest::newRow("a set-point is not a command") << QStringList{QStringLiteral("set"), QStringLiteral("5"),
        QStringLiteral("--ra")} << QStringList{QStringLiteral("--ramp")};
}

void TestManuals::completes_option_values()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, offered);
    QCOMPARE(completion(typed), offered);
}

QTEST_GUILESS_MAIN(TestManuals)
#include "tst_manuals.moc"
