#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class Quantity;

// A synchronous client of one supply: the console's exchanges without the
// window. Every call blocks until its exchange is over and returns its
// outcome as a value; nothing is thrown and nothing is signalled.
//
// Threads: a client belongs to the thread that created it, which makes every
// call and destroys it. It needs no event loop and no application object (it
// waits with the sockets' own blocking calls), so each supply may have a
// thread of its own, a QThread or any other; two threads must never share
// one client.
//
// Time: no call waits longer than its exchange's waits (see supply_protocol.h):
// connect at most 2 s for a host name's lookup, 3 s for TCP, 1 s for the
// probe and 2 s for the rest of its answer; every reply must begin within its exchange's waits (one wait of
// the reply time-out for a command, 20 for a query, 4 for a cell read, 2 for a
// cell write or the password) and is then read by time, wait after wait as
// long as each brings new data, to its CR, all of it within 20 waits of the
// reply time-out: on a slow serial line every byte comes on its own. A call
// on a link that is down fails at once with Outcome::NoLink; a call during
// which the link drops fails with Outcome::NoLink too (also when a reply had
// begun and the link closed before its CR: a reply cut short is none), and the
// client stays disconnected until connect_to() is called again.

enum class Transport {
    Auto, // TCP for up to 3 s, then UDP: the console's way
    Tcp,
    Udp,
};

enum class Outcome {
    Ok,
    NoLink, // not connected, or the link dropped during the call
    NoReply, // nothing, or no complete line, came within the waits
    Unparsable, // a reply came but holds nothing this call can read
    Refused, // the supply refused ("NAK" in its reply)
    BadArgument, // refused before anything was sent
};

// What one call came to. `reason` says it for people (empty when ok); `reply`
// is the supply's reply text as it came, for showing (empty when none came).
struct Result
{
    Outcome outcome = Outcome::NoLink;
    QString reason;
    QString reply;

    bool ok() const { return outcome == Outcome::Ok; }
};

// A call that came to `outcome` for this reason, with the reply that came (if any).
Result failure(Outcome outcome, const QString &reason, const QString &reply = QString());
// A call that went through, with the supply's reply text (if any).
Result success(const QString &reply = QString());

// A result with the value read; the value is meaningful only when ok().
template <class T> struct ValueResult : Result
{
    T value{};
};

// One fault of the status word, in the ranking order of the fault display.
struct SupplyFault
{
    quint32 bit = 0;
    QString label; // the fault display's short text ("V DC", "Temp", ...)
    QString message; // the status bar's text ("DC Link Voltage out of range", ...)
    bool warning = false; // the DC bulk warning: shown in yellow, every fault outranks it
};

struct SupplyStatus
{
    qint32 word = 0; // the status word as the supply gave it
    bool output_on = false; // bit 0x01
    // Every fault bit that is set, highest rank first; the first one is what
    // the console shows.
    QList<SupplyFault> faults;

    // Whether any fault other than the DC bulk warning is set.
    bool has_fault() const;
};

struct SupplyVersion
{
    QString model; // field 2 of the "MVER" reply, up to its line end
    QString firmware; // field 3, up to its line end
};

class SupplyClient
{
public:
    SupplyClient();
    ~SupplyClient(); // closes the link
    SupplyClient(const SupplyClient &) = delete;
    SupplyClient &operator=(const SupplyClient &) = delete;

    // Link.
    // Connects and probes with "TEST": the supply must send at least one byte
    // within 1000 ms (a wake-up without data is no answer). The answer is then
    // read to its line end, for at most 2000 ms more, before any command goes
    // out; on a line slower still the rest of it is thrown away as it comes,
    // never taken for a reply. `address` is a numeric IP address or a host
    // name, which is looked up at every call for at most 2000 ms more (IPv4
    // only); a name that does not resolve is NoLink with the reason. A port
    // outside 0..65535 or an address that is neither gives BadArgument and
    // sends nothing. A connected client is disconnected first.
    Result connect_to(const QString &address, int port, Transport transport = Transport::Auto);
    void disconnect();
    bool is_connected() const;
    // The transport of the present (or last) link; Auto before any connection.
    Transport transport() const;
    QString address() const;
    int port() const;
    // Why the last link ended, when the supply or the network ended it (not
    // disconnect()); empty otherwise. Cleared by connect_to().
    QString last_drop_reason() const;

