#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

class QProcess;

// Running the built programs as scripts run them: kestrane-cli with an
// environment of the test's own, its exit code and output.
namespace kt {

// The bound of a program's whole run unless a test gives its own.
constexpr int PROGRAM_RUN_MS = 120000;

// A program run to its end (code -1: it did not start, did not end within the
// bound or did not end normally; `err` then says which).
struct CliRun
{
    int code = -1;
    QString out;
    QString err;

    // The stdout lines as JSON objects, and the last of them.
    QList<QJsonObject> json() const;
    QJsonObject last_json() const;
    // Everything the run showed, for a failure message.
    QString shown() const;
};

// A program built in this tree, by its path below the build folder
// (e.g. "cli/kestrane-cli"); the tests are built in <build>/tests.
QString built_program(const QString &below_build);
QString cli_program();
QString sim_program();

// The environment of a kestrane-cli started by a test: no KESTRANE_ADDRESS or
// KESTRANE_PASSWORD of the caller's, the settings store in `settings_folder`,
// and UTF-8 as the system's 8-bit encoding (parameter files are written in
// it, as the console writes them); then the `extra` variables.
QProcessEnvironment cli_environment(const QString &settings_folder, const QMap<QString, QString> &extra = {});
void prepare_cli(QProcess &process, const QString &settings_folder, const QMap<QString, QString> &extra = {});

// Waits up to `wait_ms` for a started program to end (killed past that) and
// collects what it wrote.
CliRun finished(QProcess &process, int wait_ms = PROGRAM_RUN_MS);

// Starts kestrane-cli with `args` in the environment above and waits for its end.
CliRun run_cli(const QString &settings_folder, const QStringList &args, const QMap<QString, QString> &extra = {},
    int wait_ms = PROGRAM_RUN_MS);

// Points this process's settings store, and that of every program it starts,
// at `folder`. Called in main() before the application object exists.
void use_settings_folder(const QString &folder);

} // namespace kt

// Fails the test with the run's exit code and output unless it ended with `expected`.
#define CHECK_CODE(run, expected) QVERIFY2((run).code == (expected), qPrintable((run).shown()))
