#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace sim {

// Bits of the status word that "MST" reports.
// Kept apart from the console's bits on purpose: this is the supply's side, so that a fault there shows.
enum StatusBit : quint32 {
    STATUS_OUTPUT_ON = 0x01,
    STATUS_DC_BULK_WARNING = 0x02,
    STATUS_DC_LINK_FAULT = 0x04,
    STATUS_MOSFET_OVERTEMP = 0x08,
    STATUS_SHUNT_OVERTEMP = 0x10,
    STATUS_MAGNET_FAULT = 0x20,
    STATUS_OVER_CURRENT = 0x40,
    STATUS_CROWBAR = 0x80,
};

// Faults that latch, switch the output off and hold it off until "MRESET".
constexpr quint32 STATUS_TRIP_MASK = STATUS_DC_LINK_FAULT | STATUS_MOSFET_OVERTEMP | STATUS_SHUNT_OVERTEMP
    | STATUS_MAGNET_FAULT | STATUS_OVER_CURRENT | STATUS_CROWBAR;

// The supply's parameter memory: cells 0 to 30.
constexpr int CELL_COUNT = 31;

// Cells that may be written without the access password.
constexpr int OPEN_CELLS[] = {13, 14, 15, 27, 29, 30};

constexpr const char *DEFAULT_PASSWORD = "orvex";

struct Options
{
    // Where the supply listens. TCP and UDP share the address and the port.
    QHostAddress address = QHostAddress(QStringLiteral("127.0.0.1"));
    quint16 port = 10001;
    bool tcp = true; // false: no TCP listener, so connections are refused
    bool udp = true;

    // The network module: its text menu and its command port, on the same address.
    bool module = true;
    quint16 menu_port = 9999;
    quint16 command_port = 30704;
    int reboot_ms = 3000; // how long a module reboot keeps the supply unreachable

    bool cr_only = false; // end replies with CR only instead of CR LF
    // A serial line behind a network bridge: one command at a time, each reply
    // byte leaving when the line has sent the one before (10 bits a byte).
    // 0: replies leave whole, as over the network.
    int baud = 0;

    QString password = QString::fromLatin1(DEFAULT_PASSWORD);
    QString model = QStringLiteral("ORVEX-2048-SIM");
    QString firmware = QStringLiteral("2.4.1");

    // The magnet load (series R-L) and the supply's own ratings.
    double load_r_ohm = 0.5;
    double load_l_henry = 0.1;
    double hysteresis_a = 1.0; // width of the magnet iron's hysteresis, in amperes of current (0: none)
    double current_limit_a = 20.0; // set-points beyond +/- this are refused
    double voltage_limit_v = 15.0; // compliance voltage
    double slew_a_per_s = 10.0; // ramp rate at power-up
    double max_slew_a_per_s = 1000.0;
    double dc_link_v = 48.0;
    double ambient_c = 25.0;
    double noise = 1.0; // scale of the measurement noise; 0 gives exact readings
    quint32 seed = 0; // 0: a different noise sequence every run

    QString memory_file; // cells are loaded from it at start and saved to it on every change

    // Fault injection in force from the start (all of it can be switched at run time too).
    bool silent = false;
    int delay_ms = 0;
    int probe_delay_ms = 0; // on top of delay_ms, for the answer to "TEST" alone
    int split_pieces = 1;
    int split_gap_ms = 0;
    bool no_cr = false;
    bool nul_in_reply = false;
    QSet<int> nak_cells;
    int drop_after = 0;
    quint32 status_on = 0; // bits forced on in the status word
    quint32 status_off = 0; // bits forced off in the status word
    bool module_silent = false;
    QByteArray unsolicited_line;
    int unsolicited_every_ms = 0;
    int garbage_bytes = 0;
    int garbage_every_ms = 0;

    bool verbose = false;

    // Supplies hosted by this process, each on the next address from `address`
    // upwards, all on the same ports, each with its own state, memory, faults
    // and wire record. 1: the single supply of the classic simulator.
    int supplies = 1;
    int threads = 0; // the threads they share; 0: chosen from the count
    // Items the wire record keeps (the oldest go first); 0: 200 000 for a
    // single supply, 2 000 each when many share the process.
    int wire_limit = 0;
    // How often the model is brought up to date unasked; replies and reads
    // bring it up to date anyway, so a slower tick changes no reading.
    int physics_tick_ms = 20;
    QString label; // put before what the simulator prints, to tell supplies apart
};

// The most supplies one process hosts.
constexpr int MAX_SUPPLIES = 65536;

enum class ParseResult { Run, Help, Version, Error };

// Reads the command line (without the program name) into `options`, which
// keeps its values for everything not given. Pure: no output, no globals.
ParseResult parse_options(const QStringList &args, Options *options, QString *error);

// What the command line names on the system and the simulator will use:
// the memory file's folder must exist, and the file, where it exists, must be
// a regular file. False, with the reason, otherwise.
bool check_paths(const Options &options, QString *error);

// The addresses of `count` supplies from `first` upwards: IPv4 only, and a
// range that begins on loopback (127.0.0.0/8) stays on it. False, with the
// reason, otherwise.
bool supply_addresses(const QHostAddress &first, int count, QList<QHostAddress> *addresses, QString *error);
// The options of supply `index` (from 0) of those that `options` describes:
// its own address, its own noise seed, its own memory file (the index before
// the file's suffix, "cells.ep5" -> "cells-2.ep5", counting from 1), and its
// address as the label of what it prints. With one supply, the options unchanged.
Options supply_options(const Options &options, int index, const QHostAddress &address);

// The text that --help prints.
QString usage_text();

// Status bits by name or number: "overcurrent", "mosfet,shunt", "0x40", "64".
bool parse_status_bits(const QString &text, quint32 *bits);
// The short name of one status bit ("overcurrent"), or its hex value.
QString status_bit_name(quint32 bit);
// "none" or the names of the bits set, comma-separated.
QString status_bits_text(quint32 bits);

// A comma- or space-separated list of cell numbers, each 0 to 30; "none" is empty.
bool parse_cell_list(const QString &text, QSet<int> *cells);

// Turns the escapes \r \n \t \0 \\ and \xHH of a typed text into bytes.
QByteArray unescape(const QString &text);
// Shows bytes with the same escapes, printable ASCII as it is.
QString escape(const QByteArray &bytes);

} // namespace sim
