#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Magnet cycling: the standardisation run of an iron-core magnet. The current
// ramps between an upper and a lower value several times, holding at each,
// and then to the working set-point, always approached from the same side, so
// that the magnet's field at that set-point is the same at every run.
//
// `Run` is a pure step machine. A program feeds it the supply's readbacks and
// the time, and asks it what to send next; it never talks to a supply itself,
// so the console (through its command queue), the command-line client and the
// device server drive the same run. It uses only the supply's own commands:
// slew rate read and write, ramp, stop ramp and the readbacks.
namespace cycle {

enum class Approach {
    Below, // the last leg rises to the set-point: each cycle goes upper, then lower
    Above, // the last leg falls to the set-point: each cycle goes lower, then upper
};

inline constexpr double DEFAULT_TOLERANCE_A = 0.05;
inline constexpr int MAX_CYCLES = 1000;
inline constexpr double MAX_HOLD_S = 86400.0;
// A leg that has not arrived after 1.5 times its distance over the slew rate,
// plus 5 s, has failed.
inline constexpr double LEG_TIME_FACTOR = 1.5;
inline constexpr qint64 LEG_TIME_MARGIN_MS = 5000;
// Between two readbacks that a run asks for itself, at most this long.
inline constexpr qint64 DEFAULT_CURRENT_READ_MS = 100;
inline constexpr qint64 DEFAULT_STATUS_READ_MS = 500;
// With arrival reads on, the current is read more often the nearer a leg
// comes to its expected end: every quarter of the time to (or past) that
// end, but at least this far apart.
inline constexpr qint64 ARRIVAL_READ_MIN_MS = 1;
// Slew rates a run can restore: whole numbers of A/s, as the supply takes them.
inline constexpr int SLEW_RATE_LOWEST = 1;

struct Plan
{
    double upper_a = 0.0;
    double lower_a = 0.0;
    int cycles = 1;
    double hold_upper_s = 0.0;
    double hold_lower_s = 0.0;
    double final_a = 0.0;
    Approach approach = Approach::Below;
    double tolerance_a = DEFAULT_TOLERANCE_A;
    // A whole number of A/s for the run; none: the rate in force.
    std::optional<int> slew_a_per_s;
};

// The operator's set-point limits: no leg goes outside them.
struct Limits
{
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();
};

// Why the plan cannot run, for people; empty when it can.
QString plan_error(const Plan &plan, const Limits &limits);

// A plan's parameters by name, as the command-line client's options and the
// device server's Cycle arguments name them: upper, lower, cycles, hold
// (both holds), hold-upper, hold-lower, final, approach, tolerance, slew.
inline constexpr const char *PLAN_NAMES[]
    = {"upper", "lower", "cycles", "hold", "hold-upper", "hold-lower", "final", "approach", "tolerance", "slew"};
bool is_plan_name(const QString &name);
// The first parameter a plan cannot do without that is not given (upper,
// lower, cycles, hold unless both holds are given one by one, final); empty
// when none is missing.
QString missing_plan_name(const std::function<bool(const char *)> &given);
// Reads the parameters given into `plan`; the others keep its values.
// `text_of(name)` is a parameter's text, or nothing when it is not given; in
// the problem a name is shown after `prefix` ("--" for options). False, and
// why, on the first text that is not what its parameter takes.
bool read_plan(const std::function<std::optional<QString>(const char *)> &text_of, const QString &prefix, Plan *plan,
    QString *problem);
// The plan in one line, for the event list and the progress.
QString plan_text(const Plan &plan);
QString approach_word(Approach approach); // "below", "above"
std::optional<Approach> approach_from_word(const QString &word);

struct Leg
{
    double target_a = 0.0;
    double hold_s = 0.0;
    int cycle = 0; // 1 to the number of cycles; 0 for the approach to the set-point
};
// Every leg in order; the last one is the approach to the set-point.
std::vector<Leg> plan_legs(const Plan &plan);

// The time a leg of this distance may take at this slew rate.
qint64 leg_time_limit_ms(double distance_a, double slew_a_per_s);

enum class Request {
    None, // nothing to send now: wait for time to pass or for a readback
    ReadSlewRate,
    ReadStatus,
    ReadCurrent,
    WriteSlewRate, // value: A/s
    RampTo, // value: amperes
    StopRamp,
};

struct Action
{
    Request request = Request::None;
    double value = 0.0;

    bool operator==(const Action &other) const { return request == other.request && value == other.value; }
};
// The supply's command line for an action (empty for None).
QByteArray command_for(const Action &action);

enum class Ending {
    Running,
    Reached, // the set-point was reached: the run's success
    Aborted, // by the operator, an interrupt or another command
    Fault, // the status word reported a fault
    OutputOff, // the output was, or went, off
    TimedOut, // a leg did not arrive in its time
    LeftPath, // a readback left the leg's path by more than the tolerance
    Refused, // the supply refused a command
    Unreadable, // a readback the run needs before it starts did not come
    LinkLost,
    Invalid, // the plan was refused: nothing was sent
};
QString ending_word(Ending ending); // "reached", "aborted", "fault", ...

// How a command's acknowledgement came.
enum class Ack { Ok, None, Refused };
// An acknowledgement's text as the console gets it: a null string when none came.
Ack ack_of(const QString &reply);

struct Progress
{
    int leg = 0; // the leg under way, from 1; 0 before the first
    int legs = 0;
    int cycle = 0; // the cycle of that leg, from 1; 0 before and in the approach
    int cycles = 0;
    double target_a = 0.0;
    bool holding = false;
    double fraction = 0.0; // of the whole run, 0 to 1
};

class Run
{
public:
    // A plan that plan_error() refuses ends the run at once (Invalid).
    Run(const Plan &plan, const Limits &limits);

