#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "link/cycle_run.h"
#include "link/supply_client.h"
#include "link/supply_protocol.h"

class QThread;

// One supply as a device of a control system: a thread of its own that owns
// the supply's client, polls the readbacks, reconnects after a drop and runs
// the commands that callers hand to it. Callers read the latest values from a
// snapshot taken under a lock and never wait on the supply themselves, except
// for the outcome of their own command. Nothing here knows the control system;
// the device class on top publishes what a listener is told.

struct LinkSettings
{
    QString address; // IP address or host name; required
    int port = supply::FACTORY_PORT;
    Transport transport = Transport::Auto;
    int reply_timeout_ms = supply::DEFAULT_REPLY_WAIT_MS;
    // Status and current, what an operator watches, are read every poll
    // period; the voltage too, as it shows a ramp's L dI/dt and a load whose
    // resistance changes. The DC link and the two temperatures change slowly
    // and are read at a period of their own, one at a time, so that a supply
    // that answers late keeps the cadence of what is watched.
    int poll_period_ms = 100;
    int slow_poll_period_ms = 1000; // below poll_period_ms: every poll
    // The operator's limits of the set-point.
    double current_min = -10.0;
    double current_max = 10.0;
    // A ramp has arrived when the readback is this close to its target.
    double ramp_tolerance = 0.05;
    QString relock_word = QString::fromLatin1(supply::DEFAULT_RELOCK_WORD);
    bool ramp_enabled = true;
    // The pause before the next connection attempt doubles from the first to the last.
    int reconnect_first_ms = 1000;
    int reconnect_max_ms = 30000;
};

// Bounds of the settings; what lies outside is refused, not corrected.
constexpr int POLL_PERIOD_MIN_MS = 10;
constexpr int POLL_PERIOD_MAX_MS = 60000;
constexpr double RAMP_TOLERANCE_MIN = 1e-6;
// Replies missing in a row before the supply counts as gone and the link is closed.
constexpr int SILENT_EXCHANGES_BEFORE_DROP = 3;
// How long a command may wait behind the exchange in progress before it is
// withdrawn unsent; below the usual client time-out of 3 s.
constexpr int COMMAND_START_WAIT_MS = 2500;

// The pause before the next connection attempt once `failed` attempts in a
// row have failed since the link was last up (1 for the first): the first
// pause, doubled after each further failure, at most the longest.
int reconnect_pause_ms(int failed, int first_ms, int max_ms);

// Why these settings cannot be used, empty when they can.
QString settings_problem(const LinkSettings &settings);

// "auto", "tcp" or "udp" (any case) as a transport; false for anything else.
bool parse_transport(const QString &text, Transport *transport);

// Parameter lines as the parameter file writes them: "row:value", the value
// being the rest of the line after the first colon. A line end at the end of a
// line is dropped. Every line must name a row from 0 to 30 once, in decimal
// (spaces around it allowed), and its value may hold no line break and no
// NUL. On the first line that breaks these rules, false and the reason.
bool parse_parameter_lines(const QStringList &lines, QMap<int, QString> *cells, QString *problem);
// The line of one cell.
QString parameter_line(int row, const QString &value);

struct Reading
{
    double value = 0.0;
    // False while the link is down, and after an exchange that brought no
    // usable reply; the value is then the last good one and must not be shown as valid.
    bool valid = false;
    qint64 at_us = 0; // wall-clock time of the reply or of the failure, microseconds since 1970
};

enum class ParameterRun { None, Reading, Writing };

struct LinkSnapshot // NOLINT(clang-analyzer-optin.performance.Padding): fields grouped by meaning matter more
{
    // Link.
    bool link_up = false;
    bool connecting = false; // the first attempt has not ended yet
    Transport transport = Transport::Auto; // of the present link; Auto while down
    QString down_reason; // why the link went down (or, before it was ever up, why it is not); empty while up
    QString attempt_reason; // why the last connection attempt failed; empty while up
    qint64 down_since_us = 0;
    int failed_attempts = 0; // since the link went down
    qint64 next_attempt_us = 0; // 0 while an attempt is running
    int next_pause_ms = 0; // the pause before that attempt; 0 while up or before the first failure
    qint64 up_since_us = 0;

    Reading current;
    Reading voltage;
    Reading dc_link;
    Reading temp_mosfet;
    Reading temp_shunt;
    Reading slew_rate;

    bool status_valid = false;
    qint32 status_word = 0;
    bool output_on = false;
    QList<SupplyFault> faults; // highest rank first; the DC bulk warning last
    qint64 status_at_us = 0;

    bool identity_valid = false;
    QString model;
    QString firmware;
    qint64 identity_at_us = 0;

    // Motion: from a ramp write until the readback is within the tolerance of
    // the target, or a stop, an off, a fault or an output seen off.
    bool ramp_enabled = true;
    bool moving = false;
    double target = 0.0; // the last set-point the supply acknowledged
    bool target_known = false;

    bool full_access = false; // the supply accepted the access password

