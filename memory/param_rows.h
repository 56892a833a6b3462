#pragma once

#include <algorithm>
#include <iterator>

// The rows of the parameter memory: row r is cell r of the supply.

// The parameter table's column that holds the cell values (the first holds the names).
inline constexpr int PARAM_VALUE_COLUMN = 1;

// Rows whose values may be edited and written without the access password.
inline constexpr int OPEN_ROWS[] = {13, 14, 15, 27, 29, 30};

// Whether a row may be edited and written: an open row, or any row with full access.
inline bool is_row_open(int row, bool full)
{
    return full || std::find(std::begin(OPEN_ROWS), std::end(OPEN_ROWS), row) != std::end(OPEN_ROWS);
}

// The parameters' names, as the table's first column shows them (row 29's ends with a space).
inline constexpr const char *PARAM_ROW_NAMES[] = {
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