    // How old the latest readbacks may be before the run asks for them
    // itself; a program whose poll feeds them more often never sees the requests.
    void set_read_intervals(qint64 current_ms, qint64 status_ms);
    // Reads the current more often near each leg's expected end (its distance
    // less the tolerance, over the slew rate, after the ramp was acknowledged), so that a leg
    // counts as arrived soon after the current gets there. For a program
    // that asks for readbacks itself; off until set.
    void set_arrival_reads(bool on) { arrival_reads_ = on; }

    // The earliest time from `now_ms` at which next() may answer otherwise
    // without anything fed: a hold's end, a readback coming due, a leg's
    // time limit. `now_ms` itself when something is due now.
    qint64 wake_ms(qint64 now_ms) const;

    // What to send now. Asking again without feeding anything gives the same
    // answer unless time has ended a hold or a leg. None once finished.
    Action next(qint64 now_ms);

    // Results of what next() asked for; readbacks may also come unasked.
    // A readback that did not come or did not parse is fed as none.
    void slew_rate_read(qint64 now_ms, std::optional<double> rate);
    void status_read(qint64 now_ms, std::optional<qint32> word);
    void current_read(qint64 now_ms, std::optional<double> amperes);
    // The acknowledgement of the slew-rate write, the ramp or the stop.
    void acknowledged(qint64 now_ms, Ack ack, const QString &reply = QString());

    // Ends the run: the ramp is stopped and the slew rate restored (what
    // next() asks for after this). Nothing once the run is ending anyway.
    void abort(const QString &why);
    // The link is gone: nothing more can be sent.
    void link_lost(const QString &why);

    bool finished() const;
    // An ending is decided (the run may still stop the ramp and restore the slew rate).
    bool ending_decided() const { return ending_ != Ending::Running; }
    Ending ending() const { return ending_; }
    QString reason() const { return reason_; }
    bool link_dropped() const { return link_dropped_; }
    bool anything_sent() const { return sent_; }
    bool ramp_sent() const { return ramp_sent_; }
    // Only what the supply acknowledged: a stop or a restore that got no
    // acknowledgement is not confirmed, and counts as not done.
    bool ramp_stopped() const { return ramp_stopped_; }
    bool slew_written() const { return slew_written_; }
    bool slew_restored() const { return slew_restored_; }
    std::optional<double> slew_in_force() const { return slew_in_force_; }
    // The slew rate found before the restore when it was not the run's own:
    // another client changed it, and the run left it as found.
    std::optional<double> slew_found_changed() const { return slew_changed_; }
    // A current read after the stop of the ramp (none: where it stands is unknown).
    std::optional<double> current_after_stop() const { return end_current_; }
    double run_slew() const { return slew_; }
    std::optional<double> latest_current() const { return latest_current_; }
    const Plan &plan() const { return plan_; }
    const std::vector<Leg> &legs() const { return legs_; }

    Progress progress() const;
    // What the run is doing now, for people: "leg 2 of 7 (cycle 1 of 3): ramp to -2.0000 A".
    QString step_text() const;
    // How it ended, for people: the reason, where the current stands, whether
    // the ramp was stopped and the slew rate restored.
    QString report() const;

private:
    enum class Phase {
        ReadSlew,
        ReadStatus,
        ReadStart,
        WriteSlew,
        Ramp,
        Moving,
        Holding,
        Stop,
        CheckSlew, // the slew rate read again before the restore
        Restore,
        ReadEnd,
        ReadCause,
        Done,
    };

    void end(Ending ending, const QString &reason);
    void start_leg(int index);
    // The ending a status word calls for (a fault, the output off), if any.
    bool status_ending(qint32 word, Ending *ending, QString *reason) const;
    bool active() const;
    bool cause_unread() const;
    Action readback_due(qint64 now_ms) const;
    qint64 current_read_interval(qint64 now_ms) const;
    qint64 expected_arrival_ms() const;
    double leg_from() const;
    void after_restore();
    QString where_current_stands() const;
    QString slew_text() const;

    Plan plan_;
    std::vector<Leg> legs_;
    Phase phase_ = Phase::ReadSlew;
    Ending ending_ = Ending::Running;
    QString reason_;
    QString stop_note_;

    int leg_ = -1;
    double start_a_ = 0.0;
    qint64 leg_sent_ms_ = 0;
    qint64 arrived_ms_ = 0;

    std::optional<double> slew_in_force_;
    double slew_ = 0.0;
    bool sent_ = false;
    bool slew_written_ = false;
    bool slew_restored_ = false;
    bool ramp_sent_ = false;
    bool ramp_stopped_ = false;
    bool link_dropped_ = false;
    bool restore_unanswered_ = false;
    QString restore_refusal_;
    std::optional<double> slew_changed_;
    std::optional<double> end_current_;
    bool arrival_reads_ = false;
    qint64 now_ms_ = 0; // the latest time the run was told

    std::optional<double> latest_current_;
    bool current_seen_ = false;
    bool status_seen_ = false;
    qint64 current_ms_ = 0;
    qint64 status_ms_ = 0;
    qint64 current_interval_ms_ = DEFAULT_CURRENT_READ_MS;
    qint64 status_interval_ms_ = DEFAULT_STATUS_READ_MS;
};

} // namespace cycle
