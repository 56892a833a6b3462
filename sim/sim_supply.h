#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include "sim_magnet.h"
#include "sim_options.h"

namespace sim {

// Names of the parameter cells, as the console's table shows them.
QString cell_name(int row);
// The values a fresh supply holds.
QStringList default_cells(const Options &options);
bool is_open_cell(int row);

// How the reply to a command word ends. A memory read ends with CR alone:
// the console takes the reply less its last character as the cell's value.
QByteArray reply_line_end(const QByteArray &word, bool cr_only);

// Parameter file: one "row:value" line per cell. Reading takes everything
// after the first colon as the value and ignores lines it cannot place.
bool read_cell_file(const QString &path, QStringList *cells, QString *error);
bool write_cell_file(const QString &path, const QStringList &cells, QString *error);

// The supply itself: output stage, magnet load, temperatures, parameter
// memory, access password and the command interpreter. Time is passed in
// (seconds on a monotonic clock), so the model is deterministic for a given
// sequence of calls; it is not thread-safe.
class SupplyModel
{
public:
    explicit SupplyModel(const Options &options);

    // Runs the physics up to time `t` (no-op for a time in the past).
    void advance_to(double t);

    // Answers one command line (no line end, already trimmed). Returns the
    // reply without its line end.
    QByteArray handle(const QByteArray &line, double t);

    bool output_on() const { return on_; }
    double setpoint() const { return setpoint_; }
    double current() const { return i_; }
    double voltage() const { return v_; }
    double slew() const { return slew_; }
    double ramp_position() const { return ramp_pos_; }
    bool ramp_mode() const { return ramp_mode_; }
    bool ramping() const;
    double temp_mosfet() const { return tm_; }
    double temp_shunt() const { return ts_; }
    double dc_link() const;
    // The magnet's field, which follows the current with a history.
    double field() const { return iron_.field_t(); }
    const MagnetIron &iron() const { return iron_; }
    double time() const { return t_; }
    quint32 status_word() const;
    quint32 latched_faults() const { return latched_; }
    bool password_ok() const { return password_ok_; }
    QStringList cells() const { return cells_; }

    // Stores a cell as the supply's own memory would, without any access check.
    bool set_cell(int row, const QString &value);
    void set_cells(const QStringList &cells);
    // True once after any cell changed.
    bool take_cells_changed();

    void lock_password() { password_ok_ = false; }
    // Bits forced on or off in the reported status word, whatever the supply does.
    void set_forced_bits(quint32 mask, bool on);
    void release_forced_bits(quint32 mask);
    quint32 forced_on() const { return forced_on_; }
    quint32 forced_off() const { return forced_off_; }
    // Latches faults as if the supply had detected them: the output goes off.
    void trip(quint32 bits);
    void set_nak_cells(const QSet<int> &cells) { nak_cells_ = cells; }
    QSet<int> nak_cells() const { return nak_cells_; }
    void set_cr_only(bool on) { cr_only_ = on; }

private:
    void step(double h);
    void check_trips();
    void read_limits();
    double cell_number(int row, double fallback) const;
    double noise(double amplitude);
    QByteArray number(double v, int decimals) const;

    Options opt_;
    QRandomGenerator rng_;
    bool cr_only_ = false;
    double t_ = 0.0;
    bool clock_started_ = false;

    bool on_ = false;
    bool ramp_mode_ = false;
    double setpoint_ = 0.0;
    double ramp_pos_ = 0.0;
    double slew_ = 10.0;
    double i_ = 0.0;
    double v_ = 0.0;
    double tm_ = 25.0;
    double ts_ = 25.0;
    MagnetIron iron_;
    quint32 latched_ = 0;
    quint32 forced_on_ = 0;
    quint32 forced_off_ = 0;

    bool password_ok_ = false;
    QStringList cells_;
    bool cells_changed_ = false;
    QSet<int> nak_cells_;

    // Limits read from the parameter cells.
    double i_trip_ = 21.0;
    double tm_max_ = 85.0;
    double ts_max_ = 70.0;
    double dc_min_ = 40.0;
};

} // namespace sim
