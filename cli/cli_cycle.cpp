/*
 * Carries one cycling run through on a connected supply and turns its end into an exit code, a
 * JSON object and a line of text. The run object holds the state: cycle::drive works it with the
 * client and hands it back to the callback here, which prints progress. The outcome is filled
 * after drive has returned, from the plan and the run as it then stands.
 */
#include "cli/cli_cycle.h"

#include <QTextStream>

#include "cli/cli.h"
#include "cli/cli_options.h"
#include "link/cycle_client.h"
#include "link/cycle_run.h"

namespace cli {

namespace {
QJsonValue number_or_null(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}
} // namespace

CycleOutcome run_cycle(SupplyClient &client, const Invocation &invocation, const QString &prefix, QTextStream &err,
    const std::function<bool()> &interrupted)
{
    const cycle::Plan &plan = invocation.cycle_plan;
    cycle::Run run(plan, {invocation.limits.lowest(), invocation.limits.highest()});
    err << prefix << "cycling: " << cycle::plan_text(plan) << '\n';
    err.flush();

    QString shown;
    cycle::Drive how;
    how.stop = interrupted;
    how.stop_reason = QStringLiteral("interrupted");
    // The text of the last printed step is kept in `shown`, so further calls within one step add
    // no line. A finished run prints nothing here, since its report goes into the outcome.
    how.changed = [&](const cycle::Run &r) {
        const QString step = r.step_text();
        if (r.finished() || step == shown)
            return;
        shown = step;
        err << prefix << step << '\n';
        err.flush();
    };
    cycle::drive(client, run, how);

    CycleOutcome outcome;
    const bool reached = run.ending() == cycle::Ending::Reached;
    // A dropped link outranks the ending: the code is then 3 even if the run counts as reached.
    outcome.code = run.link_dropped() ? EXIT_NO_LINK : reached ? EXIT_DONE : EXIT_FAILED;
    const cycle::Progress progress = run.progress();
    // The latest reading also serves when no ramp was sent, as there was then no stop to read
    // after.
    const std::optional<double> stands = reached || !run.ramp_sent() ? run.latest_current() : run.current_after_stop();
    outcome.json = QJsonObject{
        {QStringLiteral("ending"), cycle::ending_word(run.ending())},
        {QStringLiteral("reached"), reached},
        {QStringLiteral("reason"), run.reason()},
        {QStringLiteral("report"), run.report()},
        {QStringLiteral("final_A"), plan.final_a},
        {QStringLiteral("approach"), cycle::approach_word(plan.approach)},
        // Where the current stands: once a ramp was stopped, only a reading
        // taken after the stop (null: unknown); the last reading beside it.
        {QStringLiteral("current_A"), number_or_null(stands)},
        {QStringLiteral("last_current_A"), number_or_null(run.latest_current())},
        {QStringLiteral("leg"), progress.leg},
        {QStringLiteral("legs"), progress.legs},
        {QStringLiteral("cycles"), plan.cycles},
        {QStringLiteral("ramp_stopped"), run.ramp_stopped()},
        {QStringLiteral("slew_restored"), run.slew_restored()},
        {QStringLiteral("link_dropped"), run.link_dropped()},
    };
    if (reached)
        outcome.lines << QStringLiteral("cycle: %1").arg(run.report());
    else
        outcome.errors << QStringLiteral("cycle: %1").arg(run.report());
    return outcome;
}

} // namespace cli
