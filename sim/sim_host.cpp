/*
 * Lets callers on other threads control one simulated supply whose sockets live on an engine
 * thread. Settings and readings go straight to the shared data under its mutex, and so work
 * whether or not the engine runs. Actions on the sockets are instead run on the engine's thread
 * through on_engine(), while the caller waits. start() loads the stored cells, creates the engine
 * and opens it there; stop() closes and deletes it there. The shared data belongs to the host
 * rather than to the engine, so it outlives a stop().
 */
#include "sim_host.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include "sim_engine.h"

namespace sim {

struct Host::Private
{
    // Without a shared thread the host uses its own. A borrowed one is neither started nor ended
    // here: its owner must have it running before start() and keep it running until stop() has
    // returned.
    Private(const Options &o, QThread *shared_thread)
        : shared(o)
        , thread(shared_thread ? shared_thread : &own_thread)
    {
    }

    // Runs `f` on the engine's thread and waits for it.
    template <class F> void on_engine(F f)
    {
        // With no engine the work is silently skipped, so results that `f` would set keep their
        // initial values.
        if (!engine)
            return;
        // A blocking queued call to the current thread would wait for itself for ever, hence the
        // direct call. Otherwise the caller waits until `f` is done, which is why `f` may capture
        // locals by reference. Do not call this with the shared mutex held: work on the engine's
        // thread that needs it would wait for a caller that is waiting for that work.
        if (QThread::currentThread() == thread)
            f();
        else
            QMetaObject::invokeMethod(engine, f, Qt::BlockingQueuedConnection);
    }

    bool owns_thread() const { return thread == &own_thread; }

    Shared shared;
    QThread own_thread;
    QThread *const thread;
    // Null means not running; start(), stop(), on_engine() and is_running() all go by this.
    Engine *engine = nullptr;
};

Host::Host(const Options &options)
    : d(std::make_unique<Private>(options, nullptr))
{
    d->own_thread.setObjectName(QStringLiteral("kestrane-sim"));
}

Host::Host(const Options &options, QThread *shared_thread)
    : d(std::make_unique<Private>(options, shared_thread))
{
    d->own_thread.setObjectName(QStringLiteral("kestrane-sim"));
}

Host::~Host()
{
    stop();
}

bool Host::start(QString *error)
{
    if (d->engine)
        return true;
    const QString &file = d->shared.options.memory_file;
    // A memory file that does not exist yet is no error: the model then keeps the cells it has.
    // One that exists but cannot be read stops the start before a thread or engine is made.
    if (!file.isEmpty() && QFileInfo::exists(file)) {
        QStringList cells = d->shared.model.cells();
        QString why;
        if (!read_cell_file(file, &cells, &why)) {
            if (error)
                *error = why;
            return false;
        }
        std::lock_guard<std::mutex> lock(d->shared.mutex);
        d->shared.model.set_cells(cells);
        // The result is dropped on purpose: cells just read from the file should not count as a
        // change that has to be written back.
        d->shared.model.take_cells_changed();
    }
    if (d->owns_thread())
        d->thread->start();
    // Created without a parent, as Qt does not move an object that has one to another thread. The
    // move has to come before open(), so that the work of opening runs on the thread the engine
    // belongs to.
    d->engine = new Engine(&d->shared);
    d->engine->moveToThread(d->thread);
    bool ok = false;
    QString why;
    d->on_engine([&] { ok = d->engine->open(&why); });
    if (!ok) {
        // Removes the engine that failed to open and ends the host's own thread, so is_running()
        // is false and start() can be tried again.
        stop();
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void Host::stop()
{
    if (d->engine) {
        // The engine is a QObject with sockets and timers, which must be closed and destroyed on
        // the thread they live on. The own thread can therefore be ended only after this call.
        d->on_engine([&] {
            d->engine->close();
            delete d->engine;
        });
        d->engine = nullptr;
    }
    if (d->owns_thread() && d->own_thread.isRunning()) {
        d->own_thread.quit();
        d->own_thread.wait();
    }
}

bool Host::is_running() const
{
    return d->engine != nullptr;
}

Options Host::options() const
{
    return d->shared.options;
}

quint16 Host::port() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.port;
}

quint16 Host::menu_port() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.menu_port;
}

quint16 Host::command_port() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.command_port;
}

// The caller gets a copy taken under the mutex, so entries recorded later do not change the list
// it holds.
QList<WireEntry> Host::wire() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.wire;
}

// Empties the four records under one lock, so nothing can be recorded between one clearing and the
// next. Notices and client counters are kept.
void Host::clear_wire()
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.wire.clear();
    d->shared.lines.clear();
    d->shared.menu.clear();
    d->shared.commands.clear();
}

QList<QByteArray> Host::lines() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.lines;
}

QByteArray Host::menu_bytes() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.menu;
}

QList<QByteArray> Host::command_messages() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.commands;
}

void Host::set_silent(bool on)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.silent = on;
}

// Negative times count as 0, as in the other setters that take milliseconds.
void Host::set_delay_ms(int ms)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.delay_ms = qMax(0, ms);
}

void Host::set_probe_delay_ms(int ms)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.probe_delay_ms = qMax(0, ms);
}

// At least one piece is kept: 0 or a negative count becomes 1, the default.
void Host::set_split(int pieces, int gap_ms)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.split_pieces = qMax(1, pieces);
    d->shared.faults.split_gap_ms = qMax(0, gap_ms);
}

void Host::set_no_cr(bool on)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.no_cr = on;
}

void Host::set_nul_in_reply(bool on)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.nul_in_reply = on;
}

// Returns once the engine has run the call; on a host that is not running the line is dropped
// without an error.
void Host::send_unsolicited(const QByteArray &line)
{
    d->on_engine([&] { d->engine->send_unsolicited(line); });
}

