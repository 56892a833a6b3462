#pragma once

#include <QtGlobal>

// The supply's network module: a text configuration menu and a command port
// for 9-byte messages, both TCP, on the supply's own address.
constexpr quint16 MODULE_MENU_PORT = 9999;
constexpr quint16 MODULE_COMMAND_PORT = 30704;

// The menu procedures run one step per tick.
constexpr int MODULE_STEP_TICK_MS = 150;
// How long an exchange waits for the menu's echo; a silent module only slows
// the procedure down.
constexpr int MODULE_ANSWER_WAIT_MS = 200;

// Protocol change: after an echo the menu gets 50 ms before the next line.
constexpr int MODULE_PROTOCOL_CONNECT_MS = 6000;
constexpr int MODULE_PROTOCOL_SETTLE_MS = 50;
// After leaving the menu the module applies the setting: 41 ticks of 40 ms
// keep the operator from reconnecting before it is done.
constexpr int MODULE_PROTOCOL_FINAL_TICKS = 40;
constexpr int MODULE_PROTOCOL_FINAL_WAIT_MS = 40;

// Address change: the address, its questions and the saving get 200 ms.
constexpr int MODULE_IP_CONNECT_MS = 11000;
constexpr int MODULE_IP_SETTLE_MS = 100;
constexpr int MODULE_IP_SETTLE_LONG_MS = 200;
constexpr int MODULE_IP_FINAL_TICKS = 20;
constexpr int MODULE_IP_FINAL_WAIT_MS = 100;

// Command port: a 9-byte message and its answer.
constexpr int MODULE_COMMAND_MESSAGE_SIZE = 9;
constexpr int MODULE_COMMAND_ATTEMPTS = 5;
constexpr int MODULE_COMMAND_WAIT_MS = 15000;
constexpr quint8 MODULE_COMMAND_FIRST = 0x19;
constexpr quint8 MODULE_COMMAND_SECOND = 0x1A;
constexpr quint8 MODULE_COMMAND_THIRD = 0x1B;
constexpr quint8 MODULE_COMMAND_CONSTANT = 0x07;
constexpr quint8 MODULE_COMMAND_FIRST_PARAMETER = 0x07;
// The reboot sends two sequences, told apart by the parameter of their third message.
constexpr quint8 MODULE_SEQUENCE_STORE = 3;
constexpr quint8 MODULE_SEQUENCE_RESTART = 7;
// The module needs about 18 s to restart: 101 steps of 180 ms.
constexpr int MODULE_REBOOT_STEPS = 100;
constexpr int MODULE_REBOOT_STEP_MS = 180;

// MAC lookup: each system command gets this long to finish.
constexpr int MAC_COMMAND_WAIT_MS = 3000;
