/*
 * Decides step by step how a supply's current is cycled between two levels and then brought to a
 * final set-point, without doing any input or output itself. A plan is read, checked by
 * plan_error() and turned into legs; the caller then asks next() for a request, carries it out and
 * feeds the outcome to slew_rate_read(), status_read(), current_read() or acknowledged(), which
 * move phase_ on. Until that outcome comes, next() repeats the request. end() records why the run
 * ends and picks the closing steps: stop the ramp, restore the slew rate, read where the current
 * stands. report() puts the result into words.
 */
#include "link/cycle_run.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QStringList>

#include "commands/reply.h"
#include "commands/status_bits.h"
#include "commands/translation.h"
#include "link/supply_protocol.h"

namespace cycle {

namespace {
const Translation tr{"CycleRun"};

QString amperes(double value)
{
    return format_fixed(value, supply::SETPOINT_FIELD_DECIMALS);
}

// A readback as the console's current display shows it.
QString readback(double value)
{
    return format_fixed(value, 3);
}

QString seconds(double value)
{
    return format_fixed(value, 1);
}

QString rate(double value)
{
    return format_fixed(value, supply::SLEW_RATE_DECIMALS);
}

// A rate as the supply gave it, which may be anything: readable at any size.
QString found_rate(double value)
{
    return std::fabs(value) < 1e6 ? rate(value) : QString::number(value, 'g', 6);
}

// Every fault bit but the DC bulk warning, which is a warning only.
constexpr quint32 FAULT_BITS = STATUS_DC_LINK_FAULT | STATUS_MOSFET_OVERTEMP | STATUS_SHUNT_OVERTEMP
    | STATUS_MAGNET_FAULT | STATUS_OVER_CURRENT | STATUS_CROWBAR;

// A word can carry several faults at once; their messages come out in the order of FAULT_RANKING,
// with rows outside FAULT_BITS left out.
QString faults_text(quint32 word)
{
    QStringList names;
    for (const FaultRow &row : FAULT_RANKING)
        if ((word & row.bit) && (row.bit & FAULT_BITS))
            names << QCoreApplication::translate("Kestrane", row.message);
    return names.join(QStringLiteral("; "));
}

QString command_name(const Action &action)
{
    return QString::fromLatin1(supply::command_word(command_for(action)));
}
} // namespace

QString approach_word(Approach approach)
{
    return approach == Approach::Below ? QStringLiteral("below") : QStringLiteral("above");
}

// Case and surrounding spaces do not matter, so " Below" is accepted; other text, the empty one
// included, gives no value.
std::optional<Approach> approach_from_word(const QString &word)
{
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("below"))
        return Approach::Below;
    if (w == QLatin1String("above"))
        return Approach::Above;
    return std::nullopt;
}

// Returns the first problem found, or an empty string for a plan that can run; the Run constructor
// relies on that emptiness.
QString plan_error(const Plan &plan, const Limits &limits)
{
    // This check must come first: NaN compares false with everything, so tests such as upper_a <=
    // lower_a would let it through.
    for (const double value :
        {plan.upper_a, plan.lower_a, plan.final_a, plan.tolerance_a, plan.hold_upper_s, plan.hold_lower_s})
        if (!std::isfinite(value))
            return tr("every current, hold and the tolerance must be a number");
    if (plan.upper_a <= plan.lower_a)
        return tr("the upper current %1 A must be above the lower %2 A")
            .arg(amperes(plan.upper_a), amperes(plan.lower_a));
    for (const double value : {plan.upper_a, plan.lower_a, plan.final_a})
        if (value < limits.lowest || value > limits.highest)
            return tr("%1 A is outside the operator limits %2 to %3 A")
                .arg(amperes(value), amperes(limits.lowest), amperes(limits.highest));
    // The last cycle ends at the lower current here, so a set-point equal to it would leave no way
    // to approach from below. Between 0 and 100 A, 100 is allowed and 0 is not; approached from
    // above, it is the other way round.
    if (plan.approach == Approach::Below && !(plan.final_a > plan.lower_a && plan.final_a <= plan.upper_a))
        return tr(
            "approached from below, the set-point %1 A must lie above the lower %2 A and not above the upper %3 A")
            .arg(amperes(plan.final_a), amperes(plan.lower_a), amperes(plan.upper_a));
    if (plan.approach == Approach::Above && !(plan.final_a >= plan.lower_a && plan.final_a < plan.upper_a))
        return tr(
            "approached from above, the set-point %1 A must lie below the upper %3 A and not below the lower %2 A")
            .arg(amperes(plan.final_a), amperes(plan.lower_a), amperes(plan.upper_a));
    if (plan.cycles < 1 || plan.cycles > MAX_CYCLES)
        return tr("the number of cycles must be 1 to %1, not %2").arg(MAX_CYCLES).arg(plan.cycles);
    for (const double hold : {plan.hold_upper_s, plan.hold_lower_s})
        if (hold < 0.0 || hold > MAX_HOLD_S)
            return tr("a hold must be 0 to %1 s, not %2 s").arg(MAX_HOLD_S, 0, 'f', 0).arg(seconds(hold));
    // Within the tolerance of both ends at once, a readback could not tell them apart.
    if (plan.tolerance_a <= 0.0 || plan.tolerance_a >= (plan.upper_a - plan.lower_a) / 2.0)
        return tr("the tolerance %1 A must be above 0 and below half the span, %2 A")
            .arg(amperes(plan.tolerance_a), amperes((plan.upper_a - plan.lower_a) / 2.0));
    // No slew rate in the plan is valid and means that the run keeps the rate it finds.
    if (plan.slew_a_per_s && (*plan.slew_a_per_s < 1 || *plan.slew_a_per_s > supply::SLEW_RATE_MAX))
        return tr("the slew rate must be a whole number from 1 to %1 A/s, not %2")
            .arg(supply::SLEW_RATE_MAX)
            .arg(*plan.slew_a_per_s);
    return {};
}

