#pragma once

// The event thresholds a numeric attribute starts with, so that a client can
// subscribe to its change and archive events before anyone has configured
// them, and a facility's own values (set through the attribute configuration)
// then take over. Each change threshold is half a step of the value's
// resolution or more, so that a single step is never lost to rounding.
struct EventDefaults
{
    const char *attribute;
    const char *abs_change; // change event: the smallest change sent
    const char *archive_abs_change; // archive event: the smallest change sent
    const char *archive_period_ms; // archive event: at least one this often while the value is read
};

// Null for an attribute that is not numeric or pushes no events.
const EventDefaults *event_defaults_of(const char *attribute);
