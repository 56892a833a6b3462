/*
 * Keeps one supply connected from a thread of its own and lets other threads command it with
 * blocking calls. A public method checks its arguments and queues a Pending through call(); the
 * link thread's Worker takes it between two exchanges, carries it out with the client and wakes
 * the caller with the result. In between, the Worker polls readbacks, advances a parameter or
 * cycling run by one exchange at a time, and reconnects after growing pauses. What it learns goes
 * into one snapshot, changed and copied under the mutex that also guards the queue and the stop
 * flag. Exchanges and listener calls are made with that mutex released, so readers and new
 * commands need not wait for the network.
 */
#include "link/supply_link.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>

#include "commands/reply.h"
#include "commands/translation.h"
#include "link/cycle_client.h"
#include "link/host_lookup.h"
#include "memory/param_rows.h"

namespace {
using Clock = std::chrono::steady_clock;

const Translation tr{"SupplyLink"};

// Wall-clock time, for the stamps people see in the snapshot. Pauses and deadlines use the steady
// Clock instead, so setting the system clock shifts no poll or reconnection.
qint64 now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A run that waits for time looks again this often.
constexpr int CYCLE_IDLE_MS = 10;

// Ten significant digits without trailing zeros: 12.5 gives "12.5 A".
QString amperes(double value)
{
    return QString::number(value, 'g', 10) + QStringLiteral(" A");
}
} // namespace

// The pause after the `failed`-th failure in a row: first_ms, doubled once for each further
// failure and capped at max_ms. With 1000 and 30000 the pauses are 1000, 2000, 4000, 8000, 16000,
// then 30000 in place of 32000. A count of 0 or 1 gives the first pause.
int reconnect_pause_ms(int failed, int first_ms, int max_ms)
{
    // Held in 64 bits because the last doubling may pass max_ms; the loop stops there, so however
    // many failures there were, the value stays below twice max_ms.
    qint64 pause = first_ms;
    for (int i = 1; i < failed && pause < max_ms; ++i)
        pause *= 2;
    return static_cast<int>(std::min<qint64>(pause, max_ms));
}

// Returns the first problem found as a text for people, or an empty string when the settings can
// be used. Later problems stay unmentioned until the earlier ones are put right.
QString settings_problem(const LinkSettings &s)
{
    if (s.address.trimmed().isEmpty())
        return tr("the address is not set");
    if (QHostAddress(s.address.trimmed()).isNull() && !is_host_name(s.address.trimmed()))
        return tr("the address \"%1\" is not an IP address or a host name").arg(s.address);
    if (s.port < 1 || s.port > 65535)
        return tr("the port %1 is outside 1 to 65535").arg(s.port);
    if (s.reply_timeout_ms < supply::REPLY_WAIT_MIN_MS || s.reply_timeout_ms > supply::REPLY_WAIT_MAX_MS)
        return tr("the reply time-out %1 ms is outside %2 to %3 ms")
            .arg(s.reply_timeout_ms)
            .arg(supply::REPLY_WAIT_MIN_MS)
            .arg(supply::REPLY_WAIT_MAX_MS);
    if (s.poll_period_ms < POLL_PERIOD_MIN_MS || s.poll_period_ms > POLL_PERIOD_MAX_MS)
        return tr("the poll period %1 ms is outside %2 to %3 ms")
            .arg(s.poll_period_ms)
            .arg(POLL_PERIOD_MIN_MS)
            .arg(POLL_PERIOD_MAX_MS);
    if (s.slow_poll_period_ms < POLL_PERIOD_MIN_MS || s.slow_poll_period_ms > POLL_PERIOD_MAX_MS)
        return tr("the slow poll period %1 ms is outside %2 to %3 ms")
            .arg(s.slow_poll_period_ms)
            .arg(POLL_PERIOD_MIN_MS)
            .arg(POLL_PERIOD_MAX_MS);
    // Finiteness is tested first because every ordering comparison with a NaN is false: a NaN
    // limit would pass the minimum-above-maximum test. Equal limits are accepted as a range of one
    // value.
    if (!std::isfinite(s.current_min) || !std::isfinite(s.current_max) || s.current_min > s.current_max)
        return tr("the current limits %1 to %2 do not make a range").arg(s.current_min).arg(s.current_max);
    if (!std::isfinite(s.ramp_tolerance) || s.ramp_tolerance < RAMP_TOLERANCE_MIN)
        return tr("the ramp tolerance %1 A is not a positive number").arg(s.ramp_tolerance);
    // QChar() is the NUL character. The word goes out as part of a command line, which a line
    // break or a NUL would end early.
    if (s.relock_word.contains(QLatin1Char('\r')) || s.relock_word.contains(QLatin1Char('\n'))
        || s.relock_word.contains(QChar()))
        return tr("the relock word holds a line break");
    // The first pause must be at least 1 ms, since doubling zero would never make the pauses grow.
    if (s.reconnect_first_ms < 1 || s.reconnect_max_ms < s.reconnect_first_ms)
        return tr("the reconnection pauses %1 ms to %2 ms do not make a range")
            .arg(s.reconnect_first_ms)
            .arg(s.reconnect_max_ms);
    return {};
}

// Ignores case and surrounding blanks. On false, *transport keeps the value it had, so a caller
// may set a default beforehand.
bool parse_transport(const QString &text, Transport *transport)
{
    const QString t = text.trimmed().toLower();
    for (const Transport candidate : {Transport::Auto, Transport::Tcp, Transport::Udp}) {
        // Compared with the names transport_name() gives, so what is printed for a transport can
        // be read back here.
        if (t == transport_name(candidate)) {
            *transport = candidate;
            return true;
        }
    }
    return false;
}

// Turns "row:value" lines into a map from cell to value. It stops at the first bad line with
// *problem set; *cells may then hold the lines before it, so the map is to be used only after
// true.
bool parse_parameter_lines(const QStringList &lines, QMap<int, QString> *cells, QString *problem)
{
    cells->clear();
    if (lines.isEmpty()) {
        *problem = tr("no parameter line was given");
        return false;
    }
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // One line end is taken off, LF before CR, so that "3:1.5\r\n" loses both. In the other
        // order the CR would not yet be last and would stay in the value.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString where = tr("parameter line %1").arg(i + 1);
        // The first colon divides the line, so a value may hold colons itself: "5:a:b" is cell 5
        // with the value "a:b".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            *problem = tr("%1 has no colon; lines read \"row:value\"").arg(where);
            return false;
        }
        const QString row_text = line.left(colon).trimmed();
        // Checked digit by digit because toInt() alone would also take a sign, as in "+5". An
        // empty row text starts as false and is refused.
        bool digits = !row_text.isEmpty();
        for (const QChar c : row_text)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // At most two digits, so toInt() cannot overflow: "07" is cell 7, while "007" becomes -1
        // and is refused below.
        const int row = digits && row_text.size() <= 2 ? row_text.toInt() : -1;
        if (row < 0 || row >= supply::CELL_COUNT) {
            *problem = tr("%1 does not begin with a cell number from 0 to %2").arg(where).arg(supply::CELL_COUNT - 1);
            return false;
        }
        // Not trimmed, unlike the row: blanks belong to the value, which a write run later
        // compares character by character with what it reads back.
        const QString value = line.mid(colon + 1);
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar())) {
            *problem = tr("%1 (cell %2) holds a line break or a NUL in its value").arg(where).arg(row);
            return false;
        }
        // A repeated cell is refused rather than letting the last line win. The test is on the
        // number, so "7:" and "07:" count as the same cell.
        if (cells->contains(row)) {
            *problem = tr("%1 names cell %2 a second time").arg(where).arg(row);
            return false;
        }
        cells->insert(row, value);
    }
    return true;
}

