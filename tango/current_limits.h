#pragma once

#include <QString>

// The two places a site keeps the limits of the set-point: the device
// properties CurrentMin and CurrentMax, and the min_value and max_value of the
// attribute Current (which clients show, and the control system checks before
// a write reaches the device). Neither is copied into the other; a write must
// lie within both, and a disagreement is reported so that it gets corrected.
struct AttributeLimits
{
    bool has_min = false;
    double min = 0.0;
    bool has_max = false;
    double max = 0.0;
};

struct CurrentRange
{
    double min = 0.0;
    double max = 0.0;
};

// The range a set-point must lie in: the tighter end of each side.
CurrentRange tighter_current_range(const CurrentRange &properties, const AttributeLimits &attribute);

// Empty when the attribute sets no limit or the same ones; else one sentence
// that names both sources and the range a write is held to.
QString current_limits_disagreement(const CurrentRange &properties, const AttributeLimits &attribute);
