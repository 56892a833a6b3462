/*
 * Talks to one supply over a TCP or UDP socket and turns its replies into results with an outcome,
 * a reason and, for reads, a value. Public methods test their arguments first, then hand a command
 * to the helpers in Private, which check the link, run the exchange and judge the reply.
 * connect_to picks the socket and has to succeed before commands can go out; a link found lost
 * closes both sockets and leaves its reason for later calls. The active socket, the access flag
 * and the rest of the probe's answer are shared by all exchanges, so one must end before the next
 * begins.
 */
#include "link/supply_client.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include "commands/readback_table.h"
#include "commands/reply.h"
#include "commands/status_bits.h"
#include "commands/translation.h"
#include "link/client_reply.h"
#include "link/exchange.h"
#include "link/host_lookup.h"
#include "link/supply_exchanges.h"
#include "link/supply_protocol.h"
#include "memory/param_rows.h"

namespace {
const Translation tr{"SupplyClient"};

// Joins an outcome to a value. On a failure the value is left at T(), for example 0.0 for a
// double, so it means nothing until ok() has been tested.
template <class T> ValueResult<T> with_value(const Result &result, const T &value = T())
{
    ValueResult<T> r;
    static_cast<Result &>(r) = result;
    r.value = value;
    return r;
}

// A reply line for showing: without its line end.
QString shown(const QString &reply)
{
    QString text = reply;
    // Takes off every CR and LF at the end, in any order, and leaves those inside the text:
    // "a\rb\r\n" becomes "a\rb".
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// The word of a command for messages: "MRI", "MWG:13".
QString command_name(const QByteArray &command)
{
    return QString::fromLatin1(supply::command_word(command));
}
} // namespace

Result failure(Outcome outcome, const QString &reason, const QString &reply)
{
    Result r;
    r.outcome = outcome;
    r.reason = reason;
    r.reply = reply;
    return r;
}

Result success(const QString &reply)
{
    Result r;
    r.outcome = Outcome::Ok;
    r.reply = reply;
    return r;
}

// Warnings are in the same list but do not count, so a supply with nothing but warnings, or with
// an empty list, has no fault.
bool SupplyStatus::has_fault() const
{
    return std::any_of(faults.cbegin(), faults.cend(), [](const SupplyFault &f) { return !f.warning; });
}

struct SupplyClient::Private
{
    QTcpSocket tcp;
    QUdpSocket udp;
    // Points at tcp or udp above, or is null when there is no link. It owns nothing, and
    // close_sockets() must clear it together with the sockets.
    QAbstractSocket *active = nullptr;
    Transport transport = Transport::Auto;
    QString address;
    int port = 0;
    // Outlives the sockets so that later calls can say why there is no link; only a new connect_to
    // clears it.
    QString drop_reason;
    int wait_ms = supply::DEFAULT_REPLY_WAIT_MS;
    bool full_access = false;
    // The probe's answer, when its line had not ended by the end of the connect.
    OpenLine probe_tail;
    QString relock_word = QString::fromLatin1(supply::DEFAULT_RELOCK_WORD);

    bool connected() const { return active && active->state() == QAbstractSocket::ConnectedState; }

    // Full access was granted over the link being closed, so it ends here and the password has to
    // be sent again after a new connect. drop_reason is left alone on purpose of the calls that
    // report it later.
    void close_sockets()
    {
        tcp.abort();
        udp.abort();
        active = nullptr;
        full_access = false;
        probe_tail.open = false;
    }

    // Seen by a call: the link is gone. The reason stays for last_drop_reason().
    Result dropped(const QString &during)
    {
        // The socket's error must be read before close_sockets() clears active. Without a specific
        // error from the socket, the plain text about the closed link takes its place.
        QString why = active ? active->errorString() : QString();
        if (why.isEmpty() || (active && active->error() == QAbstractSocket::UnknownSocketError))
            why = tr("the link closed");
        drop_reason = tr("%1 (during %2)").arg(why, during);
        close_sockets();
        return failure(Outcome::NoLink, drop_reason);
    }