    ParameterRun run = ParameterRun::None;
    int run_done = 0; // cells served of run_total
    int run_total = 0;
    QStringList parameters; // "row:value" of every cell the last read run read
    qint64 parameters_at_us = 0;
    QStringList report; // what the last run did: a summary, then one line per cell worth a word
    qint64 report_at_us = 0;

    quint64 cycles = 0; // poll cycles completed since the start

    // A cycling run: the one under way, and how the last one ended.
    bool cycling = false;
    QString cycle_step; // what the run under way does now
    double cycle_fraction = 0.0; // of the run under way, 0 to 1
    bool cycle_ended = false; // a run has ended since the link thread started
    cycle::Ending cycle_ending = cycle::Ending::Running; // of the last run that ended
    QString cycle_report; // how it ended
    qint64 cycle_at_us = 0;
};

// What a publication refreshed: the fields the last exchange or change touched.
enum LinkField : quint32 {
    FIELD_CURRENT = 1u << 0,
    FIELD_VOLTAGE = 1u << 1,
    FIELD_DC_LINK = 1u << 2,
    FIELD_TEMP_MOSFET = 1u << 3,
    FIELD_TEMP_SHUNT = 1u << 4,
    FIELD_SLEW_RATE = 1u << 5,
    FIELD_STATUS = 1u << 6,
    FIELD_IDENTITY = 1u << 7,
    FIELD_LINK = 1u << 8,
    FIELD_MOTION = 1u << 9,
    FIELD_ACCESS = 1u << 10,
    FIELD_RUN = 1u << 11,
    FIELD_PARAMETERS = 1u << 12,
    FIELD_REPORT = 1u << 13,
    FIELD_CYCLE = 1u << 14,
    FIELD_ALL = (1u << 15) - 1,
};

class SupplyLink
{
public:
    // Told on the link thread. published() comes after every exchange and
    // every change of state, with a copy of the snapshot; it must not wait
    // for a command of this link.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void link_thread_started() { }
        virtual void link_thread_ending() { }
        virtual void published(const LinkSnapshot &snapshot, quint32 fields) = 0;
    };

    // The settings must have passed settings_problem().
    SupplyLink(const LinkSettings &settings, Listener *listener);
    ~SupplyLink(); // stops
    SupplyLink(const SupplyLink &) = delete;
    SupplyLink &operator=(const SupplyLink &) = delete;

    void start();
    // Ends the thread after the exchange in progress; commands still waiting
    // fail, and commands from then on are refused. A caller may still hold
    // the link (it is shared) after it stopped.
    void stop();

    LinkSnapshot snapshot() const;
    LinkSettings settings() const { return settings_; }

    // Before start(): the last parameter run's cells and report and the last
    // cycling run's ending, taken over from an earlier link of the same device.
    void keep_reports(const LinkSnapshot &from);

    // A device setting: no exchange.
    void set_ramp_enabled(bool on);

    // Commands. Each one is refused at once, with nothing sent, when the link
    // is down or the arguments are bad; otherwise it runs on the link thread
    // between two exchanges and its outcome comes back. A command that could
    // not begin within COMMAND_START_WAIT_MS is withdrawn unsent.
    // An acknowledged switch or reset is followed by a status read before
    // it returns, so that the snapshot holds the new output state.
    Result switch_on();
    Result switch_off();
    Result reset_faults();
    Result stop_ramp();
    // Within the operator's limits; as a ramp when ramp_enabled, else at once.
    Result set_current(double amperes);
    // A whole number of A/s from 0 to 100.
    Result write_slew_rate(double rate);
    // The text is wiped once it has been sent (or refused), and never kept
    // or repeated in a result.
    Result unlock(QString *password);
    Result lock();
    // Parameter runs: Ok once the run has begun; it goes on on the link
    // thread and its result lands in the snapshot's parameters and report.
    Result read_parameters();
    // Refused while the output is on or its state is unknown (the run begins
    // with a fresh status read). Closed cells are skipped unless the password
    // was accepted; every written cell is read back and compared.
    Result write_parameters(const QStringList &lines);
    // A cycling run, on the link thread between the polls, fed by their
    // readbacks. Ok once it has begun. Refused, with nothing sent, when the
    // plan does not pass plan_error() with the operator's limits, or a run of
    // either kind goes on. A set-point, slew-rate, stop-ramp or off command
    // ends the run first, as an abort does.
    Result start_cycle(const cycle::Plan &plan);
    // Ends the run under way: Ok once its ramp is stopped and its slew rate
    // restored. Ok, with nothing sent, when no run goes on.
    Result abort_cycle();

    struct Pending;

private:
    Result call(const std::shared_ptr<Pending> &pending);
    void run();
    class Worker;
    friend class Worker;

    const LinkSettings settings_;
    Listener *const listener_;
    mutable std::mutex mutex_;
    std::condition_variable wake_; // the link thread: a command or the stop
    std::condition_variable done_; // callers: a command began or ended
    std::deque<std::shared_ptr<Pending>> queue_;
    LinkSnapshot snapshot_;
    bool stopping_ = false;
    std::unique_ptr<QThread> thread_;
};

// Wipes a text in place before it is let go.
void wipe(QString *text);
void wipe(QByteArray *bytes);
