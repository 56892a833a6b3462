#pragma once

#include "tango/device_state.h"

// What a client may ask of the device in each of its states: every command
// and every attribute write. Reads are never refused. A refused request sends
// nothing to the supply.
enum class DeviceAction {
    On,
    Off,
    Reset,
    StopRamp,
    ReadParameters,
    WriteParameters,
    Unlock,
    Lock,
    Cycle,
    Abort,
    WriteCurrent,
    WriteSlewRate,
    WriteRampEnabled,
};
constexpr int DEVICE_ACTION_COUNT = static_cast<int>(DeviceAction::WriteRampEnabled) + 1;

// Whether the action is allowed in the state. Off, StopRamp and Abort are
// allowed in every state: a way to make the supply safe is never refused here
// (with the link down the link itself refuses them, as it has nothing to send on).
bool action_allowed(DeviceAction action, DeviceState state);

// The same for the device as its link shows it. While the link is down the
// table does not apply: the link refuses every command, saying that it is down.
bool action_allowed(DeviceAction action, const LinkSnapshot &n);

// The name clients know the action under: the command, or the attribute written.
const char *action_name(DeviceAction action);