void Host::send_garbage(int bytes)
{
    d->on_engine([&] { d->engine->send_garbage(bytes); });
}

void Host::set_nak_cells(const QSet<int> &cells)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.model.set_nak_cells(cells);
}

// 0 switches this off, and negative counts become 0.
void Host::set_drop_after(int commands)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.drop_after = qMax(0, commands);
}

void Host::drop_client()
{
    d->on_engine([&] { d->engine->drop_clients(); });
}

// With `on` false the bits are forced off, which is not the same as releasing them: status_text()
// lists bits forced on and bits forced off separately.
void Host::set_status_bits(quint32 mask, bool on)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.model.set_forced_bits(mask, on);
}

void Host::release_status_bits(quint32 mask)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.model.release_forced_bits(mask);
}

void Host::trip(quint32 bits)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    // Brings the model up to the present first, so the trip applies to its state now and not to
    // that of its last update.
    d->shared.model.advance_to(d->shared.now_s());
    d->shared.model.trip(bits);
}

void Host::set_reply(const QByteArray &command_word, const QByteArray &exact_reply)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    // A second reply for the same command word replaces the first.
    d->shared.faults.replies.insert(command_word, exact_reply);
}

void Host::clear_replies()
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.replies.clear();
}

void Host::set_module_silent(bool on)
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    d->shared.faults.module_silent = on;
}

void Host::set_verbose(bool on)
{
    // The flag is atomic, so it needs no lock.
    d->shared.verbose = on;
}

QStringList Host::notices() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    return d->shared.notices;
}

State Host::state() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    Shared &s = d->shared;
    // Reading the state moves the model on to the present, so the values do not depend on how long
    // ago the last physics tick was. The lock is held throughout, which makes the fields one
    // consistent snapshot.
    s.model.advance_to(s.now_s());
    const SupplyModel &m = s.model;
    State st;
    st.output_on = m.output_on();
    st.setpoint_a = m.setpoint();
    st.current_a = m.current();
    st.voltage_v = m.voltage();
    st.slew_a_per_s = m.slew();
    st.status_word = m.status_word();
    st.password_ok = m.password_ok();
    st.cells = m.cells();
    st.module_udp = s.module.udp;
    st.module_ip = s.module.ip;
    st.rebooting = s.rebooting;
    st.ramp_mode = m.ramp_mode();
    st.ramp_position_a = m.ramp_position();
    st.temp_mosfet_c = m.temp_mosfet();
    st.temp_shunt_c = m.temp_shunt();
    st.dc_link_v = m.dc_link();
    st.field_t = m.field();
    st.latched_faults = m.latched_faults();
    st.model_time_s = m.time();
    st.tcp_clients = s.tcp_clients;
    st.tcp_connections = s.tcp_connections;
    st.reboots = s.reboots;
    st.accept_retries = s.accept_retries;
    st.module_gateway = s.module.gateway_set ? s.module.gateway : QString();
    st.module_host_bits = s.module.host_bits;
    st.module_connect_mode = s.module.connect_mode;
    st.module_datagram_type = s.module.datagram_type;
    return st;
}

void Host::set_cell(int row, const QString &value)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(d->shared.mutex);
        d->shared.model.set_cell(row, value);
        changed = d->shared.model.take_cells_changed();
    }
    // Saving waits until the block above has released the mutex, because save_cells() must be
    // called without it. A value that changes nothing causes no write.
    if (changed && !d->shared.options.memory_file.isEmpty())
        d->shared.save_cells();
}

bool Host::save_cells(QString *error) const
{
    return d->shared.save_cells(error);
}

QString Host::status_text() const
{
    std::lock_guard<std::mutex> lock(d->shared.mutex);
    const Faults &f = d->shared.faults;
    const SupplyModel &m = d->shared.model;
    QStringList nak;
    for (int row : m.nak_cells())
        nak << QString::number(row);
    // Sorted as numbers, since as text "10" would come before "9".
    std::sort(nak.begin(), nak.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QStringList replies;
    for (auto it = f.replies.constBegin(); it != f.replies.constEnd(); ++it)
        replies << QString::fromLatin1(it.key()) + QStringLiteral(" -> \"") + escape(it.value()) + QLatin1Char('"');
    // A QHash has no fixed order; sorting keeps the text the same from call to call.
    replies.sort();
    auto onoff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    // arg() fills the lowest number still open, not the next one in the text. The four single
    // calls take %1 to %4, the call with nine strings takes %5 to %13, and the probe delay, though
    // printed in the first line, is %14 and so comes last. A new value needs its number and its
    // place in the chain to agree.
    return QStringLiteral(
        "silent %1, delay %2 ms, probe delay %14 ms, split %3 piece(s) %4 ms apart, no-cr %5, nul %6\n"
        "nak cells: %7; drop after: %8; module silent %9\n"
        "forced on: %10; forced off: %11; latched: %12\n"
        "replies: %13")
        .arg(onoff(f.silent))
        .arg(f.delay_ms)
        .arg(f.split_pieces)
        .arg(f.split_gap_ms)
        .arg(onoff(f.no_cr), onoff(f.nul_in_reply), nak.isEmpty() ? QStringLiteral("none") : nak.join(QLatin1Char(',')),
            f.drop_after ? QString::number(f.drop_after) : QStringLiteral("off"), onoff(f.module_silent),
            status_bits_text(m.forced_on()), status_bits_text(m.forced_off()), status_bits_text(m.latched_faults()),
            replies.isEmpty() ? QStringLiteral("none") : replies.join(QStringLiteral(", ")))
        .arg(f.probe_delay_ms);
}

} // namespace sim