    // Before a call: the link must be up.
    bool check(Result *refusal)
    {
        if (connected())
            return true;
        // A socket that is still set but no longer connected went down between two calls. This
        // call reports the drop and clears active, so the next one takes the other branch and
        // repeats the stored reason after "not connected".
        if (active)
            *refusal = dropped(tr("the wait before the command"));
        else
            *refusal = failure(Outcome::NoLink,
                drop_reason.isEmpty() ? tr("not connected") : tr("not connected: %1").arg(drop_reason));
        return false;
    }

    // Throws away what waits: a late reply, or the rest of the probe's answer.
    void drain_waiting()
    {
        // A wait of 0 ms only picks up what has already arrived. The 64 rounds bound the loop, so
        // a peer that keeps sending cannot hold the command back for ever.
        QByteArray waiting = active->readAll();
        for (int round = 0; round < 64 && active->waitForReadyRead(0); ++round)
            waiting += active->readAll();
        probe_tail.take_from(&waiting);
    }

    // Draining comes before the write: afterwards it could throw away the reply to this very
    // command, and without it a late reply could be taken for the new one. The caller must have
    // passed check(), since active is used without a test.
    void send(const QByteArray &command)
    {
        drain_waiting();
        active->write(command);
        active->flush();
    }

    // The client's way of reading a reply, for the exchanges it shares.
    ReplyReading reading()
    {
        ReplyReading how;
        how.by = ReplyReading::By::Time;
        how.wait_ms = wait_ms;
        how.tail = &probe_tail;
        return how;
    }

    ClientReply collect(int begin_waits, const QByteArray &word)
    {
        return collect_client_reply(active, reply_waits(begin_waits, wait_ms), word, &probe_tail);
    }

    // A reply that the closing link cut short is none.
    Result cut(const ClientReply &reply, const QString &what)
    {
        // The drop comes first because it supplies the reason and closes the link. Bytes that did
        // arrive are added to the reason and kept in reply, but the outcome stays NoLink, even if
        // they look like a whole answer.
        Result r = dropped(what);
        if (!reply.bytes.isEmpty())
            r.reason = tr("%1; the reply was cut short: %2").arg(r.reason, shown(QString::fromLatin1(reply.bytes)));
        r.reply = shown(QString::fromLatin1(reply.bytes));
        return r;
    }

    // How a reply is waited for: the query's way, or the single wait's.
    enum class Way { Query, SingleWait };

    // A query: the reply text, or why there is none. A single-wait reply is
    // read to its line end, since the whole of it is judged.
    Result query(const QByteArray &command, Way way = Way::Query)
    {
        Result refusal;
        if (!check(&refusal))
            return refusal;
        send(command);
        const ClientReply reply = collect(way == Way::Query ? supply::QUERY_WAITS : 1, supply::command_word(command));
        // Silence has two meanings: with the link gone it is NoLink, with the link still up it is
        // NoReply below. Testing the link first keeps a drop from being reported as a slow supply.
        if (reply.closed || (reply.bytes.isEmpty() && !connected()))
            return cut(reply, command_name(command));
        if (reply.bytes.isEmpty())
            return failure(Outcome::NoReply, tr("no reply to %1").arg(command_name(command)));
        return success(reply_text(reply.bytes, way == Way::Query ? TextCodec::Latin1 : TextCodec::Utf8));
    }

    // Success is any reply that does not contain the refusal text, wherever in the reply that
    // stands; the wording of an acknowledgement is not checked. A failure of the exchange itself
    // is passed on unchanged.
    Result acknowledged(const QByteArray &command)
    {
        Result r = query(command, Way::SingleWait);
        if (!r.ok())
            return r;
        r.reply = shown(r.reply);
        if (r.reply.contains(QLatin1String(supply::REFUSAL)))
            return failure(Outcome::Refused, tr("%1 refused: %2").arg(command_name(command), r.reply), r.reply);
        return r;
    }

    // The parser comes with the command, so each quantity can have its own reply format. Text that
    // arrived but holds no number is Unparsable, not NoReply, and is kept in reply for showing.
    ValueResult<double> number(const QByteArray &command, ParsedNumber (*reading)(const QString &))
    {
        const Result r = query(command);
        if (!r.ok())
            return with_value<double>(r);
        const ParsedNumber value = reading(r.reply);
        if (!value.ok)
            return with_value<double>(failure(Outcome::Unparsable,
                tr("no number in the reply to %1: %2").arg(command_name(command), shown(r.reply)), shown(r.reply)));
        return with_value(success(shown(r.reply)), value.value);
    }