// The form parse_parameter_lines() takes, without a line end, so the lines of a read run can be
// handed to a write run.
QString parameter_line(int row, const QString &value)
{
    return QString::number(row) + QLatin1Char(':') + value;
}

// Overwrites the characters before letting them go, as clear() alone would leave them in freed
// memory. A QString that shares its data with another detaches before the fill, so the other one
// keeps its text; unlock() relies on this.
void wipe(QString *text)
{
    text->fill(QChar(), text->size());
    text->clear();
}

void wipe(QByteArray *bytes)
{
    bytes->fill('\0', bytes->size());
    bytes->clear();
}

// One command on its way from a caller to the link thread. Both hold it by shared_ptr, so it lives
// until the later of them lets go. Once it is queued, `started`, `done` and `result` are written
// under the link's mutex, and done_ is signalled after each change.
struct SupplyLink::Pending
{
    enum Kind {
        On,
        Off,
        Reset,
        StopRamp,
        SetCurrent,
        WriteSlewRate,
        Unlock,
        Lock,
        ReadParameters,
        WriteParameters,
        StartCycle,
        AbortCycle,
    };

    explicit Pending(Kind k)
        : kind(k)
    {
    }
    // Catches the paths on which nobody else wiped the password, such as a command refused before
    // it was queued.
    ~Pending() { wipe(&secret); }

    const Kind kind;
    // The set-point in amperes for SetCurrent, or the rate in A/s for WriteSlewRate.
    double number = 0.0;
    bool ramp = false;
    // The password of Unlock, wiped as soon as it has been sent or the command has failed.
    QString secret;
    QMap<int, QString> cells;
    cycle::Plan plan;

    // Set when the link thread takes the command or fails it. Until then call() may withdraw it;
    // from then on call() has to wait for `done`.
    bool started = false;
    bool done = false;
    Result result;
};

// The link thread's side: the client and the work that uses it. Everything
// here runs on the link thread; the snapshot is changed only under the lock.
class SupplyLink::Worker
{
public:
    // Built on the link thread, in SupplyLink::run(), so the client is created by the thread that
    // will use and destroy it. The settings are held by reference and belong to the link, which
    // outlives the worker because stop() waits for the thread.
    explicit Worker(SupplyLink &link)
        : l(link)
        , s(link.settings_)
    {
        client.set_reply_timeout_ms(s.reply_timeout_ms);
        client.set_relock_word(s.relock_word);
    }

    // The thread's main loop, one decision a round: reconnect if down, serve the queue, then a
    // poll if due, else a step of a run, else sleep. Each piece of work ends in `continue`, so the
    // link, the stop flag and the queue are looked at again before the next one.
    void run()
    {
        publish(FIELD_ALL, [](LinkSnapshot &n) {
            n.connecting = true;
            n.down_since_us = now_us();
            n.down_reason = tr("not connected yet");
        });
        while (!stopping()) {
            if (!client.is_connected()) {
                if (!reconnect())
                    continue;
            }
            serve_commands();
            // A command just served may have lost the link or taken long enough for a stop to
            // arrive.
            if (!client.is_connected() || stopping())
                continue;
            // A poll that lasts longer than its period leaves the next one
            // due at once, so a run under way would never get between two
            // polls and would wait for as long as the supply answers slowly.
            // After such a poll the run takes one step first: poll and step
            // alternate while the polls overrun, and polls that fit in their
            // period are paced as before.
            const bool run_owed = poll_overran && (cycle_run || run_kind != ParameterRun::None);
            // Cleared here so that the run gets one turn only: the next round finds no overrun and
            // polls if a poll is due.
            poll_overran = false;
            const bool poll_due = Clock::now() >= next_poll;
            if (poll_due && !run_owed) {
                const auto began = Clock::now();
                poll_cycle();
                schedule_next_poll(began);
                continue;
            }
            // True means that an exchange was made, so commands get their turn before the next.
            // False means that the run waits or has just ended, and the round goes on to the sleep
            // below.
            if (cycle_run && cycle_step())
                continue;
            if (run_kind != ParameterRun::None) {
                run_step();
                continue;
            }
            // A run waits for time too: its holds and the time-outs of its legs.
            wait_until(cycle_run ? std::min(next_poll, cycle_wake()) : next_poll);
        }
        // A run under way does not outlive the device: its ramp is stopped first.
        if (cycle_run && client.is_connected())
            end_cycle(tr("the device was shut down"));
        // A parameter run cut short leaves its report, as a drop does.
        end_run(tr("the device was shut down"));
        // Commands still queued get their answer now; their callers would otherwise wait out the
        // time allowed for a command to begin.
        fail_queue(tr("the device is shutting down"));
        client.disconnect();
    }

private:
    SupplyLink &l;
    const LinkSettings &s;
    SupplyClient client;
    // True from a successful connect until reconnect() has recorded the drop, so that each drop is
    // reported once however many attempts follow.
    bool was_up = false;
    // While false, each failed attempt also sets the down reason; afterwards that reason keeps
    // telling why the link was lost.
    bool ever_connected = false;
    int failed_since_up = 0; // connection attempts since the link was last up
    // Requests in a row that ended in NoReply; a new link starts from zero.
    int silent_in_a_row = 0;
    QString dropped_reason; // why this side closed the link, when it did
    Clock::time_point next_poll;
    bool poll_overran = false; // the last poll lasted its period or longer
    // When each slowly changing readback is read next: DC link, MOSFET, shunt.
    std::array<Clock::time_point, 3> next_slow{};
    // Left at the clock's epoch, so the very first attempt is due at once.
    Clock::time_point next_attempt;

    // The parameter run in progress.
    ParameterRun run_kind = ParameterRun::None;
    // The cells of the run in the order they are handled; run_index points at the next one. The
    // four counts below add up to run_index, because each finished cell raises exactly one of
    // them. execute() lets a parameter run and a cycling run exclude each other.
    QList<int> run_rows;
    int run_index = 0;
    QMap<int, QString> write_values; // write runs: the cells to write
    QStringList run_values; // read runs: the lines read
    QStringList run_notes; // one line per cell worth a word
    int run_ok = 0;
    int run_skipped = 0;
    int run_failed = 0;
    int run_differ = 0;

