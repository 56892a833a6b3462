#pragma once

#include "commands/reply.h"

// The facts of each readback the supply measures, one row per quantity: what
// is sent for it, how its reply is read, how it is shown and the name it has
// in each program's output. The rows give facts, not order: each program
// reads the quantities in its own order and looks their facts up here.
struct ReadbackRow
{
    Quantity quantity;
    // The query, as sent on the wire (line end included).
    const char *command;
    // What the window's readout shows of the reply, with its number.
    Readout (*readout)(const QString &reply);
    // The number of the reply alone.
    ParsedNumber (*reading)(const QString &reply);
    // The decimals a number of this quantity is shown with.
    int decimals;
    // Whether the value is rounded to tenths before it is shown.
    bool rounds_to_tenths;
    // Whether the value is shown as the supply wrote it in its reply (the
    // readout's text) rather than as its number.
    bool shown_as_sent;
    // Whether a readout keeps the last number it showed when a reply is
    // missing or does not parse (the supply never sent that reply's "0.0").
    bool keeps_last;
    // The unit shown after the number.
    const char *unit;
    // The quantity's name in messages of kestrane-cli ("dc link").
    const char *label;
    // The column of the readings log and of a trend window's CSV.
    const char *log_column;
    // The key of kestrane-cli's `status` and `watch --json`.
    const char *json_key;
    // The attribute of the Tango device.
    const char *tango_attribute;
};

// Every readback, in the order of the Quantity enumeration.
extern const ReadbackRow READBACKS[QUANTITY_COUNT];

// The row of one quantity.
const ReadbackRow &readback_row(Quantity quantity);