    // The memory write's and the password's reply: up to `waits` waits, to its CR.
    Result line_reply(const QByteArray &command, int waits, const QString &what)
    {
        Result refusal;
        if (!check(&refusal))
            return refusal;
        return line_result(line_exchange(active, command, waits, reading()), what);
    }

    // A line's reply judged: its text to the CR, a refusal, or why there is none.
    Result line_result(const LineReply &line, const QString &what)
    {
        if (line.closed) {
            ClientReply got;
            got.bytes = line.bytes;
            return cut(got, what);
        }
        QString reply = line.text;
        const int cr = reply.indexOf(QLatin1Char('\r'));
        // The CR is the proof that the line is complete. Without it the text is kept for showing,
        // but the outcome is NoReply, because a part of a line could hide a refusal.
        if (cr < 0)
            return failure(Outcome::NoReply, tr("no reply to %1").arg(what), shown(reply));
        // Cutting before the refusal test means that only the first line is judged: "ab\rcd" is
        // read as "ab", and whatever follows the CR has no say.
        reply.truncate(cr);
        if (reply.contains(QLatin1String(supply::REFUSAL)))
            return failure(Outcome::Refused, tr("%1 refused: %2").arg(what, reply), reply);
        return success(reply);
    }
};

SupplyClient::SupplyClient()
    : d(std::make_unique<Private>())
{
}

SupplyClient::~SupplyClient()
{
    d->close_sockets();
}

Result SupplyClient::connect_to(const QString &address, int port, Transport transport)
{
    // The old link goes first, even if the new arguments are then turned down, so a failed connect
    // never leaves the client talking to the previous supply. The new address, port and transport
    // are stored in either case.
    disconnect();
    d->drop_reason.clear();
    d->address = address;
    d->port = port;
    d->transport = transport;

    if (port < 0 || port > 65535)
        return failure(Outcome::BadArgument, tr("port %1 is outside 0 to 65535").arg(port));
    if (QHostAddress(address.trimmed()).isNull() && !is_host_name(address.trimmed()))
        return failure(Outcome::BadArgument, tr("\"%1\" is not an IP address or a host name").arg(address));
    // A name is looked up at every connect: the supply may have moved.
    const HostLookup lookup = look_up_host(address);
    if (lookup.address.isNull())
        return failure(Outcome::NoLink, lookup.error);
    const QHostAddress host = lookup.address;
    const auto port16 = static_cast<quint16>(port);

    ConnectWay way;
    // Auto leaves both ways open, while Tcp and Udp each rule out the other.
    way.tcp = transport != Transport::Udp;
    way.udp = transport != Transport::Tcp;
    way.abort_failed_tcp = true;
    way.wait_for_udp = true;
    way.reading = d->reading();
    // The answer is read to its line end before any command goes out; a line
    // slower still connects, and its rest is thrown away when it comes, never
    // taken as the reply of a command.
    const ConnectResult link = connect_sequence(&d->tcp, &d->udp, host, port16, way);
    QString tcp_error;
    // With Auto a failed TCP attempt is not the end. Its text is kept and put in front of the UDP
    // error, so that if both fail the reason names both.
    if (link.tcp_failed) {
        tcp_error = link.tcp_error == QAbstractSocket::SocketTimeoutError
            ? tr("no TCP connection within %1 ms").arg(supply::TCP_CONNECT_WAIT_MS)
            : tr("TCP: %1").arg(link.tcp_error_text);
        if (transport == Transport::Tcp)
            return failure(Outcome::NoLink, tcp_error);
    }
    if (!link.socket) {
        const QString why = tr("UDP: %1").arg(link.udp_error_text);
        return failure(Outcome::NoLink, tcp_error.isEmpty() ? why : tcp_error + QStringLiteral("; ") + why);
    }
    // active is set before the answer is judged, because the code below asks it for its state and
    // error. transport changes from what was asked for to what is in use, so Auto becomes Tcp or
    // Udp here.
    d->active = link.socket;
    d->transport = link.socket == &d->tcp ? Transport::Tcp : Transport::Udp;

    // Only bytes answer the probe: a connected UDP socket also wakes up when
    // the peer's host reports the port unreachable.
    if (!link.answered) {
        const QString via = transport_name(d->transport).toUpper();
        // The timeout text is for a socket that is still up or has no specific error; otherwise
        // the socket's own error says more, such as a refused port.
        QString why = d->connected() || d->active->error() == QAbstractSocket::UnknownSocketError
            ? tr("no answer to the probe within %1 ms over %2").arg(supply::PROBE_WAIT_MS).arg(via)
            : tr("%1 over %2").arg(d->active->errorString(), via);
        if (!tcp_error.isEmpty())
            why = tcp_error + QStringLiteral("; ") + why;
        // An unanswered link is closed again, so is_connected() is false after this failure. The
        // reason goes only to the caller: drop_reason stays empty, and later calls just say "not
        // connected".
        d->close_sockets();
        return failure(Outcome::NoLink, why);
    }
    // The answer can arrive together with the close of the link, so the state is tested once more
    // before success is reported.
    if (!d->connected())
        return d->dropped(tr("the probe's answer"));
    return success(QString());
}

void SupplyClient::disconnect()
{
    d->close_sockets();
}

bool SupplyClient::is_connected() const
{
    return d->connected();
}

// Before a connect has chosen a socket this is the transport asked for, afterwards the one chosen;
// it keeps that value after a disconnect.
Transport SupplyClient::transport() const
{
    return d->transport;
}

QString SupplyClient::address() const
{
    return d->address;
}

int SupplyClient::port() const
{
    return d->port;
}

QString SupplyClient::last_drop_reason() const
{
    return d->drop_reason;
}

// Values out of range are moved to the nearest limit without an error, so reply_timeout_ms() may
// differ from what was set. Each exchange takes the value when it starts, so a change counts from
// the next one.
void SupplyClient::set_reply_timeout_ms(int ms)
{
    d->wait_ms = std::clamp(ms, supply::REPLY_WAIT_MIN_MS, supply::REPLY_WAIT_MAX_MS);
}

int SupplyClient::reply_timeout_ms() const
{
    return d->wait_ms;
}

// Command and parser come from the same table row, which keeps them matched; the named reads below
// only choose the quantity.
ValueResult<double> SupplyClient::read_readback(Quantity quantity)
{
    const ReadbackRow &row = readback_row(quantity);
    return d->number(row.command, row.reading);
}

ValueResult<double> SupplyClient::read_current()
{
    return read_readback(Quantity::Current);
}

ValueResult<double> SupplyClient::read_voltage()
{
    return read_readback(Quantity::Voltage);
}

ValueResult<double> SupplyClient::read_dc_link()
{
    return read_readback(Quantity::DcLink);
}

ValueResult<double> SupplyClient::read_temp_mosfet()
{
    return read_readback(Quantity::TempMosfet);
}

ValueResult<double> SupplyClient::read_temp_shunt()
{
    return read_readback(Quantity::TempShunt);
}

ValueResult<SupplyStatus> SupplyClient::read_status()
{
    const Result r = d->query(supply::READ_STATUS);
    if (!r.ok())
        return with_value<SupplyStatus>(r);
    const StatusWord word = status_word_reading(reply_field(r.reply, 1));
    if (!word.ok)
        return with_value<SupplyStatus>(failure(
            Outcome::Unparsable, tr("no status word in the reply to MST: %1").arg(shown(r.reply)), shown(r.reply)));
    SupplyStatus status;
    status.word = word.value;
    // The cast makes the masks work on an unsigned word, so the top bit is tested like any other.
    // A word of -1 would have every bit set.
    status.output_on = static_cast<quint32>(word.value) & STATUS_OUTPUT_ON;
    // Every row whose bit is set adds an entry, so several faults can stand at once and the list
    // keeps the order of the table. Yellow rows become warnings, which has_fault() passes over.
    for (const FaultRow &row : FAULT_RANKING) {
        if (!(static_cast<quint32>(word.value) & row.bit))
            continue;
        SupplyFault fault;
        fault.bit = row.bit;
        fault.label = QString::fromLatin1(row.label);
        fault.message = QCoreApplication::translate("Kestrane", row.message);
        fault.warning = row.color == FaultColor::Yellow;
        status.faults.append(fault);
    }
    return with_value(success(shown(r.reply)), status);
}

ValueResult<SupplyVersion> SupplyClient::read_version()
{
    const Result r = d->query(supply::READ_VERSION);
    if (!r.ok())
        return with_value<SupplyVersion>(r);
    // Two colons are enough, as that is what the model's field needs. The firmware is not asked
    // for here, so a reply without it still succeeds.
    if (r.reply.count(QLatin1Char(':')) < 2)
        return with_value<SupplyVersion>(
            failure(Outcome::Unparsable, tr("no model in the reply to MVER: %1").arg(shown(r.reply)), shown(r.reply)));
    SupplyVersion version;
    version.model = trim_c_space(shown(reply_field(r.reply, 2)));
    version.firmware = trim_c_space(shown(reply_field(r.reply, 3)));
    return with_value(success(shown(r.reply)), version);
}

ValueResult<QString> SupplyClient::read_identification()
{
    return read_cell(supply::IDENTIFICATION_CELL);
}

Result SupplyClient::output_on()
{
    return d->acknowledged(supply::OUTPUT_ON);
}

Result SupplyClient::output_off()
{
    return d->acknowledged(supply::OUTPUT_OFF);
}

Result SupplyClient::reset_faults()
{
    return d->acknowledged(supply::RESET_FAULTS);
}

Result SupplyClient::set_current(double amperes, bool ramp)
{
    // NaN and the infinities are turned away before the link is touched, since they have no
    // set-point text. A finite value is not checked against a range here.
    if (!std::isfinite(amperes))
        return failure(Outcome::BadArgument, tr("the set-point is not a number"));
    return d->acknowledged(supply::set_current_command(supply::setpoint_text(amperes), ramp));
}

Result SupplyClient::stop_ramp()
{
    return d->acknowledged(supply::STOP_RAMP);
}

Result SupplyClient::write_slew_rate(int rate)
{
    return restore_slew_rate(rate);
}

Result SupplyClient::restore_slew_rate(double rate)
{
    // Written as a negated range test so that NaN is refused too: comparisons with NaN are false,
    // and the plain form, below the minimum or above the maximum, would let it through.
    if (!(rate >= supply::SLEW_RATE_MIN && rate <= supply::SLEW_RATE_MAX))
        return failure(Outcome::BadArgument,
            tr("the slew rate %1 is outside %2 to %3").arg(rate).arg(supply::SLEW_RATE_MIN).arg(supply::SLEW_RATE_MAX));
    return d->acknowledged(supply::write_slew_rate_command(rate));
}

ValueResult<double> SupplyClient::read_slew_rate()
{
    // Read as a single wait, to the line end, because the parser judges the whole reply; the other
    // numeric reads go through number() and the query's way.
    const Result r = d->query(supply::READ_SLEW_RATE, Private::Way::SingleWait);
    if (!r.ok())
        return with_value<double>(r);
    const ParsedNumber rate = parse_slew_reply(r.reply);
    if (!rate.ok)
        return with_value<double>(failure(
            Outcome::Unparsable, tr("no slew rate in the reply to MRSR: %1").arg(shown(r.reply)), shown(r.reply)));
    return with_value(success(shown(r.reply)), rate.value);
}

// Does not go through query(), so it has to test the link itself before it uses the active socket.
// The row is tested even earlier, so a bad one is BadArgument with or without a link.
ValueResult<QString> SupplyClient::read_cell(int row)
{
    if (row < 0 || row >= supply::CELL_COUNT)
        return with_value<QString>(failure(Outcome::BadArgument, tr("there is no cell %1").arg(row)));
    Result refusal;
    if (!d->check(&refusal))
        return with_value<QString>(refusal);

    // The request leaves after both quiet pauses, on either transport.
    const CellReply got = cell_read_exchange(d->active, row, d->reading(), CellSend::AfterBothPauses);
    const QString what = tr("the read of cell %1").arg(row);
    if (got.closed) {
        ClientReply cut_short;
        cut_short.bytes = got.raw;
        return with_value<QString>(d->cut(cut_short, what));
    }
    const QByteArray &reply = got.bytes;
    const int cr = reply.indexOf('\r');
    // A reply without its CR is incomplete and is not returned as a shortened value. A CR in first
    // place is different: it leaves an empty text to decode, not a missing reply.
    if (cr < 0)
        return with_value<QString>(failure(Outcome::NoReply, tr("no reply to %1").arg(what)));
    QString value;
    // Bytes that do not decode give Unparsable and no value, so a caller cannot write a damaged
    // text back to the cell.
    if (!decode_utf8_exactly(reply.left(cr), &value))
        return with_value<QString>(failure(Outcome::Unparsable, tr("the reply to %1 is not text").arg(what)));
    return with_value(success(value), value);
}

Result SupplyClient::write_cell(int row, const QString &value)
{
    if (row < 0 || row >= supply::CELL_COUNT)
        return failure(Outcome::BadArgument, tr("there is no cell %1").arg(row));
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar()))
        return failure(Outcome::BadArgument, tr("the value for cell %1 holds a line break").arg(row));
    // Decided from the local access flag without asking the supply, so after a reconnect a
    // protected cell is closed until the password has been accepted again.
    if (!cell_open(row))
        return failure(Outcome::BadArgument, tr("cell %1 is closed without the access password").arg(row));
    return d->line_reply(
        supply::write_cell_command(row, value), supply::CELL_WRITE_WAITS, tr("the write of cell %1").arg(row));
}