    // The cycling run under way, and the clock it is fed.
    std::unique_ptr<cycle::Run> cycle_run;
    // The zero of the run's own time: what the run is told or asks for is in milliseconds since
    // this moment.
    Clock::time_point cycle_start;

    // Read under the lock because stop() sets the flag from another thread.
    bool stopping() const
    {
        std::lock_guard<std::mutex> lock(l.mutex_);
        return l.stopping_;
    }

    // The one way the worker changes the snapshot. The listener gets a copy after the lock is
    // released, so it may call snapshot() itself. `change` runs with the mutex held and must not
    // call publish(), current_snapshot() or stopping(), which would lock it again. `fields` tells
    // the listener which parts may have changed.
    template <class Change> void publish(quint32 fields, Change &&change)
    {
        LinkSnapshot copy;
        {
            std::lock_guard<std::mutex> lock(l.mutex_);
            change(l.snapshot_);
            copy = l.snapshot_;
        }
        if (l.listener_)
            l.listener_->published(copy, fields);
    }

    LinkSnapshot current_snapshot() const
    {
        std::lock_guard<std::mutex> lock(l.mutex_);
        return l.snapshot_;
    }

    // Sleeps until `when`, a command or the stop, whichever comes first.
    void wait_until(Clock::time_point when)
    {
        // The predicate is tested under the lock before sleeping, so a command queued or a stop
        // asked for just beforehand is not missed.
        std::unique_lock<std::mutex> lock(l.mutex_);
        l.wake_.wait_until(lock, when, [this] { return l.stopping_ || !l.queue_.empty(); });
    }

    // After a poll that began at `began`.
    void schedule_next_poll(Clock::time_point began)
    {
        // Polls keep to a fixed beat, counted from when the last was due rather than from when it
        // ended. With a period of 500 ms, a poll due at 1000 that runs from 1010 to 1210 is
        // followed by one at 1500; if it runs to 1710, the next is due at 1710 and counts as owed
        // to a run first.
        const auto period = std::chrono::milliseconds(s.poll_period_ms);
        next_poll += period;
        // A cycle that overran starts the next one at once, without making up the ones missed.
        const auto now = Clock::now();
        if (next_poll < now)
            next_poll = now;
        // Measured from the poll's real beginning, so one that merely began late is not taken for
        // a slow one.
        poll_overran = now - began >= period;
    }

    // Answers every queued command with NoLink and sends nothing. Both flags are set, since a
    // caller in call() waits first for `started` and then for `done`.
    void fail_queue(const QString &why)
    {
        std::deque<std::shared_ptr<Pending>> failed;
        {
            std::lock_guard<std::mutex> lock(l.mutex_);
            failed.swap(l.queue_);
            for (const auto &p : failed) {
                p->started = true;
                p->done = true;
                p->result = failure(Outcome::NoLink, why);
                wipe(&p->secret);
            }
        }
        // All waiting callers share this condition variable, so all are woken and each looks at
        // its own command.
        l.done_.notify_all();
    }

    // The link is down: say so once, then try again after a growing pause.
    bool reconnect()
    {
        // Runs once for each drop: it closes the reports of any run, marks the readings as no
        // longer valid and lets the first new attempt begin without a pause.
        if (was_up) {
            was_up = false;
            QString why = client.last_drop_reason().isEmpty() ? dropped_reason : client.last_drop_reason();
            // A drop that a command met, not the poll, may come with no reason of its own: never an empty one.
            if (why.isEmpty())
                why = tr("the connection to the supply ended");
            // Cleared once used, so that it cannot be given as the reason for a later drop.
            dropped_reason.clear();
            end_run(tr("the link was lost"));
            if (cycle_run) {
                cycle_run->link_lost(why);
                finish_cycle();
            }
            publish(FIELD_ALL, [&why](LinkSnapshot &n) {
                n.link_up = false;
                n.transport = Transport::Auto;
                n.down_reason = why;
                n.attempt_reason.clear();
                n.down_since_us = now_us();
                n.failed_attempts = 0;
                n.next_attempt_us = now_us();
                n.next_pause_ms = 0;
                invalidate(n);
                n.moving = false;
                n.full_access = false;
            });
            next_attempt = Clock::now();
        }
        // Commands that were queued before the drop became visible in the snapshot are failed on
        // each pass, instead of being kept for a link that may be long in coming.
        const QString why_down = current_snapshot().down_reason;
        fail_queue(tr("the link to the supply is down: %1").arg(why_down));
        // The wait may end early for a command or the stop. Returning false sends the main loop
        // round again, which deals with either and comes back here for the rest of the pause.
        if (Clock::now() < next_attempt) {
            wait_until(next_attempt);
            return false;
        }
        // Zero means that no attempt is pending, as this one is now under way.
        publish(FIELD_LINK, [](LinkSnapshot &n) { n.next_attempt_us = 0; });
        const Result r = client.connect_to(s.address.trimmed(), s.port, s.transport);
        // Connecting can take seconds; a stop asked for meanwhile is obeyed before a new link is
        // announced.
        if (stopping())
            return false;
        if (!r.ok()) {
            // Counted up before the call, so the first failure passes 1 and gets the first pause.
            // The pause runs from the end of the failed attempt, not from its beginning.
            const int pause_ms = reconnect_pause_ms(++failed_since_up, s.reconnect_first_ms, s.reconnect_max_ms);
            next_attempt = Clock::now() + std::chrono::milliseconds(pause_ms);
            // The wall-clock twin of next_attempt, for display. Widened before multiplying, as an
            // int would overflow for pauses above 2,147,483 ms.
            const qint64 next_us = now_us() + qint64(pause_ms) * 1000;
            const bool ever_up = ever_connected;
            publish(FIELD_LINK, [&r, next_us, pause_ms, ever_up](LinkSnapshot &n) {
                n.connecting = false;
                if (!ever_up)
                    n.down_reason = r.reason;
                n.attempt_reason = r.reason;
                ++n.failed_attempts;
                n.next_attempt_us = next_us;
                n.next_pause_ms = pause_ms;
            });
            return false;
        }
        was_up = true;
        ever_connected = true;
        failed_since_up = 0;
        silent_in_a_row = 0;
        const Transport via = client.transport();
        // Full access is shown as off on every new link, whatever the last one had.
        publish(FIELD_LINK | FIELD_ACCESS, [via](LinkSnapshot &n) {
            n.link_up = true;
            n.connecting = false;
            n.transport = via;
            n.down_reason.clear();
            n.attempt_reason.clear();
            n.failed_attempts = 0;
            n.next_attempt_us = 0;
            n.next_pause_ms = 0;
            n.up_since_us = now_us();
            n.full_access = false;
        });
        // The identity is read once for each link, and so is the slew rate apart from commands and
        // cycling runs that ask for it; the poll reads neither.
        read_identity();
        if (client.is_connected())
            read_slew_rate();
        next_poll = Clock::now();
        poll_overran = false;
        // The slow readbacks one poll apart, so that no poll carries them all
        // (unless their period is no longer than the poll's: then every poll does).
        const int stagger_ms = s.slow_poll_period_ms > s.poll_period_ms ? s.poll_period_ms : 0;
        // With a poll period of 500 ms and a slow period of 5000 ms, the DC link is due at once,
        // the MOSFET temperature 500 ms later and the shunt 1000 ms later.
        for (size_t k = 0; k < next_slow.size(); ++k)
            next_slow[k] = next_poll + std::chrono::milliseconds(stagger_ms) * static_cast<int>(k);
        // The reads above may already have lost the link again; false then keeps the main loop
        // from using it.
        return client.is_connected();
    }

