#pragma once

#include <QHostAddress>
#include <QString>

// Supply addresses that are host names: what may be one, and its IPv4
// address, looked up within a bounded time.

// How long a name's lookup may take at most.
constexpr int HOST_LOOKUP_MS = 2000;

// Whether the text is a host name by its form: labels of letters, digits
// and hyphens, 1 to 63 characters each, neither beginning nor ending with a
// hyphen, joined by dots (one dot may end the name), 253 characters at most,
// and a last label that is not all digits (so that "300.1.1.1" is a bad
// address, not a name). Numeric addresses are no host names.
bool is_host_name(const QString &text);

struct HostLookup
{
    QHostAddress address; // null when the lookup failed
    QString error; // why, for people
};

// The address to connect to: a numeric address as it is; a host name's
// first IPv4 address, looked up by the system's resolver for at most
// `limit_ms` (the lookup is left to finish on its own thread when it takes
// longer). Names under ".invalid" never resolve and are not looked up.
HostLookup look_up_host(const QString &address, int limit_ms = HOST_LOOKUP_MS);