// The range is tested before is_row_open(), so callers may pass any number: -1 or CELL_COUNT is
// simply not open.
bool SupplyClient::cell_open(int row) const
{
    return row >= 0 && row < supply::CELL_COUNT && is_row_open(row, d->full_access);
}

Result SupplyClient::send_password(const QString &password)
{
    Result r;
    if (d->check(&r))
        r = d->line_result(password_exchange(d->active, password, d->reading()), tr("the password"));
    // Any failure takes full access away, also silence or a missing link, so the flag is true only
    // if the latest password sent was accepted.
    d->full_access = r.ok();
    // A supply that repeats the password in its reply must not carry it into
    // what callers show or log.
    if (!password.isEmpty()) {
        // Reply and reason are both masked, as a refusal's reason quotes the reply. The test for
        // an empty password is needed because an empty search text matches at every position and
        // would fill the texts with the mask.
        const QString hidden = tr("(hidden)");
        r.reply.replace(password, hidden);
        r.reason.replace(password, hidden);
    }
    return r;
}

// Sends a word that is meant to be turned down, so the outcomes swap: Refused and NoReply become
// success, and send_password() has already cleared the access flag. If the word is accepted, the
// flag is set and the caller gets Refused. Other failures, such as NoLink, pass through unchanged.
Result SupplyClient::relock()
{
    Result r = send_password(d->relock_word);
    if (r.outcome == Outcome::Refused || r.outcome == Outcome::NoReply)
        return success(r.reply);
    if (r.ok())
        return failure(
            Outcome::Refused, tr("the supply took the relock word as a password; full access stays on"), r.reply);
    return r;
}

bool SupplyClient::password_accepted() const
{
    return d->full_access;
}

void SupplyClient::set_relock_word(const QString &word)
{
    d->relock_word = word;
}

QString outcome_name(Outcome outcome)
{
    // There is no default case, so a compiler that checks enum switches can point out a new
    // outcome without a name. A value outside the enum ends in the null string below.
    switch (outcome) {
    case Outcome::Ok:
        return QStringLiteral("ok");
    case Outcome::NoLink:
        return QStringLiteral("no-link");
    case Outcome::NoReply:
        return QStringLiteral("no-reply");
    case Outcome::Unparsable:
        return QStringLiteral("unparsable");
    case Outcome::Refused:
        return QStringLiteral("refused");
    case Outcome::BadArgument:
        return QStringLiteral("bad-argument");
    }
    return {};
}

// Lower case is the form callers get; connect_to turns it into upper case for its messages, as in
// "over TCP".
QString transport_name(Transport transport)
{
    switch (transport) {
    case Transport::Auto:
        return QStringLiteral("auto");
    case Transport::Tcp:
        return QStringLiteral("tcp");
    case Transport::Udp:
        return QStringLiteral("udp");
    }
    return {};
}
