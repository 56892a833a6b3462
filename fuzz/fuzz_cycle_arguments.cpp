#include <cmath>

#include <QMap>
#include <QString>
#include <QStringList>

#include "commands/reply.h"
#include "fuzz_support.h"
#include "link/cycle_run.h"
#include "tango/cycle_arguments.h"

// The arguments of the device's Cycle command and its properties: whatever a
// client sends, the plan is refused with a reason, or every parameter given
// is in it as given; and a plan that the limits let through asks for nothing
// out of range.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int mode = input.byte();
    const double limit = 1 + input.byte() % 20;
    // The arguments, one per line; after a line "--", the properties as "name=value".
    const QStringList lines = kf::decode(mode, input.rest()).split(QLatin1Char('\n'));
    const int split = lines.indexOf(QStringLiteral("--"));
    const QStringList arguments = split < 0 ? lines : QStringList(lines.mid(0, split));
    QMap<QString, QString> defaults;
    if (split >= 0)
        for (const QString &line : lines.mid(split + 1))
            defaults.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));

    cycle::Plan plan;
    QString problem;
    const bool ok = cycle_plan_from(arguments, defaults, &plan, &problem);
    FUZZ_REQUIRE(ok == problem.isEmpty());
    if (!ok)
        return 0;

    // Every argument is a parameter given once, and its value is the plan's.
    QStringList names;
    for (const QString &argument : arguments) {
        const QString name = argument.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = argument.section(QLatin1Char('='), 1);
        FUZZ_REQUIRE(argument.contains(QLatin1Char('=')) && cycle::is_plan_name(name) && !names.contains(name));
        names << name;
        const ParsedNumber number = parse_number(value);
        if (name == QLatin1String("upper"))
            FUZZ_REQUIRE(number.ok && plan.upper_a == number.value);
        else if (name == QLatin1String("lower"))
            FUZZ_REQUIRE(number.ok && plan.lower_a == number.value);
        else if (name == QLatin1String("final"))
            FUZZ_REQUIRE(number.ok && plan.final_a == number.value);
        else if (name == QLatin1String("approach"))
            FUZZ_REQUIRE(cycle::approach_from_word(value) == plan.approach);
        else if (name == QLatin1String("cycles"))
            FUZZ_REQUIRE(value.trimmed().toInt() == plan.cycles);
    }

    const cycle::Limits limits{-limit, limit};
    if (!cycle::plan_error(plan, limits).isEmpty())
        return 0;
    for (const cycle::Leg &leg : cycle::plan_legs(plan)) {
        FUZZ_REQUIRE(std::isfinite(leg.target_a) && leg.target_a >= -limit && leg.target_a <= limit);
        FUZZ_REQUIRE(leg.hold_s >= 0.0 && leg.hold_s <= cycle::MAX_HOLD_S);
    }
    FUZZ_REQUIRE(plan.cycles >= 1 && plan.cycles <= cycle::MAX_CYCLES);
    FUZZ_REQUIRE(plan.tolerance_a > 0.0 && plan.tolerance_a < plan.upper_a - plan.lower_a);
    return 0;
}
