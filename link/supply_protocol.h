#pragma once

#include <QByteArray>
#include <QString>

// The supply's side of the line protocol as the console speaks it: every
// command text, the reply prefixes it looks for, and the pacing of each
// exchange. The window, the supply client and every program built on them
// take their commands and waits from here.
namespace supply {

// Every command is one line ended by CR LF; a reply ends with CR, an LF may follow.
inline constexpr char LINE_END[] = "\r\n";

// Commands without an argument, as they go on the wire.
inline constexpr char PROBE[] = "TEST\r\n";
inline constexpr char READ_CURRENT[] = "MRI\r\n";
inline constexpr char READ_VOLTAGE[] = "MRV\r\n";
inline constexpr char READ_TEMP_MOSFET[] = "MRT\r\n";
inline constexpr char READ_TEMP_SHUNT[] = "MRTS\r\n";
inline constexpr char READ_DC_LINK[] = "MRP\r\n";
inline constexpr char READ_VERSION[] = "MVER\r\n";
inline constexpr char READ_STATUS[] = "MST\r\n";
inline constexpr char READ_SLEW_RATE[] = "MRSR\r\n";
inline constexpr char OUTPUT_ON[] = "MON\r\n";
inline constexpr char OUTPUT_OFF[] = "MOFF\r\n";
inline constexpr char RESET_FAULTS[] = "MRESET\r\n";
inline constexpr char STOP_RAMP[] = "MRM:STOP\r\n";

// Command words that take an argument, with their colon.
inline constexpr char SET_CURRENT_WORD[] = "MWI:";
inline constexpr char RAMP_TO_WORD[] = "MRM:";
inline constexpr char WRITE_SLEW_RATE_WORD[] = "MWSR:";
inline constexpr char READ_CELL_WORD[] = "MRG:";
inline constexpr char WRITE_CELL_WORD[] = "MWG:";
inline constexpr char PASSWORD_WORD[] = "PASSWORD:";

// A slew-rate reply is only taken when it begins with this.
inline constexpr char SLEW_RATE_REPLY_PREFIX[] = "#MRSR:";
// Anywhere in a cell-write or password reply: the supply refused it.
inline constexpr char REFUSAL[] = "NAK";
// The word sent as the password to give up full access; the supply refuses it.
inline constexpr char DEFAULT_RELOCK_WORD[] = "Tavol";

// Where a supply leaves the factory; a setting, never a place to send to by default.
inline constexpr char FACTORY_ADDRESS[] = "192.168.0.10";
inline constexpr quint16 FACTORY_PORT = 10001;

// The parameter memory: cells 0 to 30; cell 27 holds the identification.
inline constexpr int CELL_COUNT = 31;
inline constexpr int IDENTIFICATION_CELL = 27;

// Pacing.
// Connecting: TCP gets this long before UDP is tried; the probe this long for an answer.
inline constexpr int TCP_CONNECT_WAIT_MS = 3000;
inline constexpr int PROBE_WAIT_MS = 1000;
// The time allowed for one wait for reply data: the default, and the bounds of the setting.
inline constexpr int DEFAULT_REPLY_WAIT_MS = 50;
inline constexpr int REPLY_WAIT_MIN_MS = 10;
inline constexpr int REPLY_WAIT_MAX_MS = 1000;
// A query's reply may take this many waits.
inline constexpr int QUERY_WAITS = 20;
// A cell read: quiet pauses around the request, up to four waits for the
// value, and a short pause after each attempt.
inline constexpr int CELL_READ_PAUSE_MS = 50;
inline constexpr int CELL_READ_WAITS = 4;
inline constexpr int CELL_READ_ATTEMPT_PAUSE_MS = 1;
// A cell write and the password: two waits for the reply.
inline constexpr int CELL_WRITE_WAITS = 2;
inline constexpr int PASSWORD_WAITS = 2;

// Number formats of the commands' arguments.
inline constexpr int SETPOINT_DECIMALS = 10;
// The set-point field holds four decimals; a set-point is rounded to them first.
inline constexpr int SETPOINT_FIELD_DECIMALS = 4;
inline constexpr int SLEW_RATE_DECIMALS = 1;
// The slew rate is a whole number of amperes per second in this range.
inline constexpr int SLEW_RATE_MIN = 0;
inline constexpr int SLEW_RATE_MAX = 100;

// Command lines with an argument; the argument is sent in UTF-8.
QByteArray set_current_command(const QString &setpoint_text, bool ramp);
QByteArray write_slew_rate_command(double rate);
QByteArray read_cell_command(int row);
QByteArray write_cell_command(int row, const QString &value);
QByteArray password_command(const QString &password);

// The set-point as the console sends it: rounded to the field's four
// decimals, then written with ten ("1.5" gives "1.5000000000").
QString setpoint_text(double amperes);

// The command word of a command line: its text before the first ':' or the
// line end ("MRM:STOP\r\n" gives "MRM").
QByteArray command_word(const QByteArray &command);

// Every command word the console sends. A reply whose first field is '#' and
// one of these is that command's echo.
inline constexpr const char *COMMAND_WORDS[] = {
    "TEST",
    "MRI",
    "MRV",
    "MRT",
    "MRTS",
    "MRP",
    "MVER",
    "MST",
    "MRSR",
    "MON",
    "MOFF",
    "MRESET",
    "MRM",
    "MWI",
    "MWSR",
    "MRG",
    "MWG",
    "PASSWORD",
};
bool is_command_word(const QByteArray &word);

} // namespace supply
