#pragma once

// The soak run's memory verdict, apart from the run so that it is tested alone.
//
// The console's resident memory grows for a known while by design: every
// stretch between two link drops is a chart piece of its own on each Trend
// curve, up to the page's PLOT_PIECES a curve, and the run drops the link once
// a minute; so memory climbs until the pieces are all there, about minute 32,
// and only then levels off. The slope is judged only from that minute on, and
// only on runs that then go on for SLOPE_MIN_MINUTES more; a shorter run is
// refused, unless asked for without the memory verdict.

#include <QList>

namespace soak {

struct Sample
{
    int minute;
    long rss_kb;
    int fds;
};

// The Trend page's most pieces per curve (trend/trend_tab.cpp) and the run's
// link drops, one a minute.
constexpr int PLOT_PIECES = 32;
constexpr int DROPS_PER_MINUTE = 1;
// The first minute at which every curve has all its pieces, with a minute's
// margin for the last piece's points.
constexpr int SETTLED_MINUTE = PLOT_PIECES / DROPS_PER_MINUTE + 1;
// The slope's bound, over at least this many minutes after SETTLED_MINUTE so
// that allocator noise averages out.
constexpr double SLOPE_BOUND_MB_PER_H = 1.0;
constexpr int SLOPE_MIN_MINUTES = 10;
// The shortest run whose memory is judged.
constexpr int MIN_JUDGED_MINUTES = SETTLED_MINUTE + SLOPE_MIN_MINUTES;

// Levels off: the first sample after which no later one is more than
// LEVEL_KB above it (reported, not judged).
constexpr long LEVEL_KB = 200;

inline int levels_off_minute(const QList<Sample> &samples)
{
    for (int i = 0; i < samples.size(); ++i) {
        bool level = true;
        for (int j = i + 1; j < samples.size() && level; ++j)
            level = samples.at(j).rss_kb <= samples.at(i).rss_kb + LEVEL_KB;
        if (level)
            return samples.at(i).minute;
    }
    return -1;
}

// Least squares of resident memory over the samples from minute `from` on,
// in MB (1024 kB) per hour.
inline double slope_mb_per_hour(const QList<Sample> &samples, int from)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample &s : samples) {
        if (s.minute < from)
            continue;
        const double x = s.minute;
        const double y = static_cast<double>(s.rss_kb) / 1024.0;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    if (n < 2 || denominator <= 0)
        return 0;
    return (n * sxy - sx * sy) / denominator * 60.0;
}

struct MemoryVerdict
{
    bool judged = false; // false: the samples end before SETTLED_MINUTE + SLOPE_MIN_MINUTES
    bool grows = false; // judged, and the slope exceeds the bound
    int from = SETTLED_MINUTE; // the slope's first minute
    int to = 0; // and its last
    double slope_mb_per_h = 0;
};

inline MemoryVerdict judge_memory(const QList<Sample> &samples)
{
    MemoryVerdict verdict;
    verdict.to = samples.isEmpty() ? 0 : samples.last().minute;
    if (verdict.to - verdict.from < SLOPE_MIN_MINUTES)
        return verdict;
    verdict.judged = true;
    verdict.slope_mb_per_h = slope_mb_per_hour(samples, verdict.from);
    verdict.grows = verdict.slope_mb_per_h > SLOPE_BOUND_MB_PER_H;
    return verdict;
}

} // namespace soak
