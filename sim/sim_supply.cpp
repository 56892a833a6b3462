/*
 * Simulates a magnet power supply as a text-command interpreter on top of a small physical model.
 * A command line enters through handle, which first moves the model to the given time and then
 * answers from its state, so a reading reflects the moment it is asked for. Time passes in short
 * steps that move the ramp, let the current follow within the compliance voltage, warm the output
 * stage and finally test the trip limits. Those limits are numbers cached from the text cells, so
 * a change to the cells has to be followed by read_limits. The remaining functions supply the
 * factory cells and carry them to and from a file.
 */
#include "sim_supply.h"

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace sim {

namespace {

// Kept apart from the console's table on purpose: this is the supply's side, so that a fault there shows.
const char *const CELL_NAMES[CELL_COUNT] = {
    "Iset coeff. 0",
    "Iset coeff. 1",
    "Iset coeff. 2",
    "Iset coeff. 3",
    "Iset MAX",
    "Vread coeff. 0",
    "Vread coeff. 1",
    "Vread coeff. 2",
    "Vread coeff. 3",
    "Vdc coeff. 0",
    "Vdc coeff. 1",
    "Vdc coeff. 2",
    "Vdc coeff. 3",
    "Kp",
    "Ki",
    "Kd",
    "N.A.",
    "N.A.",
    "N. R. iteration",
    "Diagnostic iter.",
    "Max MOSFET temp. [\u00b0C]",
    "Max shunt temp. [\u00b0C]",
    "Serial number",
    "Undervoltage alarm",
    "N.A.",
    "N.A.",
    "Cal. date",
    "Identification",
    "Custom Model",
    "Ext. Int. Level ",
    "Slew rate [A/sec]",
};

constexpr int CELL_ISET_MAX = 4;
constexpr int CELL_TEMP_MOSFET_MAX = 20;
constexpr int CELL_TEMP_SHUNT_MAX = 21;
constexpr int CELL_UNDERVOLTAGE = 23;
constexpr int CELL_SLEW = 30;

// Thermal path of the output stage: MOSFETs drop about 1.2 V at any current,
// the shunt dissipates I^2 * R. Steady rise = thermal resistance * losses.
constexpr double MOSFET_DROP_V = 1.2;
// With the default ratings, 20 A gives 1.2 * 20 = 24 W and a steady rise of 30 K, so 55 degrees at
// 25 ambient, well under the 85.0 limit in cell 20.
constexpr double MOSFET_RTH_K_PER_W = 1.25;
constexpr double MOSFET_TAU_S = 40.0;
constexpr double SHUNT_R_OHM = 0.005;
// At 20 A the shunt dissipates 0.005 * 400 = 2 W, which settles 20 K above ambient.
constexpr double SHUNT_RTH_K_PER_W = 10.0;
constexpr double SHUNT_TAU_S = 15.0;
// The DC link sags a little under load.
constexpr double DC_LINK_DROOP_V_PER_A = 0.05;

// Largest integration step; the load's L/R is tens of milliseconds or more.
constexpr double MAX_STEP_S = 0.001;

// Cell 30 and the "MRSR" reply both go through here, so the two show the rate with the same single
// decimal.
QString format_slew(double v)
{
    return QString::number(v, 'f', 1);
}

// Leaves *out untouched on failure. An empty argument is a failure, not zero.
bool parse_arg_number(const QByteArray &arg, double *out)
{
    const QByteArray a = arg.trimmed();
    if (a.isEmpty())
        return false;
    bool ok = false;
    const double v = a.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Accepts plain digits only, so "+4" and "-1" fail while "0004" gives 4. The range is not checked
// against CELL_COUNT here; callers do that, and can then answer a bad number differently from bad
// syntax.
bool parse_cell_number(const QByteArray &text, int *row)
{
    const QByteArray t = text.trimmed();
    // Four digits at most, so the conversion below cannot overflow.
    if (t.isEmpty() || t.size() > 4)
        return false;
    for (const char c : t) {
        if (c < '0' || c > '9')
            return false;
    }
    *row = t.toInt();
    return true;
}

} // namespace

QString cell_name(int row)
{
    if (row < 0 || row >= CELL_COUNT)
        return {};
    return QString::fromUtf8(CELL_NAMES[row]);
}

// The position in the list is the cell number, so the entries must stay in order and add up to
// CELL_COUNT; handle indexes the list without a further size check.
QStringList default_cells(const Options &options)
{
    QStringList c;
    c << QStringLiteral("0.000000") << QStringLiteral("1.000000") << QStringLiteral("0.000000")
      << QStringLiteral("0.000000");
    // For a 20 A rating this is "21.0", so a current at the rating itself does not trip.
    c << QString::number(options.current_limit_a * 1.05, 'f', 1); // 4: trip level, a little above the rating
    c << QStringLiteral("0.000000") << QStringLiteral("1.000000") << QStringLiteral("0.000000")
      << QStringLiteral("0.000000");
    c << QStringLiteral("0.000000") << QStringLiteral("1.000000") << QStringLiteral("0.000000")
      << QStringLiteral("0.000000");
    c << QStringLiteral("0.850") << QStringLiteral("120.0") << QStringLiteral("0.000"); // 13-15: regulator gains
    c << QStringLiteral("0") << QStringLiteral("0"); // 16, 17
    c << QStringLiteral("8") << QStringLiteral("100"); // 18, 19
    c << QStringLiteral("85.0") << QStringLiteral("70.0"); // 20, 21: temperature limits
    c << QStringLiteral("SIM-204801"); // 22
    // For a 48 V link this is "38.4".
    c << QString::number(options.dc_link_v * 0.8, 'f', 1); // 23: undervoltage alarm
    c << QStringLiteral("0") << QStringLiteral("0"); // 24, 25
    c << QStringLiteral("2024-03-18"); // 26
    c << QStringLiteral("KESTRANE-SIM"); // 27
    c << options.model; // 28
    c << QStringLiteral("0"); // 29
    c << format_slew(options.slew_a_per_s); // 30
    return c;
}

bool is_open_cell(int row)
{
    return std::find(std::begin(OPEN_CELLS), std::end(OPEN_CELLS), row) != std::end(OPEN_CELLS);
}

// A reply to "MRG" ends with CR alone whatever the option says.
QByteArray reply_line_end(const QByteArray &word, bool cr_only)
{
    return cr_only || word == "MRG" ? QByteArray("\r") : QByteArray("\r\n");
}

// Overlays the file on what *cells already holds: rows that the file does not mention keep their
// value, and a later line for the same row wins. Lines that do not fit are skipped without an
// error; only a file that cannot be opened gives false.
bool read_cell_file(const QString &path, QStringList *cells, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int colon = line.indexOf(QLatin1Char(':'));
        // Skips lines without a colon and lines with nothing before it. Only the first colon
        // separates, so a value may contain more of them.
        if (colon <= 0)
            continue;
        bool ok = false;
        const int row = line.left(colon).trimmed().toInt(&ok, 10);
        if (!ok || row < 0 || row >= cells->size())
            continue;
        (*cells)[row] = line.mid(colon + 1);
    }
    return true;
}

// QSaveFile writes to a temporary file and replaces the real one in commit, so a failed save
// leaves the previous contents in place.
bool write_cell_file(const QString &path, const QStringList &cells, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    QTextStream out(&f);
    for (int row = 0; row < cells.size(); ++row)
        out << row << ':' << cells.at(row) << '\n';
    // The stream has its own buffer, which must reach the file before commit.
    out.flush();
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

SupplyModel::SupplyModel(const Options &options)
    : opt_(options)
    , rng_(options.seed ? options.seed : QRandomGenerator::global()->generate())
    , cr_only_(options.cr_only)
    , slew_(options.slew_a_per_s)
    , tm_(options.ambient_c)
    , ts_(options.ambient_c)
    , iron_(options.hysteresis_a)
    , forced_on_(options.status_on)
    , forced_off_(options.status_off)
    , cells_(default_cells(options))
    , nak_cells_(options.nak_cells)
{
    // Needs cells_ and slew_ set already: the limits come from the cells, and slew_ is the
    // fallback for cell 30.
    read_limits();
}

bool SupplyModel::ramping() const
{
    // The exact comparison works because step assigns setpoint_ itself on arrival instead of
    // adding up to it.
    return on_ && ramp_mode_ && ramp_pos_ != setpoint_;
}

double SupplyModel::dc_link() const
{
    return opt_.dc_link_v - DC_LINK_DROOP_V_PER_A * std::abs(i_);
}

// Forced bits change only what is reported; the output and the trip logic look at on_ and
// latched_. Where a bit is forced both ways, off wins.
quint32 SupplyModel::status_word() const
{
    quint32 word = latched_;
    if (on_)
        word |= STATUS_OUTPUT_ON;
    return (word | forced_on_) & ~forced_off_;
}

void SupplyModel::advance_to(double t)
{
    // The first call only sets the origin of time, so the model does not integrate from zero to an
    // arbitrary clock value.
    if (!clock_started_) {
        clock_started_ = true;
        t_ = t;
        return;
    }
    // A time that is not later than the last one changes nothing; the model never runs backwards.
    if (t <= t_)
        return;
    const double span = t - t_;
    // Equal steps that end exactly at t: a span of 2.5 ms becomes 3 steps of about 0.83 ms.
    const int n = std::max(1, static_cast<int>(std::ceil(span / MAX_STEP_S)));
    const double h = span / n;
    for (int k = 0; k < n; ++k)
        step(h);
    t_ = t;
}

void SupplyModel::step(double h)
{
    double target = 0.0;
    if (on_) {
        if (ramp_mode_) {
            const double d = setpoint_ - ramp_pos_;
            // At 10 A/s and a 1 ms step the ramp moves 0.01 A. A remainder no larger than that is
            // taken in one go, so the ramp cannot overshoot.
            const double max_d = slew_ * h;
            ramp_pos_ = std::abs(d) <= max_d ? setpoint_ : ramp_pos_ + (d > 0 ? max_d : -max_d);
        } else {
            ramp_pos_ = setpoint_;
        }
        target = ramp_pos_;
    } else {
        // The next switch-on starts a ramp from zero.
        ramp_pos_ = 0.0;
    }

    // Ideal regulator: the current follows the target as fast as the
    // compliance voltage lets it drive the load. The bound is taken on the
    // step's end (implicit), so |R*I + L*dI/dt| never exceeds the limit.
    const double r = opt_.load_r_ohm;
    const double l = opt_.load_l_henry;
    const double vmax = opt_.voltage_limit_v;
    const double i_old = i_;
    // With 0.5 ohm, 0.1 H, 15 V and 1 ms from zero current, den is 0.1005 and hi is 0.015 /
    // 0.1005, about 0.149 A for the step. The same bound holds after switch-off, so the current
    // decays instead of vanishing.
    const double den = r * h + l;
    if (den > 1e-15) {
        const double hi = (vmax * h + l * i_old) / den;
        const double lo = (-vmax * h + l * i_old) / den;
        i_ = std::clamp(target, lo, hi);
    } else {
        i_ = target;
    }
    // Other code tests i_ against exactly zero to tell whether current still flows, so a tiny
    // remainder is cut off here.
    if (!on_ && std::abs(i_) < 1e-9)
        i_ = 0.0;
    // i_old is included so that the step in which the current reaches zero still shows the voltage
    // that drove it there.
    v_ = on_ || i_ != 0.0 || i_old != 0.0 ? r * i_ + l * (i_ - i_old) / h : 0.0;
    iron_.follow(i_);

    const double pm = MOSFET_DROP_V * std::abs(i_);
    const double ps = SHUNT_R_OHM * i_ * i_;
    // First-order lag towards the steady temperature. The factor is capped at 1 so that a step
    // longer than the time constant could not overshoot.
    tm_ += (opt_.ambient_c + MOSFET_RTH_K_PER_W * pm - tm_) * std::min(1.0, h / MOSFET_TAU_S);
    ts_ += (opt_.ambient_c + SHUNT_RTH_K_PER_W * ps - ts_) * std::min(1.0, h / SHUNT_TAU_S);

    check_trips();
}

void SupplyModel::check_trips()
{
    quint32 fault = 0;
    // Counts only while the output is on, so the current still decaying after a trip does not
    // raise the fault again. The other three checks apply with the output off too.
    if (on_ && std::abs(i_) > i_trip_)
        fault |= STATUS_OVER_CURRENT;
    if (tm_ > tm_max_)
        fault |= STATUS_MOSFET_OVERTEMP;
    if (ts_ > ts_max_)
        fault |= STATUS_SHUNT_OVERTEMP;
    if (dc_link() < dc_min_)
        fault |= STATUS_DC_LINK_FAULT;
    if (fault)
        trip(fault);
}

void SupplyModel::trip(quint32 bits)
{
    // The output bit is never latched, since status_word derives it from on_. A bit outside the
    // trip mask, such as the bulk warning, latches without switching the output off.
    latched_ |= bits & ~STATUS_OUTPUT_ON;
    if (bits & STATUS_TRIP_MASK)
        on_ = false;
}

// Forcing a bit one way removes it from the other mask; release_forced_bits gives it back to the
// model.
void SupplyModel::set_forced_bits(quint32 mask, bool on)
{
    if (on) {
        forced_on_ |= mask;
        forced_off_ &= ~mask;
    } else {
        forced_off_ |= mask;
        forced_on_ &= ~mask;
    }
}

void SupplyModel::release_forced_bits(quint32 mask)
{
    forced_on_ &= ~mask;
    forced_off_ &= ~mask;
}

double SupplyModel::cell_number(int row, double fallback) const
{
    bool ok = false;
    // value() yields an empty string for a row outside the list, which fails to parse and so gives
    // the fallback.
    const double v = cells_.value(row).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

void SupplyModel::read_limits()
{
    // A cell that does not hold a number leaves the factory limit in force.
    i_trip_ = std::abs(cell_number(CELL_ISET_MAX, opt_.current_limit_a * 1.05));
    tm_max_ = cell_number(CELL_TEMP_MOSFET_MAX, 85.0);
    ts_max_ = cell_number(CELL_TEMP_SHUNT_MAX, 70.0);
    dc_min_ = cell_number(CELL_UNDERVOLTAGE, opt_.dc_link_v * 0.8);
    // Here the fallback is the rate now in force. A rate out of range is ignored too, although the
    // cell keeps its text.
    const double slew = cell_number(CELL_SLEW, slew_);
    if (slew >= 0 && slew <= opt_.max_slew_a_per_s)
        slew_ = slew;
}

bool SupplyModel::set_cell(int row, const QString &value)
{
    if (row < 0 || row >= CELL_COUNT)
        return false;
    // Only a real difference marks the cells as changed; the limits are read again either way.
    if (cells_[row] != value) {
        cells_[row] = value;
        cells_changed_ = true;
    }
    read_limits();
    return true;
}

void SupplyModel::set_cells(const QStringList &cells)
{
    for (int row = 0; row < CELL_COUNT && row < cells.size(); ++row)
        cells_[row] = cells.at(row);
    cells_changed_ = true;
    read_limits();
}

// Reads and clears the flag in one call, so each change is reported to one caller only.
bool SupplyModel::take_cells_changed()
{
    const bool changed = cells_changed_;
    cells_changed_ = false;
    return changed;
}

double SupplyModel::noise(double amplitude)
{
    if (opt_.noise <= 0.0)
        return 0.0;
    // Spreads evenly between -amplitude and +amplitude, times the noise option.
    return (rng_.generateDouble() * 2.0 - 1.0) * amplitude * opt_.noise;
}

QByteArray SupplyModel::number(double v, int decimals) const
{
    // No "-0.000" for a value that rounds to zero.
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0.0;
    return QByteArray::number(v, 'f', decimals);
}

// Returns the reply without its line end, which reply_line_end chooses by command word. Words must
// match exactly, including case.
QByteArray SupplyModel::handle(const QByteArray &line, double t)
{
    advance_to(t);

    const int colon = line.indexOf(':');
    const QByteArray word = colon < 0 ? line : line.left(colon);
    const bool has_arg = colon >= 0;
    const QByteArray arg = has_arg ? line.mid(colon + 1) : QByteArray();
    const QByteArray echo = "#" + word + ":";

    // For commands that take no argument: even a bare colon, as in "MST:", is refused. The reply
    // is built before this check, so a refused reading still draws from the noise sequence.
    auto plain = [&](const QByteArray &reply) { return has_arg ? echo + "NAK:FORMAT" : reply; };

    if (word == "TEST")
        return plain(echo + "OK");
    // With the output off and no current left, the reading is exactly 0.0000, without noise.
    if (word == "MRI")
        return plain(echo + number(i_ + (on_ || i_ != 0.0 ? noise(0.0005) : 0.0), 4));
    if (word == "MRV") {
        // The value and its unit, whatever ends the line.
        const double v = v_ + (on_ || i_ != 0.0 ? noise(0.002) : 0.0);
        return plain(echo + number(v, 3) + "V");
    }
    if (word == "MRT")
        return plain(echo + number(tm_ + noise(0.05), 1));
    if (word == "MRTS")
        return plain(echo + number(ts_ + noise(0.05), 1));
    if (word == "MRP")
        return plain(echo + number(dc_link() + noise(0.03), 2));
    if (word == "MVER")
        return plain(echo + "HW3:" + opt_.model.toUtf8() + ":" + opt_.firmware.toUtf8());
    // Uppercase hex of at least two digits: output on alone gives "01".
    if (word == "MST")
        return plain(echo + QByteArray::number(status_word(), 16).toUpper().rightJustified(2, '0'));
    if (word == "MRSR")
        return plain(echo + format_slew(slew_).toLatin1());
    if (word == "MON") {
        if (has_arg)
            return echo + "NAK:FORMAT";
        if (latched_ & STATUS_TRIP_MASK)
            return echo + "NAK:FAULT";
        // Repeating "MON" while the output is on leaves a running ramp alone.
        if (!on_) {
            on_ = true;
            ramp_pos_ = 0.0;
        }
        return echo + "ACK";
    }
    if (word == "MOFF") {
        if (has_arg)
            return echo + "NAK:FORMAT";
        // Only the switch changes here; the following steps bring the current down.
        on_ = false;
        return echo + "ACK";
    }
    if (word == "MRESET") {
        if (has_arg)
            return echo + "NAK:FORMAT";
        // Faults clear only once their cause has gone.
        latched_ = 0;
        // Must follow the clearing: a part that is still too hot latches its fault again at once.
        // The reply is "ACK" even then, and the next "MON" is refused.
        check_trips();
        return echo + "ACK";
    }
    if (word == "MWI" || (word == "MRM" && arg.trimmed() != "STOP")) {
        double a = 0.0;
        if (!parse_arg_number(arg, &a))
            return echo + "NAK:FORMAT";
        if (std::abs(a) > opt_.current_limit_a)
            return echo + "NAK:LIMIT";
        // Accepted with the output off as well, and used at the next switch-on. If a ramp is
        // already running, it carries on from its present position towards the new value.
        setpoint_ = a;
        if (word == "MWI") {
            ramp_mode_ = false;
        } else if (!ramp_mode_) {
            // A ramp starts from where the output stands.
            ramp_mode_ = true;
            ramp_pos_ = on_ ? i_ : 0.0;
        }
        return echo + "ACK";
    }
    // Only the STOP form gets this far, as the branch above returns for any other argument. In
    // direct mode it is acknowledged and changes nothing.
    if (word == "MRM") {
        // STOP: hold the ramp where it is.
        if (ramp_mode_)
            setpoint_ = ramp_pos_;
        return echo + "STOP:ACK";
    }
    if (word == "MWSR") {
        double r = 0.0;
        if (!parse_arg_number(arg, &r))
            return echo + "NAK:FORMAT";
        if (r < 0 || r > opt_.max_slew_a_per_s)
            return echo + "NAK:LIMIT";
        slew_ = r;
        // set_cell reads the limits again, so the rate in force becomes the cell's rounded text:
        // 12.34 is stored and used as 12.3.
        set_cell(CELL_SLEW, format_slew(r));
        return echo + "ACK";
    }
    if (word == "MRG") {
        int row = -1;
        if (!parse_cell_number(arg, &row) || row >= CELL_COUNT)
            return echo + "NAK";
        // Only the value: no echo, no fields.
        return cells_.at(row).toUtf8();
    }
    if (word == "MWG") {
        // The first colon after the row splits the argument, so "MWG:27:A:B" stores "A:B" in cell
        // 27. The value is kept as sent, spaces included.
        const int second = arg.indexOf(':');
        int row = -1;
        if (second < 0 || !parse_cell_number(arg.left(second), &row))
            return echo + "NAK:FORMAT";
        const QByteArray cell_echo = echo + QByteArray::number(row) + ":";
        if (row >= CELL_COUNT)
            return cell_echo + "NAK:RANGE";
        if (nak_cells_.contains(row))
            return cell_echo + "NAK:REFUSED";
        // The checks run in a fixed order: range, injected refusal, then lock. A cell in
        // nak_cells_ is therefore refused even when the password has been given.
        if (!password_ok_ && !is_open_cell(row))
            return cell_echo + "NAK:LOCKED";
        set_cell(row, QString::fromUtf8(arg.mid(second + 1)));
        return cell_echo + "ACK";
    }
    if (word == "PASSWORD") {
        // A wrong password after a right one locks the cells again.
        password_ok_ = arg == opt_.password.toUtf8();
        return echo + (password_ok_ ? "ACK" : "NAK");
    }
    return "NAK:UNKNOWN";
}

} // namespace sim
