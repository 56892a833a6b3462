#pragma once

#include <functional>

#include <QJsonObject>
#include <QStringList>

class QTextStream;
class SupplyClient;

namespace cli {

struct Invocation;

// What a cycling run on one supply came to: its exit code, its result for
// JSON and for people, and the messages for stderr.
struct CycleOutcome
{
    int code = 0;
    QJsonObject json;
    QStringList lines;
    QStringList errors;
};

// Runs the invocation's cycle on a connected client. Progress goes to `err`
// as it happens, each line led by `prefix`; `interrupted` is asked between
// exchanges and aborts the run once it says so.
CycleOutcome run_cycle(SupplyClient &client, const Invocation &invocation, const QString &prefix, QTextStream &err,
    const std::function<bool()> &interrupted);

} // namespace cli
