/*
 * Runs built programs as child processes and turns what happened into a CliRun. run_cli sets up
 * the environment, starts the command-line program and passes it to finished, which waits for the
 * end and collects both streams. A test that has to act while the program runs can call
 * prepare_cli, start the process itself and call finished afterwards. When the start or the wait
 * fails, the code keeps its default of -1 and err holds the reason.
 */
#include "cli_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

namespace kt {

namespace {
constexpr int START_MS = 30000;
} // namespace

QList<QJsonObject> CliRun::json() const
{
    QList<QJsonObject> objects;
    // A line that is not a JSON object still adds an empty object, so the list has one entry for
    // each non-empty line.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

QJsonObject CliRun::last_json() const
{
    const QList<QJsonObject> objects = json();
    return objects.isEmpty() ? QJsonObject() : objects.last();
}

QString CliRun::shown() const
{
    // The two texts go in with one arg() call, so a "%3" inside stdout is not taken for a
    // placeholder.
    return QStringLiteral("exit %1, stdout: %2, stderr: %3").arg(code).arg(out, err);
}

QString built_program(const QString &below_build)
{
    // Needs the application object, which is where Qt gets this folder from.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../") + below_build;
}

QString cli_program()
{
    return built_program(QStringLiteral("cli/kestrane-cli"));
}

QString sim_program()
{
    return built_program(QStringLiteral("sim/kestrane-sim"));
}

QProcessEnvironment cli_environment(const QString &settings_folder, const QMap<QString, QString> &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KESTRANE_ADDRESS"));
    environment.remove(QStringLiteral("KESTRANE_PASSWORD"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settings_folder);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Inserted last, so a test can replace the values above or set one of the two removed
    // variables.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

void prepare_cli(QProcess &process, const QString &settings_folder, const QMap<QString, QString> &extra)
{
    process.setProcessEnvironment(cli_environment(settings_folder, extra));
}

CliRun finished(QProcess &process, int wait_ms)
{
    CliRun run;
    if (!process.waitForFinished(wait_ms)) {
        // The second wait lets the killed process really end before the caller's QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("%1 did not finish").arg(process.program());
        return run;
    }
    // An exit code means nothing after a crash, so that gives -1, while the output written up to
    // then is still collected.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

CliRun run_cli(
    const QString &settings_folder, const QStringList &args, const QMap<QString, QString> &extra, int wait_ms)
{
    QProcess process;
    prepare_cli(process, settings_folder, extra);
    process.start(cli_program(), args);
    // The start has a bound of its own, so a slow one does not use up wait_ms.
    if (!process.waitForStarted(START_MS)) {
        CliRun run;
        run.err = QStringLiteral("%1 did not start: %2").arg(process.program(), process.errorString());
        return run;
    }
    return finished(process, wait_ms);
}

void use_settings_folder(const QString &folder)
{
    // The variable reaches the programs started later; setPath acts only on QSettings in this
    // process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

} // namespace kt
