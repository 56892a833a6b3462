#pragma once

#include <array>

namespace sim {

// The iron of the magnet: its field follows the current with a history. The
// iron's magnetisation is the weighted sum of a few elements, each following
// the current with a backlash of its own width (a play), so that the field at
// a current depends on the side it was approached from and on how far the
// current went beyond it before. After a current excursion wider than twice
// the widest play, the history before it is forgotten: two approaches to the
// same current from the same side, each after such an excursion, give the
// same field.
class MagnetIron
{
public:
    // Field per ampere of the magnet, in tesla.
    static constexpr double FIELD_T_PER_A = 0.05;

    // `hysteresis_a` is the width of the widest play; 0 makes the field follow the current alone.
    explicit MagnetIron(double hysteresis_a = 1.0);

    void follow(double current_a);
    double field_t() const;
    // The field of a current on the rising and on the falling branch of the
    // full loop (after a wide excursion).
    double rising_field_t(double current_a) const;
    double falling_field_t(double current_a) const;

private:
    static constexpr int PLAYS = 3;
    // The field of these play states.
    static double field_of(const std::array<double, PLAYS> &plays);

    std::array<double, PLAYS> width_{};
    std::array<double, PLAYS> state_{};
};

} // namespace sim