    // The time allowed for one wait for reply data, 10 to 1000 ms (values
    // outside are taken at the nearest bound); 50 ms until set.
    void set_reply_timeout_ms(int ms);
    int reply_timeout_ms() const;

    // Readbacks: the number of the reply as the console reads it.
    // NoReply when nothing came, Unparsable when the value field is no number.
    // Any readback, by the facts of its row (commands/readback_table.h).
    ValueResult<double> read_readback(Quantity quantity);
    ValueResult<double> read_current(); // amperes ("MRI")
    ValueResult<double> read_voltage(); // volts ("MRV")
    ValueResult<double> read_dc_link(); // volts ("MRP")
    ValueResult<double> read_temp_mosfet(); // degrees Celsius ("MRT")
    ValueResult<double> read_temp_shunt(); // degrees Celsius ("MRTS")
    ValueResult<SupplyStatus> read_status(); // "MST"; Unparsable when field 1 is no status word
    ValueResult<SupplyVersion> read_version(); // "MVER"; Unparsable without a field 2
    // The identification: parameter cell 27.
    ValueResult<QString> read_identification();

    // Acknowledged commands. Ok when an acknowledgement came and holds no
    // "NAK"; Refused when it does; NoReply when none began within the first
    // wait (a reply that has begun is read to its CR); an acknowledgement is
    // never a reply whose echo names another command, nor the probe's answer.
    Result output_on();
    Result output_off();
    Result reset_faults();
    // Sends the set-point rounded to four decimals, immediately ("MWI") or as a
    // ramp at the programmed slew rate ("MRM"). A value that is not finite is
    // BadArgument; the operator's limits are the caller's to apply.
    Result set_current(double amperes, bool ramp = false);
    Result stop_ramp();
    // The slew rate in A/s: a whole number 0 to 100, else BadArgument.
    Result write_slew_rate(int rate);
    // A rate as read_slew_rate() gave it, 0 to 100, sent with one decimal;
    // BadArgument outside or when not a number.
    Result restore_slew_rate(double rate);
    // Only a reply beginning "#MRSR:" is taken; Unparsable otherwise.
    ValueResult<double> read_slew_rate();

    // Parameter memory.
    // The cell's value text: the reply up to its CR. NoReply without a CR
    // within the waits; Unparsable when the reply is not valid UTF-8. A row
    // outside 0..30 is BadArgument.
    ValueResult<QString> read_cell(int row);
    // Writes one cell. A cell that is closed without the access password is
    // BadArgument and nothing is sent (see cell_open()); so is a value with a
    // line break or a NUL, which would end the command line early. Refused on
    // "NAK"; NoReply without a CR within the two waits.
    Result write_cell(int row, const QString &value);
    // Whether a cell may be written now: one of the six open cells, or any
    // cell once the password was accepted.
    bool cell_open(int row) const;

    // Sends the access password. Ok (full access) when a reply with CR and
    // without "NAK" came; Refused on "NAK"; NoReply without a complete reply.
    // Every outcome but Ok leaves full access off. The password is never part
    // of a result's texts.
    Result send_password(const QString &password);
    // Gives up full access by sending the relock word; the supply is expected
    // to refuse it, so Ok means that access is closed again (refused or not).
    Result relock();
    bool password_accepted() const;
    void set_relock_word(const QString &word); // "Tavol" until set

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Texts for people.
QString outcome_name(Outcome outcome); // "ok", "no-link", "no-reply", ...
QString transport_name(Transport transport); // "auto", "tcp", "udp"