bool is_plan_name(const QString &name)
{
    for (const char *known : PLAN_NAMES)
        if (name == QLatin1String(known))
            return true;
    return false;
}

// Returns the first required name that was not given, or an empty string. The approach, tolerance
// and slew rate are not required.
QString missing_plan_name(const std::function<bool(const char *)> &given)
{
    // "hold" may be left out only when both of its special forms are there. With "hold-upper"
    // alone, "hold" is still reported as missing, since the lower hold would have no value.
    const bool both_holds = given("hold-upper") && given("hold-lower");
    for (const char *name : {"upper", "lower", "cycles", "hold", "final"})
        if (!given(name) && !(both_holds && QLatin1String(name) == QLatin1String("hold")))
            return QLatin1String(name);
    return {};
}

// Names without a text keep the value that the plan came with, so the caller's defaults survive.
// The first bad text sets *problem and gives false; values read before it are already in *plan,
// which should then not be used.
bool read_plan(const std::function<std::optional<QString>(const char *)> &text_of, const QString &prefix, Plan *plan,
    QString *problem)
{
    const auto decimal = [&](const char *name, double *out) {
        const std::optional<QString> text = text_of(name);
        if (!text)
            return true;
        const ParsedNumber value = parse_number(*text);
        if (!value.ok) {
            *problem = tr("%1%2 takes a number, not \"%3\"").arg(prefix, QLatin1String(name), *text);
            return false;
        }
        *out = value.value;
        return true;
    };
    const auto whole = [&](const char *name, const char *what, int *out) {
        const std::optional<QString> text = text_of(name);
        if (!text)
            return true;
        bool ok = false;
        // The whole text must be an integer: "2.5" or "3 cycles" fails instead of being cut to its
        // leading digits.
        const int value = text->trimmed().toInt(&ok, 10);
        if (!ok) {
            *problem = tr("%1%2 takes a whole number%3, not \"%4\"")
                           .arg(prefix, QLatin1String(name), QLatin1String(what), *text);
            return false;
        }
        *out = value;
        return true;
    };
    // "hold" is read into both holds before the special forms, which then override it: hold 5 with
    // hold-lower 2 gives 5 s at the upper and 2 s at the lower current. Another order would let
    // the general value win.
    if (!decimal("upper", &plan->upper_a) || !decimal("lower", &plan->lower_a) || !decimal("final", &plan->final_a)
        || !decimal("hold", &plan->hold_upper_s) || !decimal("hold", &plan->hold_lower_s)
        || !decimal("hold-upper", &plan->hold_upper_s) || !decimal("hold-lower", &plan->hold_lower_s)
        || !decimal("tolerance", &plan->tolerance_a) || !whole("cycles", "", &plan->cycles))
        return false;
    if (const std::optional<QString> side = text_of("approach")) {
        const std::optional<Approach> approach = approach_from_word(*side);
        if (!approach) {
            *problem = tr("%1approach takes above or below, not \"%2\"").arg(prefix, *side);
            return false;
        }
        plan->approach = *approach;
    }
    int rate = 0;
    // whole() also returns true for a name that was not given, so without this test a missing slew
    // rate would be stored as 0 instead of staying unset.
    if (text_of("slew")) {
        if (!whole("slew", " of A/s", &rate))
            return false;
        plan->slew_a_per_s = rate;
    }
    return true;
}

QString plan_text(const Plan &plan)
{
    return tr("%n cycle(s) between %1 and %2 A, holding %3 s at the upper and %4 s at the lower, "
              "then %5 A from %6, tolerance %7 A, slew rate %8",
        plan.cycles)
        .arg(amperes(plan.lower_a), amperes(plan.upper_a), seconds(plan.hold_upper_s), seconds(plan.hold_lower_s),
            amperes(plan.final_a), approach_word(plan.approach), amperes(plan.tolerance_a),
            plan.slew_a_per_s ? tr("%1 A/s").arg(*plan.slew_a_per_s) : tr("as in force"));
}

