/*
 * Combines the two sources of set-point limits into the range a write must lie in, and words a
 * sentence when they differ. The sentence takes its range from tighter_current_range(), so text
 * and rule stay in step.
 */
#include "tango/current_limits.h"

#include <algorithm>

namespace {
QString amperes(double value)
{
    return QString::number(value, 'g', 10);
}

QString side(bool given, double value)
{
    return given ? amperes(value) + QStringLiteral(" A") : QStringLiteral("none");
}
} // namespace

CurrentRange tighter_current_range(const CurrentRange &properties, const AttributeLimits &attribute)
{
    // Each end can only move inwards: 0 to 10 with an attribute of 2 to 20 gives 2 to 10. Ranges
    // that do not overlap come out inverted, 0 to 5 with 8 to 10 as 8 to 5, and callers must
    // expect that.
    CurrentRange r = properties;
    if (attribute.has_min)
        r.min = std::max(r.min, attribute.min);
    if (attribute.has_max)
        r.max = std::min(r.max, attribute.max);
    return r;
}

QString current_limits_disagreement(const CurrentRange &properties, const AttributeLimits &attribute)
{
    // An end the attribute leaves open is no disagreement.
    const bool min_differs = attribute.has_min && attribute.min != properties.min;
    const bool max_differs = attribute.has_max && attribute.max != properties.max;
    if (!min_differs && !max_differs)
        return {};
    const CurrentRange held = tighter_current_range(properties, attribute);
    QString text = QStringLiteral("The limits of Current disagree: CurrentMin and CurrentMax give %1 to %2 A, "
                                  "the attribute's min_value %3 and max_value %4; ")
                       .arg(amperes(properties.min), amperes(properties.max), side(attribute.has_min, attribute.min),
                           side(attribute.has_max, attribute.max));
    if (held.min > held.max)
        return text + QStringLiteral("they leave no set-point, every write is refused.");
    return text
        + QStringLiteral("writes are held to %1 to %2 A. Make them agree.").arg(amperes(held.min), amperes(held.max));
}
