/*
 * Drives cli::parse_arguments with arbitrary input under libFuzzer and checks the invocation it
 * returns. LLVMFuzzerInitialize runs once and fills a temporary settings store with known values.
 * For each input, the first byte selects the environment variables and the remaining bytes become
 * the arguments, one per line. A refused command line, or one that asks for help or the version,
 * ends the check early; otherwise the common values are tested first and then those of the chosen
 * command. No command is carried out here.
 */
#include <cmath>

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "app/settings_store.h"
#include "cli/cli_options.h"
#include "fuzz_support.h"
#include "link/cycle_run.h"
#include "link/host_lookup.h"
#include "link/supply_protocol.h"

// The command line of kestrane-cli: whatever it is given, it either refuses
// it with a message or hands on an invocation whose every value is in range,
// so that nothing out of range is ever sent.

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // --settings reads the settings store: never the real one.
    static QTemporaryDir store;
    // The directory is static because a QTemporaryDir deletes itself when destroyed, and the store
    // is needed for every later input. The paths have to be set before settings_store() is called,
    // as setPath does not affect QSettings objects that already exist.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(store.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.path());
    QSettings settings = settings_store();
    settings.setValue(QStringLiteral("max_current"), QStringLiteral("12"));
    settings.setValue(QStringLiteral("min_current"), QStringLiteral("-3"));
    // This address differs from the two that the environment can supply, so finding it in a result
    // shows that it came from the store.
    settings.setValue(QStringLiteral("ip_address"), QStringLiteral("127.0.0.9"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int env_choice = input.byte();
    // One argument per line, as many as a command line might hold.
    QStringList args = QString::fromUtf8(input.rest()).split(QLatin1Char('\n'));
    // split returns at least one element, so empty input still gives one empty argument. Of 40
    // lines the first 32 are kept.
    while (args.size() > 32)
        args.removeLast();
    QProcessEnvironment env;
    // Only the two lowest bits count: 1 sets the address, 2 the password, 3 both, and 6 does the
    // same as 2.
    if (env_choice & 1)
        env.insert(QStringLiteral("KESTRANE_ADDRESS"), QStringLiteral("127.0.0.1, 127.0.0.2"));
    if (env_choice & 2)
        env.insert(QStringLiteral("KESTRANE_PASSWORD"), QStringLiteral("secret"));

    const cli::Parsed parsed = cli::parse_arguments(args, env);
    const cli::Invocation &inv = parsed.invocation;
    // Stands before the early return, so the option must be refused even next to a request for
    // help, in both its spellings and at any position.
    for (const QString &arg : args)
        if (arg == QLatin1String("--password") || arg.startsWith(QLatin1String("--password=")))
            FUZZ_REQUIRE(!parsed.error.isEmpty());
    if (!parsed.error.isEmpty() || inv.help || inv.version) {
        FUZZ_REQUIRE(!inv.help || !parsed.help_text.isEmpty());
        return 0;
    }

    FUZZ_REQUIRE(inv.command != cli::Command::None);
    FUZZ_REQUIRE(!inv.addresses.isEmpty());
    // Each entry must be a literal IP address, which QHostAddress can parse, or pass as a host
    // name.
    for (const QString &address : inv.addresses)
        FUZZ_REQUIRE(!QHostAddress(address).isNull() || is_host_name(address));
    // The stored address is never taken.
    if (!(env_choice & 1))
        FUZZ_REQUIRE(args.join(QLatin1Char(' ')).contains(QLatin1String("-a"))
            || !inv.addresses.contains(QLatin1String("127.0.0.9")));
    FUZZ_REQUIRE(inv.port >= 0 && inv.port <= 65535);
    FUZZ_REQUIRE(
        inv.reply_timeout_ms >= supply::REPLY_WAIT_MIN_MS && inv.reply_timeout_ms <= supply::REPLY_WAIT_MAX_MS);
    switch (inv.command) {
    case cli::Command::Set:
        FUZZ_REQUIRE(std::isfinite(inv.setpoint));
        FUZZ_REQUIRE(inv.setpoint >= inv.limits.lowest() && inv.setpoint <= inv.limits.highest());
        // The text form must read back as the identical double, so that the number checked against
        // the limits is also the number the text carries.
        FUZZ_REQUIRE(supply::setpoint_text(inv.setpoint).toDouble() == inv.setpoint);
        FUZZ_REQUIRE(inv.limits.min <= inv.limits.max);
        FUZZ_REQUIRE(inv.wait_tolerance_a > 0.0 && std::isfinite(inv.wait_tolerance_a));
        // A wait lasts one day at most, 86400 s. NaN fails as well, since it compares false with
        // everything.
        FUZZ_REQUIRE(inv.wait_timeout_s > 0.0 && inv.wait_timeout_s <= 86400.0);
        break;
    case cli::Command::Slew:
        // The rate is optional; only one that was given has to be in range.
        FUZZ_REQUIRE(
            !inv.slew_rate || (*inv.slew_rate >= supply::SLEW_RATE_MIN && *inv.slew_rate <= supply::SLEW_RATE_MAX));
        break;
    case cli::Command::Watch:
        FUZZ_REQUIRE(inv.interval_ms >= 0);
        // A count and a duration are two ways to end the watch, so at most one may be set.
        FUZZ_REQUIRE(!(inv.count && inv.duration_s));
        FUZZ_REQUIRE(!inv.count || *inv.count >= 1);
        FUZZ_REQUIRE(!inv.duration_s || (std::isfinite(*inv.duration_s) && *inv.duration_s > 0));
        FUZZ_REQUIRE(!(inv.csv && inv.json));
        break;
    case cli::Command::Cycle: {
        // Every leg within the limits, the holds and the tolerance in range, before anything is sent.
        const cycle::Plan &plan = inv.cycle_plan;
        // The same check that the window makes before it starts a run. The legs are then tested
        // one by one as well, so the result does not rest on plan_error alone.
        FUZZ_REQUIRE(cycle::plan_error(plan, {inv.limits.lowest(), inv.limits.highest()}).isEmpty());
        for (const cycle::Leg &leg : cycle::plan_legs(plan)) {
            FUZZ_REQUIRE(std::isfinite(leg.target_a) && std::isfinite(leg.hold_s));
            FUZZ_REQUIRE(leg.target_a >= inv.limits.lowest() && leg.target_a <= inv.limits.highest());
            FUZZ_REQUIRE(leg.hold_s >= 0.0 && leg.hold_s <= cycle::MAX_HOLD_S);
        }
        // This also proves that upper lies above lower. Between 5 A and -5 A the span is 10 A, and
        // with a tolerance that wide a reading at one end would count as the other.
        FUZZ_REQUIRE(plan.tolerance_a > 0.0 && plan.tolerance_a < plan.upper_a - plan.lower_a);
        FUZZ_REQUIRE(!plan.slew_a_per_s || (*plan.slew_a_per_s >= 1 && *plan.slew_a_per_s <= supply::SLEW_RATE_MAX));
        break;
    }
    case cli::Command::ParamsRead:
        // Several addresses need a placeholder in the path, or they would all share one output
        // file.
        FUZZ_REQUIRE(inv.addresses.size() == 1 || inv.output_path.isEmpty()
            || inv.output_path.contains(QLatin1String("{address}")));
        break;
    case cli::Command::ParamsWrite:
    case cli::Command::ParamsDiff:
        for (const QString &address : inv.addresses) {
            // value() gives an empty map for an address without an entry, so the next check also
            // catches an address that got no rows.
            const QMap<int, QString> rows = inv.file_rows.value(address);
            FUZZ_REQUIRE(!rows.isEmpty());
            for (auto it = rows.cbegin(); it != rows.cend(); ++it)
                FUZZ_REQUIRE(it.key() >= 0 && it.key() < supply::CELL_COUNT && !it.value().contains(QChar()));
        }
        break;
    default:
        break;
    }
    return 0;
}