// Two cycles between 0 and 10 A, then 5 A from below, give the targets 10, 0, 10, 0, 5: two legs a
// cycle and one for the approach. The list has that last leg whatever the cycle count, so it is
// not empty even for an invalid plan.
std::vector<Leg> plan_legs(const Plan &plan)
{
    std::vector<Leg> legs;
    const Leg upper{plan.upper_a, plan.hold_upper_s, 0};
    const Leg lower{plan.lower_a, plan.hold_lower_s, 0};
    // The last extreme of the cycles lies on the side the set-point is approached from.
    const Leg first = plan.approach == Approach::Below ? upper : lower;
    const Leg second = plan.approach == Approach::Below ? lower : upper;
    for (int c = 1; c <= plan.cycles; ++c) {
        legs.push_back({first.target_a, first.hold_s, c});
        legs.push_back({second.target_a, second.hold_s, c});
    }
    // Cycle 0 marks the approach leg, which step_text() words differently. Its hold of 0 is not
    // used: the run ends on arrival there.
    legs.push_back({plan.final_a, 0.0, 0});
    return legs;
}

// The ideal time, 5 s for 10 A at 2 A/s, is stretched by LEG_TIME_FACTOR and then given a fixed
// margin. The margin is what remains for a leg of no distance, as when the current already stands
// at the first target. The sign of the distance does not matter.
qint64 leg_time_limit_ms(double distance_a, double slew_a_per_s)
{
    if (slew_a_per_s <= 0.0)
        return LEG_TIME_MARGIN_MS;
    return qint64(std::llround(LEG_TIME_FACTOR * std::fabs(distance_a) / slew_a_per_s * 1000.0)) + LEG_TIME_MARGIN_MS;
}

QByteArray command_for(const Action &action)
{
    switch (action.request) {
    case Request::None:
        return {};
    case Request::ReadSlewRate:
        return supply::READ_SLEW_RATE;
    case Request::ReadStatus:
        return supply::READ_STATUS;
    case Request::ReadCurrent:
        return supply::READ_CURRENT;
    case Request::WriteSlewRate:
        return supply::write_slew_rate_command(action.value);
    case Request::RampTo:
        return supply::set_current_command(supply::setpoint_text(action.value), true);
    case Request::StopRamp:
        return supply::STOP_RAMP;
    }
    return {};
}

QString ending_word(Ending ending)
{
    switch (ending) {
    case Ending::Running:
        return QStringLiteral("running");
    case Ending::Reached:
        return QStringLiteral("reached");
    case Ending::Aborted:
        return QStringLiteral("aborted");
    case Ending::Fault:
        return QStringLiteral("fault");
    case Ending::OutputOff:
        return QStringLiteral("output-off");
    case Ending::TimedOut:
        return QStringLiteral("timed-out");
    case Ending::LeftPath:
        return QStringLiteral("left-path");
    case Ending::Refused:
        return QStringLiteral("refused");
    case Ending::Unreadable:
        return QStringLiteral("unreadable");
    case Ending::LinkLost:
        return QStringLiteral("link-lost");
    case Ending::Invalid:
        return QStringLiteral("invalid");
    }
    return {};
}

// A null string means that no reply came; an empty but non-null one is a reply and counts as Ok,
// as does any text without the refusal mark.
Ack ack_of(const QString &reply)
{
    if (reply.isNull())
        return Ack::None;
    return reply.contains(QLatin1String(supply::REFUSAL)) ? Ack::Refused : Ack::Ok;
}

Run::Run(const Plan &plan, const Limits &limits)
    : plan_(plan)
    , legs_(plan_legs(plan))
{
    // An invalid plan gives a run that is finished from the start: next() asks for nothing and
    // report() carries the error.
    const QString error = plan_error(plan, limits);
    if (!error.isEmpty()) {
        ending_ = Ending::Invalid;
        reason_ = error;
        phase_ = Phase::Done;
    }
}

void Run::set_read_intervals(qint64 current_ms, qint64 status_ms)
{
    current_interval_ms_ = std::max<qint64>(0, current_ms);
    status_interval_ms_ = std::max<qint64>(0, status_ms);
}

bool Run::finished() const
{
    return phase_ == Phase::Done;
}

// False as soon as an ending is decided, while finished() stays false until the closing steps are
// done too. Status words and aborts that come in between must not change the outcome.
bool Run::active() const
{
    return ending_ == Ending::Running && phase_ != Phase::Done;
}

// The first leg starts from the current read before the ramp, each later one from the target of
// the leg before, not from its last readback, which may lie off it by up to the tolerance.
double Run::leg_from() const
{
    return leg_ <= 0 ? start_a_ : legs_[std::size_t(leg_ - 1)].target_a;
}

// From 0 to 10 A with a tolerance of 0.1 A at 2 A/s, the way is 9.9 A, so arrival is expected 4950
// ms after the ramp was sent. It divides by slew_, so it needs the rate that slew_rate_read()
// settles before any leg starts.
qint64 Run::expected_arrival_ms() const
{
    // A leg arrives once the current is within the tolerance of its target.
    const Leg &leg = legs_[std::size_t(leg_)];
    const double distance = std::max(0.0, std::fabs(leg.target_a - leg_from()) - plan_.tolerance_a);
    return leg_sent_ms_ + qint64(std::llround(distance / slew_ * 1000.0));
}