    // Only the valid flags and the stamps change: the last values stay, so a reader must look at
    // `valid` first. Called from within publish(), with the lock held.
    static void invalidate(LinkSnapshot &n)
    {
        for (Reading *r : {&n.current, &n.voltage, &n.dc_link, &n.temp_mosfet, &n.temp_shunt, &n.slew_rate}) {
            r->valid = false;
            r->at_us = now_us();
        }
        n.status_valid = false;
        n.status_at_us = now_us();
        n.identity_valid = false;
        n.identity_at_us = now_us();
    }

    // Counts the replies that did not come; a supply that misses several in a
    // row has gone silent, and the link is closed so that the probe of the
    // next attempt decides when it is back.
    void count_reply(const Result &r)
    {
        if (r.outcome == Outcome::NoReply) {
            // Closing the link from this side gives the client no drop reason, so one is left in
            // dropped_reason for reconnect() to publish.
            if (++silent_in_a_row >= SILENT_EXCHANGES_BEFORE_DROP && client.is_connected()) {
                dropped_reason
                    = tr("the supply stopped answering (%1 requests in a row without a reply)").arg(silent_in_a_row);
                client.disconnect();
            }
        } else if (r.outcome != Outcome::NoLink) {
            // A refused or unreadable reply is still a sign of life and starts the count again.
            // NoLink neither adds to the count nor clears it.
            silent_in_a_row = 0;
        }
    }

    // What an exchange brought, into the snapshot; a drop is left to the reconnection.
    template <class Answer, class Apply> void record(const Answer &r, quint32 fields, Apply &&apply)
    {
        // On NoLink nothing is published, because reconnect() marks everything invalid in one go.
        // A missing or unreadable reply does reach `apply`, which then clears the valid flag of
        // its own field.
        count_reply(r);
        if (r.outcome == Outcome::NoLink)
            return;
        publish(fields, std::forward<Apply>(apply));
    }

    // The client's method and the snapshot's field are passed as pointers to members, so every
    // reading takes the same path through take_reading(); `flag` names that field to the listener.
    void reading(ValueResult<double> (SupplyClient::*read)(), Reading LinkSnapshot::*field, LinkField flag)
    {
        take_reading((client.*read)(), field, flag);
    }

    // A readback, read by the facts of its row.
    void reading(Quantity quantity, Reading LinkSnapshot::*field, LinkField flag)
    {
        take_reading(client.read_readback(quantity), field, flag);
    }

    void take_reading(const ValueResult<double> &r, Reading LinkSnapshot::*field, LinkField flag)
    {
        // A run under way takes every current and slew-rate readback.
        if (cycle_run && r.outcome != Outcome::NoLink) {
            // A failed read is passed to the run as an empty optional, so the run hears of it
            // instead of waiting for a value that will not come.
            const std::optional<double> value = r.ok() ? std::optional<double>(r.value) : std::nullopt;
            if (field == &LinkSnapshot::current)
                cycle_run->current_read(cycle_ms(), value);
            else if (field == &LinkSnapshot::slew_rate)
                cycle_run->slew_rate_read(cycle_ms(), value);
        }
        const bool current = field == &LinkSnapshot::current;
        const double tolerance = s.ramp_tolerance;
        record(r, flag | (current ? FIELD_MOTION : 0u), [&](LinkSnapshot &n) {
            // When the read failed the old value stays with `valid` false, and the stamp tells
            // when that was found out.
            Reading &target = n.*field;
            target.valid = r.ok();
            if (r.ok())
                target.value = r.value;
            target.at_us = now_us();
            // A ramp counts as arrived at the first good reading within the tolerance: for a
            // target of 10 A and a tolerance of 0.05 A, 9.96 ends the motion and 9.9 does not.
            if (current && r.ok() && n.moving && n.target_known && std::abs(r.value - n.target) <= tolerance)
                n.moving = false;
        });
    }

    void read_status()
    {
        const ValueResult<SupplyStatus> r = client.read_status();
        if (cycle_run && r.outcome != Outcome::NoLink)
            cycle_run->status_read(cycle_ms(), r.ok() ? std::optional<qint32>(r.value.word) : std::nullopt);
        // After an unreadable status the old word, output state and faults stay in the snapshot
        // with status_valid false. Whoever decides by the output state must test that flag first,
        // as WriteParameters does.
        record(r, FIELD_STATUS | FIELD_MOTION, [&r](LinkSnapshot &n) {
            n.status_valid = r.ok();
            n.status_at_us = now_us();
            if (!r.ok())
                return;
            n.status_word = r.value.word;
            n.output_on = r.value.output_on;
            n.faults = r.value.faults;
            // Nothing moves with the output off or a fault set.
            if (!n.output_on || r.value.has_fault())
                n.moving = false;
        });
    }

    void read_identity()
    {
        const ValueResult<SupplyVersion> r = client.read_version();
        record(r, FIELD_IDENTITY, [&r](LinkSnapshot &n) {
            n.identity_valid = r.ok();
            n.identity_at_us = now_us();
            if (r.ok()) {
                n.model = r.value.model;
                n.firmware = r.value.firmware;
            }
        });
    }

    void read_slew_rate() { reading(&SupplyClient::read_slew_rate, &LinkSnapshot::slew_rate, FIELD_SLEW_RATE); }

