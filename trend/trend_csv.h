#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

#include "trend/trend_store.h"

// Texts of the trend's CSV files: the export of a time window and the
// continuous log. Fields are separated by commas, numbers use '.' and the
// shortest text that reads back as the same value; a field holding a comma,
// a quote or a line end is quoted.

// ISO 8601 time with milliseconds and the offset from UTC, for example
// "2026-12-18T20:45:01.123+01:00".
QString iso_time_text(qint64 ms_since_epoch, int utc_offset_s);
// The same in the machine's local time zone, offset included.
QString local_iso_time_text(qint64 ms_since_epoch);

QString csv_number(double value);
QString csv_field(const QString &text);

// What an event reads, e.g. "MOSFET OVERTEMPERATURE appeared", "link down", "cycling started".
QString fault_event_text(const TrendEvent &event);
// The same in a few characters, for a mark where the whole text has no
// room: "Temp M on", "CrowBar off", "link up", "cycle end".
QString event_mark_short_text(const TrendEvent &event);

// The export: a header line, then one row per instant in [from_ms, to_ms]
// holding the readings that arrived then (other columns empty), the events
// ("; " between several) and "link down" at a gap.
QString trend_window_csv(
    const TrendStore &store, qint64 from_ms, qint64 to_ms, QString (*time_text)(qint64) = local_iso_time_text);

// The latest known value of everything that a log row holds.
struct LatestReadings
{
    std::optional<double> value[QUANTITY_COUNT];
    std::optional<qint32> status;
};

// A status word as the log writes it: eight hex digits, "0x0000000B".
QString status_word_text(qint32 word);

QString log_header();
// One log row, without its line end: the time, the five values, the status
// word as eight hex digits ("0x0000000B"), the output state ("ON" or "OFF")
// and the texts of every fault bit set ("; " between them). Unknown values
// are empty fields.
QString log_row(
    qint64 ms_since_epoch, const LatestReadings &latest, QString (*time_text)(qint64) = local_iso_time_text);