// While a leg moves, the interval is a quarter of the time to or since the expected arrival,
// within its bounds. With the last read at 1000 ms, a normal interval of 500 ms and arrival
// expected at 1600 ms, the next read is due at 1120 ms, where 480 / 4 equals the 120 ms passed, if
// the lower bound allows it.
qint64 Run::current_read_interval(qint64 now_ms) const
{
    if (!arrival_reads_ || phase_ != Phase::Moving)
        return current_interval_ms_;
    const qint64 off_by = std::abs(now_ms - expected_arrival_ms());
    // The lower bound is itself capped by the normal interval, since std::clamp needs its bounds
    // in order.
    return std::clamp<qint64>(off_by / 4, std::min(ARRIVAL_READ_MIN_MS, current_interval_ms_), current_interval_ms_);
}

// The status goes first when both are due, so a fault is seen before the current it disturbs. A
// read that brought no value does not move its time stamp, so it stays due.
Action Run::readback_due(qint64 now_ms) const
{
    if (!status_seen_ || now_ms - status_ms_ >= status_interval_ms_)
        return {Request::ReadStatus, 0.0};
    if (!current_seen_ || now_ms - current_ms_ >= current_read_interval(now_ms))
        return {Request::ReadCurrent, 0.0};
    return {};
}

// Tells the caller how long it may sleep. It must mirror the time tests of next(): a later answer
// here would delay a read, a ramp or a time-out.
qint64 Run::wake_ms(qint64 now_ms) const
{
    if (phase_ == Phase::Done)
        return std::numeric_limits<qint64>::max();
    // The other phases each have a request ready, so there is nothing to wait for.
    if (phase_ != Phase::Moving && phase_ != Phase::Holding)
        return now_ms;
    if (readback_due(now_ms).request != Request::None)
        return now_ms;
    const Leg &leg = legs_[std::size_t(leg_)];
    // The extra millisecond matches next(), which times a leg out only past its limit, whereas a
    // hold ends exactly on its time.
    qint64 wake = phase_ == Phase::Holding ? arrived_ms_ + qint64(std::llround(leg.hold_s * 1000.0))
                                           : leg_sent_ms_ + leg_time_limit_ms(leg.target_a - leg_from(), slew_) + 1;
    wake = std::min(wake, status_ms_ + status_interval_ms_);
    if (!arrival_reads_ || phase_ != Phase::Moving)
        return std::max(now_ms, std::min(wake, current_ms_ + current_interval_ms_));
    // The current's interval may shrink as time passes (near a leg's end):
    // the first millisecond at which a read is due, at most one interval on.
    for (qint64 t = now_ms + 1; t <= current_ms_ + current_interval_ms_ && t < wake; ++t)
        if (t - current_ms_ >= current_read_interval(t))
            return t;
    return std::max(now_ms, std::min(wake, current_ms_ + current_interval_ms_));
}

// Looks at the clock first, for a leg that is overdue or a hold that is over, and then answers by
// phase. Because both may change phase_, one call can turn a time-out straight into the request to
// stop the ramp.
Action Run::next(qint64 now_ms)
{
    // now_ms_ does not go back, even if a caller passes an earlier time; where_current_stands()
    // measures the age of the last readback with it.
    now_ms_ = std::max(now_ms_, now_ms);
    if (phase_ == Phase::Moving) {
        const Leg &leg = legs_[std::size_t(leg_)];
        const double distance = leg.target_a - leg_from();
        if (now_ms - leg_sent_ms_ > leg_time_limit_ms(distance, slew_)) {
            end(Ending::TimedOut,
                tr("leg %1 of %2 did not reach %3 A within %4 s (readback %5)")
                    .arg(leg_ + 1)
                    .arg(legs_.size())
                    .arg(amperes(leg.target_a))
                    .arg(seconds(double(leg_time_limit_ms(distance, slew_)) / 1000.0))
                    .arg(latest_current_ ? readback(*latest_current_) + QStringLiteral(" A") : tr("none")));
        }
    }
    // The next leg exists whenever this runs: current_read() ends the run on the last leg instead
    // of holding it. A hold of 0 s is over at the first call after arrival.
    if (phase_ == Phase::Holding
        && now_ms - arrived_ms_ >= qint64(std::llround(legs_[std::size_t(leg_)].hold_s * 1000.0)))
        start_leg(leg_ + 1);

    switch (phase_) {
    case Phase::ReadSlew:
        return {Request::ReadSlewRate, 0.0};
    case Phase::ReadStatus:
        return {Request::ReadStatus, 0.0};
    case Phase::ReadStart:
    case Phase::ReadEnd:
        return {Request::ReadCurrent, 0.0};
    case Phase::ReadCause:
        return {Request::ReadStatus, 0.0};
    case Phase::CheckSlew:
        return {Request::ReadSlewRate, 0.0};
    case Phase::WriteSlew:
        return {Request::WriteSlewRate, slew_};
    case Phase::Ramp:
        return {Request::RampTo, legs_[std::size_t(leg_)].target_a};
    case Phase::Moving:
    case Phase::Holding:
        return readback_due(now_ms);
    case Phase::Stop:
        return {Request::StopRamp, 0.0};
    case Phase::Restore:
        return {Request::WriteSlewRate, slew_in_force_.value_or(0.0)};
    case Phase::Done:
        break;
    }
    return {};
}

