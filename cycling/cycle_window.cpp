#include "app/kestrane.h"

#include <QMessageBox>
#include <QSettings>

#include "app/settings_store.h"
#include "commands/reply.h"
#include "cycling/cycle_page.h"
#include "link/command_codes.h"

namespace {
// The poll reads the current every other tick and the status once a round of
// the queue; a run asks for readbacks of its own only when the poll's are
// older than this (a slow poll, or a long memory transfer in the queue).
constexpr qint64 CURRENT_READ_MS = 1000;
constexpr qint64 STATUS_READ_MS = 2000;
// Quit during a run: at most this many exchanges to stop the ramp and restore the slew rate.
constexpr int QUIT_EXCHANGES = 4;
} // namespace

void Kestrane::start_cycle()
{
    if (cycle_run || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const cycle::Plan plan = cycle_page->plan();
    // The run's currents stay within what the set-point field accepts.
    const cycle::Limits limits{ui.current_spin->minimum(), ui.current_spin->maximum()};
    const QString refused = cycle::plan_error(plan, limits);
    if (!refused.isEmpty()) {
        QMessageBox::warning(
            this, tr("Kestrane"), tr("The cycling run cannot start: %1.").arg(refused), QMessageBox::Ok);
        return;
    }
    {
        QSettings store = settings_store();
        CyclePage::store_plan(store, plan);
    }
    cycle_run = std::make_unique<cycle::Run>(plan, limits);
    cycle_run->set_read_intervals(CURRENT_READ_MS, STATUS_READ_MS);
    cycle_clock.start();
    cycle_last_setpoint.reset();
    emit cycle_marked(true, tr("Cycling started: %1").arg(cycle::plan_text(plan)));
    cycle_page->show_running(true);
    queue_cycle_step();
}

void Kestrane::abort_cycle(const QString &why)
{
    if (!cycle_run || cycle_run->ending_decided())
        return;
    cycle_run->abort(why);
    // What the run had queued is not sent any more; its stop goes first.
    remove_cycle_codes();
    queue_cycle_step();
}

void Kestrane::remove_cycle_codes()
{
    command_queue.removeAll(CMD_CYCLE_STEP);
}

void Kestrane::queue_cycle_step()
{
    if (!cycle_run)
        return;
    const cycle::Action action = cycle_run->next(cycle_clock.elapsed());
    if (cycle_run->finished()) {
        // A run that ends inside a tick (the link dropped during its wait) is finished after it.
        if (!tick_running)
            finish_cycle();
        return;
    }
    cycle_page->show_progress(cycle_run->progress(), cycle_run->step_text());
    show_run_banner();
    if (action.request == cycle::Request::None)
        return;
    if (cycle_run->ending_decided()) {
        // Stopping the ramp and restoring the slew rate go ahead of everything else queued.
        if (command_queue.value(0, -1) != CMD_CYCLE_STEP) {
            remove_cycle_codes();
            command_queue.prepend(CMD_CYCLE_STEP);
        }
    } else if (!command_queue.contains(CMD_CYCLE_STEP)) {
        command_queue.append(CMD_CYCLE_STEP);
    }
}

void Kestrane::run_cycle_step()
{
    if (!cycle_run || cycle_run->finished())
        return;
    const cycle::Action action = cycle_run->next(cycle_clock.elapsed());
    switch (action.request) {
    case cycle::Request::None:
        return;
    case cycle::Request::ReadSlewRate: {
        // Read for the run alone: the Main page's slew-rate field keeps what the operator typed.
        const ParsedNumber rate = query_slew_rate();
        cycle_run->slew_rate_read(cycle_clock.elapsed(), rate.ok ? std::optional<double>(rate.value) : std::nullopt);
        return;
    }
    // The readbacks feed the run as every poll's readbacks do.
    case cycle::Request::ReadStatus:
        read_status();
        return;
    case cycle::Request::ReadCurrent:
        read_current();
        return;
    case cycle::Request::WriteSlewRate:
    case cycle::Request::RampTo:
    case cycle::Request::StopRamp: {
        if (action.request == cycle::Request::RampTo)
            cycle_last_setpoint = action.value;
        const QString reply = send_acknowledged(cycle::command_for(action));
        cycle_run->acknowledged(cycle_clock.elapsed(), cycle::ack_of(reply), reply);
        return;
    }
    }
}

void Kestrane::feed_cycle_current(const ParsedNumber &reading)
{
    if (cycle_run)
        cycle_run->current_read(
            cycle_clock.elapsed(), reading.ok ? std::optional<double>(reading.value) : std::nullopt);
}

void Kestrane::feed_cycle_status(const StatusWord &word)
{
    if (cycle_run)
        cycle_run->status_read(cycle_clock.elapsed(), word.ok ? std::optional<qint32>(word.value) : std::nullopt);
}

void Kestrane::cycle_link_down()
{
    if (!cycle_run)
        return;
    cycle_run->link_lost(tr("the link went down"));
    // Nothing of the run is sent at the next connection.
    remove_cycle_codes();
    if (!tick_running)
        finish_cycle();
}

void Kestrane::end_cycle_before_quit()
{
    if (!cycle_run)
        return;
    cycle_run->abort(tr("the console was closed"));
    remove_cycle_codes();
    for (int i = 0; i < QUIT_EXCHANGES && !cycle_run->finished(); ++i) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            cycle_run->link_lost(tr("the link went down"));
            break;
        }
        run_cycle_step();
    }
    if (cycle_run)
        finish_cycle();
}

void Kestrane::finish_cycle()
{
    const QString report = cycle_run->report();
    const cycle::Progress progress = cycle_run->progress();
    const bool reached = cycle_run->ending() == cycle::Ending::Reached;
    const QString reason = cycle_run->reason();
    if (reached)
        cycle_last_setpoint = cycle_run->plan().final_a;
    cycle_run.reset();
    remove_cycle_codes();
    emit cycle_marked(false, tr("Cycling ended: %1").arg(report));
    cycle_page->show_running(false);
    cycle_page->show_progress(progress, QString());
    cycle_page->show_end(reached, report);
    show_run_end(reached, reason);
}