    // One round of the readbacks due: status, current and voltage every
    // time, the slow ones when their period has passed; commands get their
    // turn between the exchanges.
    void poll_cycle()
    {
        using Step = std::function<void()>;
        const Step fast[] = {
            [this] { read_status(); },
            [this] { reading(Quantity::Current, &LinkSnapshot::current, FIELD_CURRENT); },
            [this] { reading(Quantity::Voltage, &LinkSnapshot::voltage, FIELD_VOLTAGE); },
        };
        const Step slow[] = {
            [this] { reading(Quantity::DcLink, &LinkSnapshot::dc_link, FIELD_DC_LINK); },
            [this] { reading(Quantity::TempMosfet, &LinkSnapshot::temp_mosfet, FIELD_TEMP_MOSFET); },
            [this] { reading(Quantity::TempShunt, &LinkSnapshot::temp_shunt, FIELD_TEMP_SHUNT); },
        };
        static_assert(std::size(slow) == std::tuple_size<decltype(next_slow)>::value, "a due time per slow readback");
        for (const Step &step : fast) {
            // Tested before each step, since the previous exchange or a command served after it
            // may have ended the link.
            if (stopping() || !client.is_connected())
                return;
            step();
            serve_commands();
        }
        const auto period = std::chrono::milliseconds(std::max(s.slow_poll_period_ms, s.poll_period_ms));
        // A slow period no longer than the poll's reads them in every poll, however the polls are paced.
        const bool every_poll = s.slow_poll_period_ms <= s.poll_period_ms;
        for (size_t k = 0; k < next_slow.size(); ++k) {
            // Taken anew for each readback because the exchanges before it used up time.
            const auto now = Clock::now();
            if (!every_poll && now < next_slow[k])
                continue;
            if (stopping() || !client.is_connected())
                return;
            // A read missed is not made up: one late by a period starts its period again from now.
            next_slow[k] += period;
            // With a period of 5000 ms, a read due at 1000 but reached at 7000 would next be due
            // at 6000, already past, and is set to 12000 instead.
            if (next_slow[k] <= now)
                next_slow[k] = now + period;
            slow[k]();
            serve_commands();
        }
        // Only a round that got through with the link still up is counted. No field flag is given,
        // but the listener is still called.
        if (client.is_connected())
            publish(0, [](LinkSnapshot &n) { ++n.cycles; });
    }

    // Taking the command out and marking it started happen under one lock, so call() either finds
    // it still queued and may withdraw it, or finds it started and waits.
    std::shared_ptr<Pending> take_command()
    {
        std::lock_guard<std::mutex> lock(l.mutex_);
        if (l.queue_.empty() || l.stopping_)
            return nullptr;
        std::shared_ptr<Pending> p = l.queue_.front();
        l.queue_.pop_front();
        p->started = true;
        return p;
    }

    void serve_commands()
    {
        // Goes on until the queue is empty. If the link falls, the commands left over are failed
        // by reconnect() or at shutdown.
        while (client.is_connected()) {
            const std::shared_ptr<Pending> p = take_command();
            if (!p)
                return;
            // Signalled so that the caller stops counting the time to begin.
            l.done_.notify_all();
            // Runs without the lock, so other callers can queue commands and read the snapshot
            // during the exchange.
            Result r = execute(*p);
            wipe(&p->secret);
            {
                std::lock_guard<std::mutex> lock(l.mutex_);
                // The result is stored before `done` within the same lock, so a caller that sees
                // the flag also sees the result.
                p->result = r;
                p->done = true;
            }
            l.done_.notify_all();
        }
    }

    // Carries out one command on the link thread. What could conflict with a run is settled first:
    // Off, StopRamp, a set-point and a slew rate end a cycling run, while starting a run is
    // refused when another goes on. These checks count, as things may have changed while the
    // command was queued.
    Result execute(Pending &p)
    {
        switch (p.kind) {
        case Pending::On: {
            // A write run is begun only with the output off, and this keeps the output off until
            // the run has ended.
            if (run_kind == ParameterRun::Writing)
                return failure(Outcome::BadArgument, tr("the parameter memory is being written; nothing was sent"));
            return status_read_after(acknowledged(client.output_on()));
        }
        case Pending::Off:
            // The run gets its own closing exchanges before the Off is sent. False means that the
            // link fell during them, so there is nothing left to send over.
            if (!end_cycle(tr("aborted by Off")))
                return failure(Outcome::NoLink, tr("the link was lost while the cycling run was stopped"));
            return status_read_after(motion_ended(client.output_off()));
        case Pending::Reset:
            return status_read_after(acknowledged(client.reset_faults()));
        case Pending::StopRamp:
            if (!end_cycle(tr("aborted by StopRamp")))
                return failure(Outcome::NoLink, tr("the link was lost while the cycling run was stopped"));
            return motion_ended(client.stop_ramp());
        case Pending::SetCurrent: {
            if (!end_cycle(tr("aborted by a set-point")))
                return failure(Outcome::NoLink, tr("the link was lost while the cycling run was stopped"));
            Result r = acknowledged(client.set_current(p.number, p.ramp));
            // Only an acknowledged set-point becomes the target; after a refusal or silence the
            // snapshot keeps the old one. An immediate set-point clears `moving`, and a ramp sets
            // it.
            if (r.ok()) {
                const double target = p.number;
                const bool ramp = p.ramp;
                publish(FIELD_MOTION, [target, ramp](LinkSnapshot &n) {
                    n.target = target;
                    n.target_known = true;
                    n.moving = ramp;
                });
            }
            return r;
        }
        case Pending::WriteSlewRate: {
            if (!end_cycle(tr("aborted by a slew rate")))
                return failure(Outcome::NoLink, tr("the link was lost while the cycling run was stopped"));
            // The cast loses nothing: SupplyLink::write_slew_rate() lets only whole numbers
            // through.
            Result r = acknowledged(client.write_slew_rate(static_cast<int>(p.number)));
            // Read back after a refusal too, so the snapshot shows the rate that the supply
            // reports rather than the one asked for.
            if (r.ok() || r.outcome == Outcome::Refused)
                read_slew_rate();
            return r;
        }
        case Pending::Unlock: {
            Result r = client.send_password(p.secret);
            wipe(&p.secret);
            count_reply(r);
            // Taken from the client and not from this result, since the client decides by the same
            // state whether a cell is open.
            publish(FIELD_ACCESS, [this](LinkSnapshot &n) { n.full_access = client.password_accepted(); });
            return r;
        }
        case Pending::Lock: {
            Result r = client.relock();
            count_reply(r);
            publish(FIELD_ACCESS, [this](LinkSnapshot &n) { n.full_access = client.password_accepted(); });
            return r;
        }
        case Pending::ReadParameters:
            if (run_kind != ParameterRun::None)
                return failure(Outcome::BadArgument, tr("a parameter run is already running"));
            if (cycle_run)
                return failure(Outcome::BadArgument, tr("a cycling run goes on; nothing was sent"));
            // The caller is answered as soon as the run has begun; its cells are read by later
            // rounds of the main loop, and the outcome appears in the snapshot's report.
            begin_run(ParameterRun::Reading, {});
            return success();
        case Pending::WriteParameters: {
            if (run_kind != ParameterRun::None)
                return failure(Outcome::BadArgument, tr("a parameter run is already running"));
            if (cycle_run)
                return failure(Outcome::BadArgument, tr("a cycling run goes on; nothing was sent"));
            // The output state decides, read now rather than taken from the last poll.
            read_status();
            // Copied after the fresh status read. The link is checked first, because read_status()
            // leaves the old output state in the snapshot when the link drops.
            const LinkSnapshot n = current_snapshot();
            if (!client.is_connected())
                return failure(Outcome::NoLink, tr("the link was lost while the output state was read"));
            if (!n.status_valid)
                return failure(Outcome::NoReply, tr("the output state could not be read; nothing was written"));
            if (n.output_on)
                return failure(
                    Outcome::BadArgument, tr("the output is on: switch it off before writing the parameters"));
            begin_run(ParameterRun::Writing, p.cells);
            return success();
        }
        case Pending::StartCycle:
            if (cycle_run)
                return failure(Outcome::BadArgument, tr("a cycling run already goes on; nothing was sent"));
            if (run_kind != ParameterRun::None)
                return failure(Outcome::BadArgument, tr("a parameter run goes on; nothing was sent"));
            // Nothing is sent yet: the run's first exchange comes from cycle_step() in the main
            // loop.
            begin_cycle(p.plan);
            return success();
        case Pending::AbortCycle:
            if (!end_cycle(tr("aborted by Abort")))
                return failure(Outcome::NoLink, tr("the link was lost while the cycling run was stopped"));
            return success();
        }
        return failure(Outcome::BadArgument, tr("unknown command"));
    }

