#pragma once

// Codes held in the command queue; each names the command function that a
// poll tick runs for it. Values without a name are taken and ignored.
enum CommandCode : int {
    CMD_ON = 0,
    CMD_OFF = 2,
    CMD_RESET = 3,
    CMD_SET_CURRENT = 4,
    CMD_READ_STATUS = 5,
    CMD_READ_TEMP_M = 6,
    CMD_READ_TEMP_S = 7,
    CMD_READ_DC_LINK = 8,
    CMD_READ_VOLTAGE = 9,
    CMD_READ_MEM = 16,
    CMD_WRITE_MEM = 17,
    CMD_PASSWORD = 18,
    CMD_READ_VERSION = 19,
    CMD_WRITE_MEM_END = 20,
    CMD_STOP_RAMP = 21,
    CMD_WRITE_SLEW = 22,
    CMD_READ_SLEW = 23,
    // One exchange of the cycling run under way: whatever the run asks for when the code is taken.
    CMD_CYCLE_STEP = 32,
};
