#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QStatusBar>

#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
constexpr int ACKNOWLEDGEMENT_MS = 1000;
}  // namespace

QString Kestrane::send_acknowledged(const QByteArray &command)
{
    start_exchange(command);
    // One wait only: a control command's answer is shown, never waited for.
    if (!socket->waitForReadyRead(ans_wait_ms))
        return QString();
    QString reply = reply_text(socket->readAll(), TextCodec::Utf8);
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