    Result acknowledged(const Result &r)
    {
        count_reply(r);
        return r;
    }

    // The status word of an acknowledged switch or reset, read before the
    // caller gets its answer: the state the caller reads next is already the new one.
    Result status_read_after(const Result &r)
    {
        if (r.ok() && client.is_connected())
            read_status();
        return r;
    }

    // An off or a stop that went out ends a ramp, whatever the supply answered.
    Result motion_ended(const Result &r)
    {
        // record() already counts the reply towards silence, so this result must not go through
        // acknowledged() as well, or one missing reply would count twice.
        record(r, FIELD_MOTION, [](LinkSnapshot &n) { n.moving = false; });
        return r;
    }

    qint64 cycle_ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cycle_start).count();
    }

    // When the run next has something to do (a readback near a leg's end, a hold's end), at most CYCLE_IDLE_MS on.
    Clock::time_point cycle_wake() const
    {
        // At 1200 ms into the run, a wish to be woken at 1204 is kept, while one for 5000 is cut
        // to 1210.
        const qint64 now = cycle_ms();
        return cycle_start + std::chrono::milliseconds(std::min(now + CYCLE_IDLE_MS, cycle_run->wake_ms(now)));
    }

    void begin_cycle(const cycle::Plan &plan)
    {
        cycle_run = std::make_unique<cycle::Run>(plan, cycle::Limits{s.current_min, s.current_max});
        cycle_run->set_arrival_reads(true);
        cycle_start = Clock::now();
        // Published before StartCycle is answered, so an abort_cycle() right after it already
        // finds `cycling` set.
        publish_cycle();
    }

    // What the run does now, when it changed: after its own exchanges and after the poll's readbacks.
    void publish_cycle()
    {
        const QString step = cycle_run->step_text();
        const double fraction = cycle_run->progress().fraction;
        const LinkSnapshot shown = current_snapshot();
        // The run is looked at every few milliseconds while it waits; without this test the
        // listener would be called each time with nothing new.
        if (shown.cycling && shown.cycle_step == step && shown.cycle_fraction == fraction)
            return;
        publish(FIELD_CYCLE, [&](LinkSnapshot &n) {
            n.cycling = true;
            n.cycle_step = step;
            n.cycle_fraction = fraction;
        });
    }

    // One exchange of the run when it has one; false when it waits (or has ended).
    bool cycle_step()
    {
        // Asking for the next action can itself end the run, so finished() is tested before the
        // action is looked at.
        const cycle::Action action = cycle_run->next(cycle_ms());
        if (cycle_run->finished()) {
            finish_cycle();
            return false;
        }
        if (action.request == cycle::Request::None) {
            publish_cycle();
            return false;
        }
        cycle_exchange(action);
        // The exchange may have ended the run through the readback it was fed. finish_cycle()
        // destroys the run, so publish_cycle() must not follow it.
        if (cycle_run->finished())
            finish_cycle();
        else
            publish_cycle();
        return true;
    }

    // The readbacks go through the poll's own reads, which feed the run.
    void cycle_exchange(const cycle::Action &action)
    {
        switch (action.request) {
        case cycle::Request::ReadSlewRate:
            read_slew_rate();
            break;
        case cycle::Request::ReadStatus:
            read_status();
            break;
        case cycle::Request::ReadCurrent:
            reading(Quantity::Current, &LinkSnapshot::current, FIELD_CURRENT);
            break;
        default: {
            // The remaining requests are sent by cycle::exchange(), and their replies are counted
            // here; the reads above are counted in record(). An accepted slew rate is read back,
            // which feeds both the snapshot and the run.
            const Result r = cycle::exchange(client, *cycle_run, action, cycle_ms());
            count_reply(r);
            if (action.request == cycle::Request::WriteSlewRate && r.ok())
                read_slew_rate();
            break;
        }
        }
    }

    // Ends the run under way, if one is: its ramp stopped, its slew rate
    // restored. False when the link went down meanwhile.
    bool end_cycle(const QString &why)
    {
        if (!cycle_run)
            return true;
        // abort() leaves the run with closing work to do, so its actions are carried out here
        // until it says it is finished. No poll or other command comes in between. If the link
        // falls, link_lost() has to finish the run, as the loop has no other way out.
        cycle_run->abort(why);
        while (!cycle_run->finished()) {
            if (!client.is_connected())
                cycle_run->link_lost(client.last_drop_reason());
            else
                cycle_exchange(cycle_run->next(cycle_ms()));
        }
        finish_cycle();
        // The closing exchanges may have cost the link, and callers must not send their own
        // command then.
        return client.is_connected();
    }

    void finish_cycle()
    {
        // Everything the snapshot needs is copied out before reset() destroys the run. The ending
        // and the report then stay in the snapshot until another run ends.
        const cycle::Ending ending = cycle_run->ending();
        const QString report = cycle_run->report();
        const double fraction = cycle_run->progress().fraction;
        cycle_run.reset();
        publish(FIELD_CYCLE, [&](LinkSnapshot &n) {
            n.cycling = false;
            n.cycle_step.clear();
            n.cycle_fraction = fraction;
            n.cycle_ended = true;
            n.cycle_ending = ending;
            n.cycle_report = report;
            n.cycle_at_us = now_us();
        });
    }

    // Sets up the rows and clears what the last run left; no exchange is made here. Publishing the
    // kind lets read_parameters() and write_parameters() refuse a second run without queueing it.
    void begin_run(ParameterRun kind, const QMap<int, QString> &cells)
    {
        run_kind = kind;
        run_rows.clear();
        run_values.clear();
        run_notes.clear();
        run_index = 0;
        run_ok = run_skipped = run_failed = run_differ = 0;
        write_values = cells;
        if (kind == ParameterRun::Reading) {
            for (int row = 0; row < supply::CELL_COUNT; ++row)
                run_rows << row;
        } else {
            run_rows = cells.keys(); // in row order
        }
        const int total = run_rows.size();
        publish(FIELD_RUN, [kind, total](LinkSnapshot &n) {
            n.run = kind;
            n.run_done = 0;
            n.run_total = total;
        });
    }

    // One cell of the run; closed cells of a write run cost no exchange.
    void run_step()
    {
        if (run_index >= run_rows.size()) {
            end_run(QString());
            return;
        }
        const int row = run_rows.at(run_index);
        if (run_kind == ParameterRun::Reading) {
            const ValueResult<QString> r = client.read_cell(row);
            count_reply(r);
            // run_index is left where it is, so end_run(), called from reconnect(), can name the
            // cell at which the link fell.
            if (r.outcome == Outcome::NoLink)
                return; // the drop ends the run
            if (r.ok()) {
                run_values << parameter_line(row, r.value);
                ++run_ok;
            } else {
                run_notes << tr("%1: %2").arg(row).arg(r.reason);
                ++run_failed;
            }
        } else {
            const QString value = write_values.value(row);
            if (!client.cell_open(row)) {
                run_notes << tr("%1: skipped: closed without the access password").arg(row);
                ++run_skipped;
            } else {
                const Result w = client.write_cell(row, value);
                count_reply(w);
                if (w.outcome == Outcome::NoLink)
                    return;
                if (!w.ok()) {
                    run_notes << tr("%1: not written: %2").arg(row).arg(w.reason);
                    ++run_failed;
                } else {
                    // An acknowledged write is not taken as proof: the cell is read again and
                    // counts as ok only if the text is the same. Writing "1.50" and reading "1.5"
                    // is reported as a difference.
                    const ValueResult<QString> back = client.read_cell(row);
                    count_reply(back);
                    if (back.outcome == Outcome::NoLink)
                        return;
                    if (!back.ok()) {
                        run_notes << tr("%1: written, but the read-back failed: %2").arg(row).arg(back.reason);
                        ++run_failed;
                    } else if (back.value != value) {
                        // NOLINTNEXTLINE(modernize-raw-string-literal): Qt 5's lupdate reads plain literals only
                        run_notes << tr("%1: differs: wrote \"%2\", read back \"%3\"").arg(row).arg(value, back.value);
                        ++run_differ;
                    } else {
                        ++run_ok;
                    }
                }
            }
        }
        ++run_index;
        const int done = run_index;
        publish(FIELD_RUN, [done](LinkSnapshot &n) { n.run_done = done; });
        // Ends with the last cell instead of in a further round, so the report does not wait
        // behind another poll.
        if (run_index >= run_rows.size())
            end_run(QString());
    }

    // `stopped` says why a run ended early; empty when it ran to its end.
    void end_run(const QString &stopped)
    {
        // With no run under way this does nothing, so the shutdown and the drop can call it
        // without asking.
        if (run_kind == ParameterRun::None)
            return;
        const bool reading = run_kind == ParameterRun::Reading;
        const int total = run_rows.size();
        QString summary;
        if (reading)
            summary = tr("read %1: %2 of %3 cells read").arg(run_state(stopped)).arg(run_ok).arg(total);
        else
            summary = tr("write %1: %2 of %3 cells written and read back equal, %4 skipped, %5 differ, %6 failed")
                          .arg(run_state(stopped))
                          .arg(run_ok)
                          .arg(total)
                          .arg(run_skipped)
                          .arg(run_differ)
                          .arg(run_failed);
        // A read run that loses the link after cells 0 to 11 reports "read stopped: 12 of 31 cells
        // read (the link was lost at cell 12)".
        if (!stopped.isEmpty())
            summary += tr(" (%1 at cell %2)").arg(stopped).arg(run_rows.value(run_index));
        QStringList report = QStringList(summary) + run_notes;
        const QStringList values = run_values;
        run_kind = ParameterRun::None;
        // A read run cut short still publishes the lines it got, replacing the earlier ones. A
        // write run leaves the parameters last read as they were.
        publish(FIELD_RUN | FIELD_REPORT | (reading ? FIELD_PARAMETERS : 0u), [&](LinkSnapshot &n) {
            n.run = ParameterRun::None;
            n.report = report;
            n.report_at_us = now_us();
            if (reading) {
                n.parameters = values;
                n.parameters_at_us = n.report_at_us;
            }
        });
    }

    QString run_state(const QString &stopped) const
    {
        if (!stopped.isEmpty())
            return tr("stopped");
        // Complete means every cell succeeded: a single skipped, differing or failed one makes the
        // run incomplete.
        return run_ok == run_rows.size() ? tr("complete") : tr("incomplete");
    }
};

