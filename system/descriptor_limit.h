#pragma once

#include <functional>

#include <QtGlobal>

// The soft limit on open descriptors, raised to the hard one. Programs that
// hold a socket per supply or per device need far more than the usual soft
// limit of 1024; each decides for itself when to raise it and what to say.

namespace descriptors {

// A limit the system does not enforce.
constexpr quint64 NO_LIMIT = ~quint64(0);

struct Limit
{
    quint64 before = 0; // the soft limit before raising it
    quint64 soft = 0; // the soft limit now
    quint64 hard = 0;
    bool known = false; // false where the system could not tell its limits
    bool unlimited = false; // the soft limit is no limit at all
};

// Raises this process's soft limit to its hard one, when it is lower.
Limit raise_to_hard();

// The same over the given reading and writing of the limits in place of the
// system's: `read` gives the soft and hard limits and false when it cannot,
// `write_soft` sets the soft limit and says whether it took.
using ReadLimits = std::function<bool(quint64 *soft, quint64 *hard)>;
using WriteSoftLimit = std::function<bool(quint64 soft)>;
Limit raise_to_hard(const ReadLimits &read, const WriteSoftLimit &write_soft);

} // namespace descriptors
