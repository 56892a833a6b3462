/*
 * Raises the process's soft limit on open descriptors to its hard one and reports the values
 * before and after. The overload taking two callables holds the rule; the one without arguments
 * feeds it getrlimit and setrlimit, or returns an unknown limit off Unix.
 */
#include "system/descriptor_limit.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace descriptors {

Limit raise_to_hard(const ReadLimits &read, const WriteSoftLimit &write_soft)
{
    Limit limit;
    quint64 soft = 0;
    quint64 hard = 0;
    if (!read(&soft, &hard))
        return limit;
    limit.known = true;
    limit.before = soft;
    limit.hard = hard;
    // When the write is refused, soft keeps the value read, so the result still tells the limit in
    // force.
    if (soft < hard && write_soft(hard))
        soft = hard;
    limit.soft = soft;
    limit.unlimited = soft == NO_LIMIT;
    return limit;
}

Limit raise_to_hard()
{
#ifdef Q_OS_UNIX
    static_assert(RLIM_INFINITY == NO_LIMIT, "the system's unlimited is all ones");
    const auto read = [](quint64 *soft, quint64 *hard) {
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0)
            return false;
        *soft = now.rlim_cur;
        *hard = now.rlim_max;
        return true;
    };
    // The limits are read again so that setrlimit gets the hard one back unchanged.
    const auto write_soft = [](quint64 soft) {
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0)
            return false;
        now.rlim_cur = static_cast<rlim_t>(soft);
        return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
    };
    return raise_to_hard(read, write_soft);
#else
    return Limit{};
#endif
}

} // namespace descriptors