// Sets no time: the leg's limit runs from the acknowledgement step of its ramp, where leg_sent_ms_
// is stored.
void Run::start_leg(int index)
{
    leg_ = index;
    phase_ = Phase::Ramp;
}

// Serves two phases: ReadSlew before the start, where the rate to restore is learnt, and CheckSlew
// at the end, where it is decided whether to restore it. A value in any other phase is ignored.
void Run::slew_rate_read(qint64 now_ms, std::optional<double> value)
{
    now_ms_ = std::max(now_ms_, now_ms);
    // An infinite or NaN rate is handled like one that did not come.
    if (value && !std::isfinite(*value))
        value.reset();
    if (phase_ == Phase::CheckSlew) {
        // Another client that changed the rate meanwhile keeps its rate. A
        // rate that cannot be read is restored all the same: the run's own
        // must not stay behind.
        if (value && std::fabs(*value - slew_) >= 0.05) {
            // Small differences are still the run's own rate: with 20 A/s set, a reading of 20.04
            // leads to the restore, one of 21 is left in force and told in the report.
            slew_changed_ = *value;
            after_restore();
        } else {
            phase_ = Phase::Restore;
        }
        return;
    }
    if (phase_ != Phase::ReadSlew)
        return;
    // Set even when no value came: the request did go out, so report() must not say that nothing
    // was sent.
    sent_ = true;
    if (!value) {
        end(Ending::Unreadable, tr("the slew rate in force could not be read, so it could not be restored"));
        return;
    }
    // The rate found is what the run restores at its end: one the supply
    // takes, a whole number of A/s within its range, or no run at all.
    if (!(*value >= SLEW_RATE_LOWEST - 0.5 && *value < supply::SLEW_RATE_MAX + 0.5)) {
        end(Ending::Invalid,
            tr("the slew rate in force reads %1 A/s, not %2 to %3 A/s, so it could not be restored")
                .arg(found_rate(*value))
                .arg(SLEW_RATE_LOWEST)
                .arg(supply::SLEW_RATE_MAX));
        return;
    }
    // The half-unit margins above admit what rounds into the range. A reading of 12.4 is taken,
    // and later restored, as 12.
    slew_in_force_ = double(std::lround(*value));
    // Without a rate in the plan both values are equal, so current_read() skips the write,
    // slew_written_ stays false and nothing is restored at the end. The same holds when the plan
    // asks for the rate already in force.
    slew_ = plan_.slew_a_per_s ? double(*plan_.slew_a_per_s) : *slew_in_force_;
    phase_ = Phase::ReadStatus;
}

// Faults outrank the output being off, since a word may show both and the fault is the better
// explanation. When it returns false, *ending and *reason are untouched, which status_read() needs
// to keep an earlier ending.
bool Run::status_ending(qint32 word, Ending *ending, QString *reason) const
{
    const auto bits = quint32(word);
    if (bits & FAULT_BITS) {
        *ending = Ending::Fault;
        *reason = tr("the supply reports: %1").arg(faults_text(bits));
        return true;
    }
    if (!(bits & STATUS_OUTPUT_ON)) {
        *ending = Ending::OutputOff;
        *reason = ramp_sent_ ? tr("the output went off") : tr("the output is off: switch it on before cycling");
        return true;
    }
    return false;
}

void Run::status_read(qint64 now_ms, std::optional<qint32> word)
{
    now_ms_ = std::max(now_ms_, now_ms);
    if (phase_ == Phase::ReadCause) {
        // A fault or the output switched off is why the readback went astray.
        phase_ = Phase::Done;
        // Writes the members directly because end() ignores a second ending. If no word came, or
        // it shows neither a fault nor the output off, the ending found before stands.
        if (word)
            status_ending(*word, &ending_, &reason_);
        return;
    }
    if (!active())
        return;
    if (phase_ == Phase::ReadStatus)
        sent_ = true;
    // Before the start a missing word ends the run, as the output might be off; later it is
    // skipped and the status is asked for again.
    if (!word) {
        if (phase_ == Phase::ReadStatus)
            end(Ending::Unreadable, tr("no status word came before the start"));
        return;
    }
    status_seen_ = true;
    status_ms_ = now_ms;
    Ending ending = Ending::Running;
    QString reason;
    if (status_ending(*word, &ending, &reason))
        end(ending, reason);
    if (active() && phase_ == Phase::ReadStatus)
        phase_ = Phase::ReadStart;
}

