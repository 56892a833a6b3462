/*
 * Holds the constant table that ties each measured quantity to its query, reply parsers and
 * display facts, and looks rows up by position.
 */
#include "commands/readback_table.h"

#include "link/supply_protocol.h"

// The three flags in a row are rounds_to_tenths, shown_as_sent and keeps_last, in that order. A
// missing last row would still compile, zero-filled with null parser pointers.
const ReadbackRow READBACKS[QUANTITY_COUNT] = {
    {Quantity::Current, supply::READ_CURRENT, current_readout, current_reading, 3, false, false, false, "A", "current",
        "current_A", "current_A", "Current"},
    {Quantity::Voltage, supply::READ_VOLTAGE, voltage_readout, voltage_reading, 3, false, true, false, "V", "voltage",
        "voltage_V", "voltage_V", "Voltage"},
    {Quantity::DcLink, supply::READ_DC_LINK, tenths_readout, tenths_reading, 1, true, false, true, "V", "dc link",
        "dc_link_V", "dc_link_V", "DcLinkVoltage"},
    {Quantity::TempMosfet, supply::READ_TEMP_MOSFET, tenths_readout, tenths_reading, 1, true, false, true, "C",
        "temp mosfet", "temp_mosfet_C", "temp_mosfet_C", "MosfetTemperature"},
    {Quantity::TempShunt, supply::READ_TEMP_SHUNT, tenths_readout, tenths_reading, 1, true, false, true, "C",
        "temp shunt", "temp_shunt_C", "temp_shunt_C", "ShuntTemperature"},
};

const ReadbackRow &readback_row(Quantity quantity)
{
    // The enumerator is the index: DcLink is 2, the third row, so rows must keep the enumeration's
    // order.
    return READBACKS[int(quantity)];
}
