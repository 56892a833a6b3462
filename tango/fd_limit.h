#pragma once

#include <atomic>

#include <QString>

#include "system/descriptor_limit.h"

// A device server holds a few descriptors for itself and two for each device
// it serves (the supply's socket and the wake-up of the device's link thread).
// Hundreds of devices need more than the usual soft limit of 1024 open files,
// and a process at its limit refuses every new client without a word. The
// server raises the soft limit to the hard one at start, serves as many
// devices as then fit, and says why it does not serve the others.

// Descriptors of one device: its socket and its link thread's wake-up.
constexpr int DESCRIPTORS_PER_DEVICE = 2;
// Descriptors kept for the process itself (some 25: the ORB, the event
// sockets, the standard streams) and for its clients' connections.
constexpr int DESCRIPTORS_FOR_THE_PROCESS = 128;

// The process's limit, as raised at start; a limit that is no limit at all
// leaves room for every device.
using DescriptorLimit = descriptors::Limit;

// How many devices a process may serve under a soft limit of `limit` descriptors.
int devices_that_fit(unsigned long long limit);

// The line a server logs at start about its limit, and what it means for `devices` devices.
QString descriptor_limit_text(const DescriptorLimit &limit, int devices);

// Why a device is not served: the reason its Status gives.
QString descriptor_shortage_text(const DescriptorLimit &limit);

// The devices of this process that hold a link: a device takes a place before
// it starts its link and gives it back when the link ends. Thread-safe.
class DeviceSlots
{
public:
    explicit DeviceSlots(int capacity)
        : capacity_(capacity)
    {
    }
    // False, and nothing taken, when every place is taken.
    bool take();
    void give_back();
    int taken() const { return taken_.load(); }
    int refused() const { return refused_.load(); }
    int capacity() const { return capacity_; }

private:
    const int capacity_;
    std::atomic<int> taken_{0};
    std::atomic<int> refused_{0};
};

// The limit of this process, raised on the first call.
const DescriptorLimit &process_descriptor_limit();
// The places for devices under that limit.
DeviceSlots &process_device_slots();
