#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "link/cycle_run.h"

// The plan of the device's Cycle command. Its arguments are "name=value"
// texts, the names those of kestrane-cli's cycle options without their dashes
// ("upper=5", "hold=10", "approach=below"); what they leave out comes from the
// device's properties, each named after its parameter ("CycleUpper",
// "CycleHold", "CycleSlewRate"). An argument "hold" sets both holds, so the
// properties of the two holds then count no more.

// The device property of a parameter's default.
QString cycle_property_name(const char *plan_name);

// `defaults` holds the properties' texts by parameter name. False, and why,
// when an argument is no "name=value" of a parameter, names one twice, a
// parameter the plan needs is in neither, or a text is not what its parameter
// takes. The limits are checked when the run starts.
bool cycle_plan_from(
    const QStringList &arguments, const QMap<QString, QString> &defaults, cycle::Plan *plan, QString *problem);
