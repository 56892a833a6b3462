/*
 * Builds a cycling plan from name=value arguments, with the device's properties filling the gaps.
 * The arguments are checked and collected by name first; one lookup then ranks them before the
 * defaults, and both the search for a missing parameter and cycle::read_plan() use it, so they
 * judge the same values.
 */
#include "tango/cycle_arguments.h"

#include <QCoreApplication>

#include "commands/translation.h"

namespace {
const Translation tr{"OrvexSupply"};
} // namespace

QString cycle_property_name(const char *plan_name)
{
    const QString name = QLatin1String(plan_name);
    if (name == QLatin1String("slew"))
        return QStringLiteral("CycleSlewRate");
    // Each part between dashes gets a capital: "hold-upper" becomes CycleHoldUpper.
    QString property = QStringLiteral("Cycle");
    for (const QString &part : name.split(QLatin1Char('-')))
        property += part.left(1).toUpper() + part.mid(1);
    return property;
}

bool cycle_plan_from(
    const QStringList &arguments, const QMap<QString, QString> &defaults, cycle::Plan *plan, QString *problem)
{
    QMap<QString, QString> given;
    for (const QString &argument : arguments) {
        // Without an equals sign this is -1 and left() returns the whole text, so the test below
        // must refuse a bare "upper" by the index, not by the name.
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.left(equals).trimmed();
        if (equals < 0 || !cycle::is_plan_name(name)) {
            *problem = tr("\"%1\" is no parameter of a cycling run; they read name=value, the names %2")
                           .arg(argument,
                               QStringList(std::begin(cycle::PLAN_NAMES), std::end(cycle::PLAN_NAMES))
                                   .join(QStringLiteral(", ")));
            return false;
        }
        if (given.contains(name)) {
            *problem = tr("the parameter %1 is given twice").arg(name);
            return false;
        }
        // Only the first equals sign splits. An empty value still counts as given and hides the
        // default.
        given.insert(name, argument.mid(equals + 1));
    }
    const auto text_of = [&](const char *name) -> std::optional<QString> {
        const QString key = QLatin1String(name);
        if (given.contains(key))
            return given.value(key);
        // A hold given as an argument counts for both ends.
        const bool one_hold = key == QLatin1String("hold-upper") || key == QLatin1String("hold-lower");
        // Returning nothing keeps the CycleHoldUpper and CycleHoldLower properties from competing
        // with the argument; a "hold-upper" argument was already returned above.
        if (one_hold && given.contains(QStringLiteral("hold")))
            return std::nullopt;
        // A blank property counts as unset, so a needed parameter is then reported as missing.
        if (defaults.contains(key) && !defaults.value(key).trimmed().isEmpty())
            return defaults.value(key);
        return std::nullopt;
    };
    const QString missing = cycle::missing_plan_name([&](const char *name) { return text_of(name).has_value(); });
    if (!missing.isEmpty()) {
        *problem = tr("the parameter %1 is neither given (%1=...) nor set as the property %2")
                       .arg(missing, cycle_property_name(qPrintable(missing)));
        return false;
    }
    return cycle::read_plan(text_of, QString(), plan, problem);
}