// Copies the settings and fills in the state shown before the first attempt. No thread runs until
// start(), so no lock is needed yet.
SupplyLink::SupplyLink(const LinkSettings &settings, Listener *listener)
    : settings_(settings)
    , listener_(listener)
{
    snapshot_.ramp_enabled = settings.ramp_enabled;
    snapshot_.connecting = true;
    snapshot_.down_reason = tr("not connected yet");
    snapshot_.down_since_us = now_us();
}

SupplyLink::~SupplyLink()
{
    // The thread works on this object's members, so it must have ended before they are destroyed.
    stop();
}

void SupplyLink::start()
{
    // Does nothing when already started. After stop() it can be called again, which is why the
    // stop flag is cleared here.
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_)
        return;
    stopping_ = false;
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(QStringLiteral("link ") + settings_.address);
    thread_->start();
}

// Blocks until the link thread has ended, which includes the exchange in progress and the closing
// work of a cycling run. It must not be called from a listener callback: those run on the link
// thread, which would wait for itself.
void SupplyLink::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Waited for without the lock, since the thread needs the mutex to see the flag, publish and
    // finish.
    thread_->wait();
    std::unique_ptr<QThread> ended;
    {
        // Callers look at the thread under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        // Moved out under the lock but destroyed after it, when `ended` leaves the function.
        ended = std::move(thread_);
    }
}

void SupplyLink::run()
{
    if (listener_)
        listener_->link_thread_started();
    {
        // In a block of its own so that the client is destroyed, on this thread, before the
        // listener hears that the thread is ending.
        Worker worker(*this);
        worker.run();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.link_up = false;
        snapshot_.run = ParameterRun::None;
    }
    if (listener_)
        listener_->link_thread_ending();
}

LinkSnapshot SupplyLink::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

