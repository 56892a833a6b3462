#include "tango/state_machine.h"

namespace {
constexpr unsigned bit(DeviceState s)
{
    return 1u << static_cast<unsigned>(s);
}

constexpr unsigned ON = bit(DeviceState::On);
constexpr unsigned OFF = bit(DeviceState::Off);
constexpr unsigned FAULT = bit(DeviceState::Fault);
// ALARM is either state of the output with a warning: it allows what ON and OFF allow.
constexpr unsigned ALARM = bit(DeviceState::Alarm);
constexpr unsigned MOVING = bit(DeviceState::Moving);
constexpr unsigned RUNNING = bit(DeviceState::Running);
constexpr unsigned UNKNOWN = bit(DeviceState::Unknown);
constexpr unsigned INIT = bit(DeviceState::Init);
constexpr unsigned EVERY = ON | OFF | FAULT | ALARM | MOVING | RUNNING | UNKNOWN | INIT;

struct Row // NOLINT(clang-analyzer-optin.performance.Padding): a fixed table, its fields in reading order
{
    DeviceAction action;
    const char *name;
    unsigned states;
};

// The device's state machine; docs/device-server.md's table says the same.
constexpr Row TABLE[DEVICE_ACTION_COUNT] = {
    // With the output already on (a ramp or a cycling run), On changes nothing.
    {DeviceAction::On, "On", ON | OFF | ALARM | MOVING},
    {DeviceAction::Off, "Off", EVERY},
    // The way out of FAULT; harmless while a ramp runs, as nothing is latched then.
    {DeviceAction::Reset, "Reset", ON | OFF | ALARM | FAULT | MOVING},
    {DeviceAction::StopRamp, "StopRamp", EVERY},
    {DeviceAction::ReadParameters, "ReadParameters", ON | OFF | ALARM | FAULT},
    // The link refuses it while the output is on, after a fresh status read.
    {DeviceAction::WriteParameters, "WriteParameters", ON | OFF | ALARM},
    {DeviceAction::Unlock, "Unlock", ON | OFF | ALARM | FAULT},
    {DeviceAction::Lock, "Lock", ON | OFF | ALARM | FAULT},
    // The link refuses a second run while one goes on.
    {DeviceAction::Cycle, "Cycle", ON | ALARM | MOVING},
    {DeviceAction::Abort, "Abort", EVERY},
    // A new set-point or rate during a ramp or a cycling run is the operator's to give.
    {DeviceAction::WriteCurrent, "Current", ON | OFF | ALARM | MOVING},
    {DeviceAction::WriteSlewRate, "SlewRate", ON | OFF | ALARM | MOVING},
    // A setting of the device: nothing is sent.
    {DeviceAction::WriteRampEnabled, "RampEnabled", EVERY},
};

constexpr bool rows_in_order()
{
    for (int i = 0; i < DEVICE_ACTION_COUNT; ++i)
        if (static_cast<int>(TABLE[i].action) != i)
            return false;
    return true;
}
static_assert(rows_in_order(), "one row per action, in the order of DeviceAction");

const Row &row_of(DeviceAction action)
{
    return TABLE[static_cast<int>(action)];
}
} // namespace

bool action_allowed(DeviceAction action, DeviceState state)
{
    return (row_of(action).states & bit(state)) != 0;
}

const char *action_name(DeviceAction action)
{
    return row_of(action).name;
}

bool action_allowed(DeviceAction action, const LinkSnapshot &n)
{
    // With the link down the link refuses every request itself, with that reason.
    return !n.link_up || action_allowed(action, device_state(n));
}
