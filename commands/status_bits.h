#pragma once

#include <QtGlobal>

// Bits of the supply's status word; bits above 0x80 mean nothing here.
enum StatusBit : quint32 {
    STATUS_OUTPUT_ON = 0x01,
    STATUS_DC_BULK_WARNING = 0x02,
    STATUS_DC_LINK_FAULT = 0x04,
    STATUS_MOSFET_OVERTEMP = 0x08,
    STATUS_SHUNT_OVERTEMP = 0x10,
    STATUS_MAGNET_FAULT = 0x20,
    STATUS_OVER_CURRENT = 0x40,
    STATUS_CROWBAR = 0x80,
};

enum class FaultColor { Red, Yellow };
// The measurement label that a fault marks besides the fault label.
enum class FaultMark { None, DcLink, TempMosfet, TempShunt };

struct FaultRow
{
    quint32 bit;
    const char *label; // shown as it is, never translated
    FaultColor color;
    FaultMark mark;
    const char *message; // a translatable text of the window
    const char *mark_name; // the fault in a few characters, for the trend's marks
};

// Highest rank first: only the first row whose bit is set is shown. The DC
// bulk warning comes last although it is bit 0x02, since every fault outranks it.
inline constexpr FaultRow FAULT_RANKING[] = {
    {STATUS_DC_LINK_FAULT, "V DC", FaultColor::Red, FaultMark::DcLink,
        QT_TRANSLATE_NOOP("Kestrane", "DC Link Voltage out of range"), "V DC"},
    {STATUS_MOSFET_OVERTEMP, "Temp", FaultColor::Red, FaultMark::TempMosfet,
        QT_TRANSLATE_NOOP("Kestrane", "MOSFET OVERTEMPERATURE"), "Temp M"},
    {STATUS_SHUNT_OVERTEMP, "Temp", FaultColor::Red, FaultMark::TempShunt,
        QT_TRANSLATE_NOOP("Kestrane", "SHUNT OVERTEMPERATURE"), "Temp S"},
    {STATUS_MAGNET_FAULT, "Load", FaultColor::Red, FaultMark::None, QT_TRANSLATE_NOOP("Kestrane", "Magnet Fault"),
        "Load"},
    {STATUS_OVER_CURRENT, "OVC", FaultColor::Red, FaultMark::None, QT_TRANSLATE_NOOP("Kestrane", "Over Current"),
        "OVC"},
    {STATUS_CROWBAR, "CrowBar", FaultColor::Red, FaultMark::None, QT_TRANSLATE_NOOP("Kestrane", "CrowBar"), "CrowBar"},
    {STATUS_DC_BULK_WARNING, "DC Bulk", FaultColor::Yellow, FaultMark::None,
        QT_TRANSLATE_NOOP("Kestrane", "Warning DC Bulk not OK"), "DC Bulk"},
};

// The row to show for a status word, or null when it names no fault.
inline const FaultRow *top_fault(qint32 status)
{
    for (const FaultRow &row : FAULT_RANKING)
        if (static_cast<quint32>(status) & row.bit)
            return &row;
    return nullptr;
}