// Carries the reports and the parameters last read over from another snapshot. Readings and link
// state are left out, as they have to come from this link's own exchanges.
void SupplyLink::keep_reports(const LinkSnapshot &from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.parameters = from.parameters;
    snapshot_.parameters_at_us = from.parameters_at_us;
    snapshot_.report = from.report;
    snapshot_.report_at_us = from.report_at_us;
    // Without an ended run in `from`, the cycle fields here are left alone rather than overwritten
    // with blanks.
    if (from.cycle_ended) {
        snapshot_.cycle_ended = true;
        snapshot_.cycle_ending = from.cycle_ending;
        snapshot_.cycle_report = from.cycle_report;
        snapshot_.cycle_fraction = from.cycle_fraction;
        snapshot_.cycle_at_us = from.cycle_at_us;
    }
}

// Takes effect at the next set_current(), which copies the setting into its command; a ramp
// already under way is not touched.
void SupplyLink::set_ramp_enabled(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.ramp_enabled = on;
}

// Queues a command and blocks until it is answered. There are two waits: a limited one for the
// command to begin, and an open one for it to end. A listener callback must not come here, as it
// would block the very thread that serves the queue.
Result SupplyLink::call(const std::shared_ptr<Pending> &pending)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_ || stopping_)
        return failure(Outcome::NoLink, tr("the device is not running"));
    // Refused at once while the link is down, so callers do not sit through the reconnection
    // pauses.
    if (!snapshot_.link_up) {
        wipe(&pending->secret);
        return failure(
            Outcome::NoLink, tr("the link to the supply is down: %1; nothing was sent").arg(snapshot_.down_reason));
    }
    queue_.push_back(pending);
    wake_.notify_all();
    const auto deadline = Clock::now() + std::chrono::milliseconds(COMMAND_START_WAIT_MS);
    // False means that the command is still in the queue. The lock is held again at this point, so
    // the link thread cannot take it before it is erased, and "nothing was sent" holds.
    if (!done_.wait_until(lock, deadline, [&pending] { return pending->started; })) {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), pending), queue_.end());
        wipe(&pending->secret);
        return failure(Outcome::NoReply,
            tr("the link was busy with an earlier exchange for %1 ms; nothing was sent").arg(COMMAND_START_WAIT_MS));
    }
    // No deadline here: once begun, something may have been sent, and the caller has to learn what
    // came of it.
    done_.wait(lock, [&pending] { return pending->done; });
    return pending->result;
}

Result SupplyLink::switch_on()
{
    return call(std::make_shared<Pending>(Pending::On));
}

Result SupplyLink::switch_off()
{
    return call(std::make_shared<Pending>(Pending::Off));
}

Result SupplyLink::reset_faults()
{
    return call(std::make_shared<Pending>(Pending::Reset));
}

Result SupplyLink::stop_ramp()
{
    return call(std::make_shared<Pending>(Pending::StopRamp));
}

Result SupplyLink::set_current(double value)
{
    // Tested before the limits, because a NaN compares false with both and would pass them.
    if (!std::isfinite(value))
        return failure(Outcome::BadArgument, tr("the set-point is not a number; nothing was sent"));
    // The operator's limits are applied here; the client leaves them to its caller.
    if (value < settings_.current_min || value > settings_.current_max)
        return failure(Outcome::BadArgument,
            tr("the set-point %1 is outside the limits %2 to %3; nothing was sent")
                .arg(amperes(value), amperes(settings_.current_min), amperes(settings_.current_max)));
    auto p = std::make_shared<Pending>(Pending::SetCurrent);
    p->number = value;
    // Whether to ramp is decided at this moment, so switching the setting while the command is
    // queued does not change it.
    p->ramp = snapshot().ramp_enabled;
    return call(p);
}

Result SupplyLink::write_slew_rate(double rate)
{
    // Comparing with floor() refuses fractions: 12.5 differs from 12. Infinity equals its own
    // floor, so finiteness is tested separately.
    if (!std::isfinite(rate) || rate != std::floor(rate) || rate < supply::SLEW_RATE_MIN
        || rate > supply::SLEW_RATE_MAX)
        return failure(Outcome::BadArgument,
            tr("the slew rate %1 A/s is not a whole number from %2 to %3; nothing was sent")
                .arg(rate)
                .arg(supply::SLEW_RATE_MIN)
                .arg(supply::SLEW_RATE_MAX));
    auto p = std::make_shared<Pending>(Pending::WriteSlewRate);
    p->number = rate;
    return call(p);
}

Result SupplyLink::unlock(QString *password)
{
    auto p = std::make_shared<Pending>(Pending::Unlock);
    // The caller's string is wiped in every case, even when the password is refused below. The
    // copy in `p` keeps its characters, because wiping detaches the caller's string first.
    p->secret = *password;
    wipe(password);
    if (p->secret.contains(QLatin1Char('\r')) || p->secret.contains(QLatin1Char('\n')) || p->secret.contains(QChar()))
        return failure(Outcome::BadArgument, tr("the password holds a line break or a NUL; nothing was sent"));
    return call(p);
}

Result SupplyLink::lock()
{
    return call(std::make_shared<Pending>(Pending::Lock));
}

Result SupplyLink::read_parameters()
{
    // A quick refusal from the snapshot that spares the queue; execute() checks again when the
    // command's turn comes.
    if (snapshot().run != ParameterRun::None)
        return failure(Outcome::BadArgument, tr("a parameter run is already running"));
    return call(std::make_shared<Pending>(Pending::ReadParameters));
}

Result SupplyLink::start_cycle(const cycle::Plan &plan)
{
    // The whole plan is checked against the current limits before it is queued, so a plan that
    // breaks them never reaches the link thread.
    const QString refused = cycle::plan_error(plan, {settings_.current_min, settings_.current_max});
    if (!refused.isEmpty())
        return failure(Outcome::BadArgument, tr("the cycling run is refused: %1; nothing was sent").arg(refused));
    auto p = std::make_shared<Pending>(Pending::StartCycle);
    p->plan = plan;
    return call(p);
}

Result SupplyLink::abort_cycle()
{
    // With no run under way there is nothing to abort, which counts as success even when the link
    // is down.
    if (!snapshot().cycling)
        return success();
    return call(std::make_shared<Pending>(Pending::AbortCycle));
}

// Checks all the lines before anything is queued, so one bad line means that no cell is written.
// Ok means that the run has begun, not that it has succeeded: the result for the cells comes in
// the snapshot's report.
Result SupplyLink::write_parameters(const QStringList &lines)
{
    auto p = std::make_shared<Pending>(Pending::WriteParameters);
    QString problem;
    if (!parse_parameter_lines(lines, &p->cells, &problem))
        return failure(Outcome::BadArgument, problem + tr("; nothing was sent"));
    const LinkSnapshot n = snapshot();
    if (n.run != ParameterRun::None)
        return failure(Outcome::BadArgument, tr("a parameter run is already running"));
    // An early answer from the last status read. With the status unknown the command goes on, and
    // execute() reads the output state afresh before it writes.
    if (n.link_up && n.status_valid && n.output_on)
        return failure(Outcome::BadArgument, tr("the output is on: switch it off before writing the parameters"));
    return call(p);
}