// Records each usable readback, then judges it by phase: as the starting point, against the held
// current, against the path of the moving leg, or as the last look after an ending.
void Run::current_read(qint64 now_ms, std::optional<double> value)
{
    if (phase_ == Phase::Done)
        return;
    now_ms_ = std::max(now_ms_, now_ms);
    if (value && !std::isfinite(*value))
        value.reset();
    // During a leg or a hold a missing readback changes nothing; a leg that gets no more of them
    // ends by its time limit. At ReadEnd the run goes on without it, so a silent supply cannot
    // keep it from finishing.
    if (!value) {
        if (phase_ == Phase::ReadStart)
            end(Ending::Unreadable, tr("no current readback came before the start"));
        else if (phase_ == Phase::ReadEnd)
            phase_ = cause_unread() ? Phase::ReadCause : Phase::Done;
        return;
    }
    latest_current_ = value;
    current_seen_ = true;
    current_ms_ = now_ms;
    const double i = *value;
    // Keeps only readbacks taken once the stop request is dealt with; before that the current may
    // still be moving, and the value would not tell where it ended up.
    if (ramp_sent_ && ending_ != Ending::Running && phase_ != Phase::Stop)
        end_current_ = i;

    switch (phase_) {
    case Phase::ReadStart:
        start_a_ = i;
        // Both are whole numbers held as doubles, so the exact comparison is sound.
        if (slew_in_force_ && slew_ != *slew_in_force_)
            phase_ = Phase::WriteSlew;
        else
            start_leg(0);
        return;
    case Phase::ReadEnd:
        phase_ = cause_unread() ? Phase::ReadCause : Phase::Done;
        return;
    case Phase::Ramp:
        // The next ramp is not sent yet: the current holds the leg before.
        if (leg_ > 0 && std::fabs(i - leg_from()) > plan_.tolerance_a)
            end(Ending::LeftPath,
                tr("the readback %1 A left the held %2 A by more than %3 A")
                    .arg(readback(i), amperes(leg_from()), amperes(plan_.tolerance_a)));
        return;
    case Phase::Moving: {
        const Leg &leg = legs_[std::size_t(leg_)];
        const double from = leg_from();
        // From 0 to 10 A with a tolerance of 0.1 A, readbacks from -0.1 to 10.1 A are on the path.
        // An overshoot therefore ends the run, while a current that stalls on the way is left to
        // the time limit.
        const double low = std::min(from, leg.target_a) - plan_.tolerance_a;
        const double high = std::max(from, leg.target_a) + plan_.tolerance_a;
        if (i < low || i > high) {
            end(Ending::LeftPath,
                tr("the readback %1 A left the path of leg %2 of %3, from %4 to %5 A, by more than %6 A")
                    .arg(readback(i))
                    .arg(leg_ + 1)
                    .arg(legs_.size())
                    .arg(amperes(from), amperes(leg.target_a), amperes(plan_.tolerance_a)));
            return;
        }
        if (std::fabs(i - leg.target_a) > plan_.tolerance_a)
            return;
        // The set-point has no hold: the first readback within the tolerance completes the run.
        if (std::size_t(leg_) + 1 == legs_.size()) {
            end(Ending::Reached, QString());
            return;
        }
        phase_ = Phase::Holding;
        // The hold is counted from the readback that showed the arrival, so it is not shorter than
        // planned by the time the current took to be seen there.
        arrived_ms_ = now_ms;
        return;
    }
    case Phase::Holding: {
        const double target = legs_[std::size_t(leg_)].target_a;
        if (std::fabs(i - target) > plan_.tolerance_a)
            end(Ending::LeftPath,
                tr("the readback %1 A left the held %2 A by more than %3 A")
                    .arg(readback(i), amperes(target), amperes(plan_.tolerance_a)));
        return;
    }
    // In the stopping and restoring phases a readback is stored above but moves nothing on.
    default:
        return;
    }
}

