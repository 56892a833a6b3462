/*
 * Sends a command, shows its acknowledgement in the status bar and returns the text, from which
 * the output and fault-reset methods record the outcome of their action.
 */
#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QStatusBar>

#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
constexpr int ACKNOWLEDGEMENT_MS = 1000;
} // namespace

QString Kestrane::send_acknowledged(const QByteArray &command)
{
    start_exchange(command);
    // The answer must begin within one wait; it is shown as it comes, never waited for.
    const QByteArray bytes = read_single_wait(socket, ans_wait_ms, command);
    if (bytes.isEmpty())
        return {};
    QString reply = reply_text(bytes, TextCodec::Utf8);
    // A null string means that no answer came, so an answer whose text is null is made empty but
    // not null to keep the two apart.
    if (reply.isNull())
        reply = QLatin1String("");
    ui.statusbar->showMessage(reply, ACKNOWLEDGEMENT_MS);
    return reply;
}

void Kestrane::output_on()
{
    record_action(tr("Output ON"), reply_outcome(send_acknowledged(supply::OUTPUT_ON)));
}

void Kestrane::output_off()
{
    record_action(tr("Output OFF"), reply_outcome(send_acknowledged(supply::OUTPUT_OFF)));
}

void Kestrane::reset_faults()
{
    record_action(tr("Fault reset"), reply_outcome(send_acknowledged(supply::RESET_FAULTS)));
}
