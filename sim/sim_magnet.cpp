/*
 * Models how a magnet's field lags behind its current. follow() moves the stored plays, and
 * field_of() turns them, or the two limiting branches, into a field.
 */
#include "sim_magnet.h"

#include <algorithm>

namespace sim {

namespace {
// The plays' widths as shares of the widest, and their weights (summing to 1).
constexpr double WIDTH_SHARE[] = {0.2, 0.5, 1.0};
constexpr double WEIGHT[] = {0.4, 0.35, 0.25};
} // namespace

MagnetIron::MagnetIron(double hysteresis_a)
{
    for (int j = 0; j < PLAYS; ++j)
        width_[j] = std::max(0.0, hysteresis_a) * WIDTH_SHARE[j];
}

double MagnetIron::field_of(const std::array<double, PLAYS> &plays)
{
    double sum = 0.0;
    for (int j = 0; j < PLAYS; ++j)
        sum += WEIGHT[j] * plays[j];
    return FIELD_T_PER_A * sum;
}

void MagnetIron::follow(double current_a)
{
    // Inside its band a play stays put, which gives the lag: with width 1, currents of 0, 10 and
    // 9.5 A leave it at 9. A reversal skipped between calls leaves no trace.
    for (int j = 0; j < PLAYS; ++j)
        state_[j] = std::clamp(state_[j], current_a - width_[j], current_a + width_[j]);
}

double MagnetIron::field_t() const
{
    return field_of(state_);
}

double MagnetIron::rising_field_t(double current_a) const
{
    std::array<double, PLAYS> plays{};
    for (int j = 0; j < PLAYS; ++j)
        plays[j] = current_a - width_[j];
    return field_of(plays);
}

double MagnetIron::falling_field_t(double current_a) const
{
    std::array<double, PLAYS> plays{};
    for (int j = 0; j < PLAYS; ++j)
        plays[j] = current_a + width_[j];
    return field_of(plays);
}

} // namespace sim