// Takes the answer to the three commands: setting or restoring the slew rate, the ramp and its
// stop. An answer that fits no such phase is ignored.
void Run::acknowledged(qint64 now_ms, Ack ack, const QString &reply)
{
    now_ms_ = std::max(now_ms_, now_ms);
    const QString shown = trim_c_space(reply);
    switch (phase_) {
    case Phase::WriteSlew:
        sent_ = true;
        if (ack == Ack::Refused) {
            end(Ending::Refused, tr("the supply refused the slew rate %1 A/s: %2").arg(rate(slew_), shown));
            return;
        }
        // Reached without an acknowledgement too: the supply may have taken the rate all the same,
        // so it counts as written and is restored at the end. A refusal returns above and leaves
        // nothing to restore.
        slew_written_ = true;
        start_leg(0);
        return;
    case Phase::Ramp: {
        const double target = legs_[std::size_t(leg_)].target_a;
        // These are set before the refusal is looked at, so even a refused ramp makes end() go
        // through Stop; an earlier leg's ramp may still be in force.
        sent_ = true;
        ramp_sent_ = true;
        leg_sent_ms_ = now_ms;
        if (ack == Ack::Refused) {
            end(Ending::Refused,
                tr("the supply refused %1 %2 A: %3")
                    .arg(command_name({Request::RampTo, target}), amperes(target), shown));
            return;
        }
        // A missing acknowledgement does not end the run: the readbacks show whether the current
        // follows, and the time limit catches it if not.
        phase_ = Phase::Moving;
        return;
    }
    case Phase::Stop:
        // Only the supply's acknowledgement says that the ramp stopped.
        ramp_stopped_ = ack == Ack::Ok;
        if (ack == Ack::None)
            stop_note_ = tr("the stop of the ramp is not confirmed: the supply did not acknowledge it");
        else if (ack == Ack::Refused)
            stop_note_ = tr("the supply refused to stop the ramp: %1").arg(shown);
        // The stop comes before the slew rate is touched, so the restored rate is not applied to a
        // ramp still under way if the stop was taken.
        phase_ = slew_written_ ? Phase::CheckSlew : Phase::ReadEnd;
        return;
    case Phase::Restore:
        slew_restored_ = ack == Ack::Ok;
        restore_unanswered_ = ack == Ack::None;
        // A null restore_refusal_ means that there was no refusal, so a refusal with no text is
        // stored as empty but not null; otherwise report() would pass over it.
        if (ack == Ack::Refused)
            restore_refusal_ = shown.isNull() ? QStringLiteral("") : shown;
        after_restore();
        return;
    default:
        return;
    }
}

// The first ending wins; later ones are dropped, so the reason told is the original one. What was
// sent decides the closing steps: a ramp needs stopping, a written rate needs checking, and with
// neither the run is done. A reached set-point needs no stop.
void Run::end(Ending ending, const QString &reason)
{
    if (ending_ != Ending::Running)
        return;
    ending_ = ending;
    reason_ = reason;
    if (ending == Ending::Reached)
        phase_ = slew_written_ ? Phase::CheckSlew : Phase::Done;
    else if (ramp_sent_)
        phase_ = Phase::Stop;
    else if (slew_written_)
        phase_ = Phase::CheckSlew;
    else
        phase_ = Phase::Done;
}

void Run::after_restore()
{
    // A reached run has just read its current at the set-point; the other endings read it once
    // more to tell where it stands.
    phase_ = ending_ == Ending::Reached ? Phase::Done : Phase::ReadEnd;
}

bool Run::cause_unread() const
{
    // A readback that left its path, or a leg that never arrived, may owe it
    // to a fault or to the output going off that no status read has told yet.
    return ending_ == Ending::LeftPath || ending_ == Ending::TimedOut;
}

void Run::abort(const QString &why)
{
    // Once another ending is decided, an abort has no effect and the closing steps run on.
    if (!active())
        return;
    end(Ending::Aborted, why);
}

// Goes straight to Done instead of through end(), whose closing steps all need the link. An ending
// decided earlier is kept, and link_dropped_ lets report() tell what could not be done any more.
void Run::link_lost(const QString &why)
{
    if (phase_ == Phase::Done)
        return;
    link_dropped_ = true;
    if (ending_ == Ending::Running) {
        ending_ = Ending::LinkLost;
        reason_ = why.isEmpty() ? tr("the link dropped") : tr("the link dropped: %1").arg(why);
    }
    phase_ = Phase::Done;
}

// With five legs, halfway along the second gives (1 + 0.5) / 5 = 0.3. Its hold counts as a whole
// leg, 0.4, which is also where the third leg starts, so the fraction does not fall back between
// them.
Progress Run::progress() const
{
    Progress p;
    p.legs = int(legs_.size());
    p.cycles = plan_.cycles;
    // No leg has started yet: only the totals are filled in, and legs_ must not be indexed.
    if (leg_ < 0)
        return p;
    const Leg &leg = legs_[std::size_t(std::min<std::size_t>(std::size_t(leg_), legs_.size() - 1))];
    p.leg = leg_ + 1;
    p.cycle = leg.cycle;
    p.target_a = leg.target_a;
    p.holding = phase_ == Phase::Holding;
    double partial = 0.0;
    if (ending_ == Ending::Reached || phase_ == Phase::Holding) {
        partial = 1.0;
    } else if (latest_current_ && (phase_ == Phase::Moving || ending_ != Ending::Running)) {
        // After an early ending this uses the latest readback, so the fraction shows how far the
        // leg got. A leg of no distance counts as complete, which also avoids dividing by zero.
        const double distance = std::fabs(leg.target_a - leg_from());
        partial = distance > 0.0 ? std::clamp(std::fabs(*latest_current_ - leg_from()) / distance, 0.0, 1.0) : 1.0;
    }
    p.fraction = std::clamp((leg_ + partial) / double(legs_.size()), 0.0, 1.0);
    return p;
}

