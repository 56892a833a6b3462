/*
 * Turns the process's descriptor limit into a number of devices, words the result for the log and
 * for a Status, and hands out the places under it. The limit and the places are each made once, on
 * first use; the places are made from the limit, so asking for them raises the limit if nothing
 * has done so yet.
 */
#include "tango/fd_limit.h"

#include <algorithm>

// With 1024 descriptors, (1024 - 128) / 2 = 448 devices fit.
int devices_that_fit(unsigned long long limit)
{
    // The subtraction below is unsigned and would wrap to a huge number for a limit under 128.
    if (limit <= static_cast<unsigned long long>(DESCRIPTORS_FOR_THE_PROCESS))
        return 0;
    const unsigned long long fit = (limit - DESCRIPTORS_FOR_THE_PROCESS) / DESCRIPTORS_PER_DEVICE;
    // Capped so that the cast to int cannot overflow.
    return static_cast<int>(std::min<unsigned long long>(fit, 1u << 30));
}

QString descriptor_limit_text(const DescriptorLimit &limit, int devices)
{
    if (!limit.known || limit.unlimited)
        return QStringLiteral("open descriptors: no limit");
    QString text = limit.soft > limit.before
        ? QStringLiteral("open descriptors: soft limit raised from %1 to %2 (the hard limit)")
              .arg(limit.before)
              .arg(limit.soft)
        : QStringLiteral("open descriptors: soft limit %1, hard limit %2").arg(limit.soft).arg(limit.hard);
    const int fit = devices_that_fit(limit.soft);
    text += QStringLiteral("; room for %1 devices").arg(fit);
    if (devices > fit)
        text += QStringLiteral(": %1 of the %2 devices cannot be served; raise the hard limit (ulimit -Hn, "
                               "LimitNOFILE) to at least %3 or share the devices among more servers")
                    .arg(devices - fit)
                    .arg(devices)
                    .arg(static_cast<unsigned long long>(devices) * DESCRIPTORS_PER_DEVICE
                        + DESCRIPTORS_FOR_THE_PROCESS);
    return text;
}

QString descriptor_shortage_text(const DescriptorLimit &limit)
{
    return QStringLiteral("the server may open %1 descriptors, room for %2 devices, and serves that many already")
        .arg(limit.soft)
        .arg(devices_that_fit(limit.soft));
}

bool DeviceSlots::take()
{
    int now = taken_.load();
    // A failed exchange loads the present count into now, so the capacity is tested again before
    // each new try.
    while (now < capacity_) {
        if (taken_.compare_exchange_weak(now, now + 1))
            return true;
    }
    ++refused_;
    return false;
}

void DeviceSlots::give_back()
{
    --taken_;
}

const DescriptorLimit &process_descriptor_limit()
{
    static const DescriptorLimit limit = descriptors::raise_to_hard();
    return limit;
}

DeviceSlots &process_device_slots()
{
    const DescriptorLimit &limit = process_descriptor_limit();
    static DeviceSlots places(limit.known && !limit.unlimited ? devices_that_fit(limit.soft) : (1 << 30));
    return places;
}