QString Run::step_text() const
{
    // A lambda, so that legs_ is indexed only in the phases that have a leg; leg_ may be below 0
    // before the first one starts.
    const auto leg_text = [this]() {
        const Leg &leg = legs_[std::size_t(leg_)];
        const QString where = leg.cycle > 0 ? tr("cycle %1 of %2").arg(leg.cycle).arg(plan_.cycles)
                                            : tr("approach from %1").arg(approach_word(plan_.approach));
        return tr("leg %1 of %2 (%3)").arg(leg_ + 1).arg(legs_.size()).arg(where);
    };
    switch (phase_) {
    case Phase::ReadSlew:
        return tr("reading the slew rate in force");
    case Phase::ReadStatus:
        return tr("reading the status");
    case Phase::ReadStart:
        return tr("reading the current");
    case Phase::WriteSlew:
        return tr("setting the slew rate to %1 A/s").arg(rate(slew_));
    case Phase::Ramp:
    case Phase::Moving:
        return tr("%1: ramp to %2 A").arg(leg_text(), amperes(legs_[std::size_t(leg_)].target_a));
    case Phase::Holding:
        return tr("%1: holding %2 A for %3 s")
            .arg(leg_text(), amperes(legs_[std::size_t(leg_)].target_a), seconds(legs_[std::size_t(leg_)].hold_s));
    case Phase::Stop:
        return tr("stopping the ramp");
    case Phase::CheckSlew:
        return tr("reading the slew rate before restoring it");
    case Phase::Restore:
        return tr("restoring the slew rate %1 A/s").arg(rate(slew_in_force_.value_or(0.0)));
    case Phase::ReadEnd:
        return tr("reading where the current stands");
    case Phase::ReadCause:
        return tr("reading the status");
    case Phase::Done:
        break;
    }
    return report();
}

QString Run::slew_text() const
{
    return rate(slew_in_force_.value_or(0.0));
}

// Prefers the readback taken after the stop. Failing that, it gives the last one with its age
// instead of passing it off as current: read at 10000 ms with the run's time at 12500 ms, it was
// 2.5 s before the end.
QString Run::where_current_stands() const
{
    if (end_current_)
        return tr("the current stands at %1 A").arg(readback(*end_current_));
    if (!latest_current_)
        return tr("where the current stands is unknown (no readback came)");
    return tr("where the current stands is unknown (the last readback, %1 s before the end, was %2 A)")
        .arg(seconds(double(now_ms_ - current_ms_) / 1000.0), readback(*latest_current_));
}

// Joins up to three parts with semicolons: how the run ended, what became of the ramp, and what
// became of the slew rate.
QString Run::report() const
{
    QStringList parts;
    if (ending_ == Ending::Reached) {
        const QString now_at = latest_current_ ? readback(*latest_current_) + QStringLiteral(" A") : tr("unknown");
        parts << tr("the set-point %1 A was reached from %2 (readback %3) after %n cycle(s)", plan_.cycles)
                     .arg(amperes(plan_.final_a), approach_word(plan_.approach), now_at);
    } else {
        parts << reason_;
        // Of a ramp that was sent, a link that dropped with the stop unanswered is told first,
        // then a stop that was refused or not confirmed, and last a confirmed stop.
        if (!ramp_sent_)
            parts << (sent_ ? tr("no ramp had been sent") : tr("nothing was sent"));
        else if (link_dropped_ && !ramp_stopped_ && stop_note_.isEmpty())
            parts << tr("the ramp could not be stopped, the link is down (last readback %1)")
                         .arg(latest_current_ ? readback(*latest_current_) + QStringLiteral(" A") : tr("none"));
        else if (!stop_note_.isEmpty())
            parts << tr("%1; %2").arg(stop_note_, where_current_stands());
        else if (ramp_stopped_ && end_current_)
            parts << tr("the ramp was stopped at %1 A").arg(readback(*end_current_));
        else if (ramp_stopped_)
            parts << tr("the ramp was stopped; %1").arg(where_current_stands());
    }
    // The run did not change the rate, so there is nothing to say about restoring it.
    if (!slew_written_)
        return parts.join(QStringLiteral("; "));
    // The settled outcomes are tested before the link: it may drop after the rate was restored or
    // found changed, and that result still holds.
    if (slew_restored_)
        parts << tr("the slew rate %1 A/s in force before was restored").arg(slew_text());
    else if (slew_changed_)
        parts << tr("the slew rate was not restored: another client changed it to %1 A/s during the run (this run "
                    "had set %2 A/s, %3 A/s was in force before)")
                     .arg(found_rate(*slew_changed_), rate(slew_), slew_text());
    else if (restore_unanswered_)
        parts << tr("the restore of the slew rate %1 A/s in force before is not confirmed: the supply did not "
                    "acknowledge it")
                     .arg(slew_text());
    else if (!restore_refusal_.isNull())
        parts << tr("the supply refused to restore the slew rate %1 A/s in force before: %2")
                     .arg(slew_text(), restore_refusal_);
    else if (link_dropped_)
        parts << tr("the slew rate %1 A/s in force before could not be restored, the link is down").arg(slew_text());
    return parts.join(QStringLiteral("; "));
}

} // namespace cycle
