#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QStatusBar>

#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
constexpr int ACKNOWLEDGEMENT_MS = 1000;
}  // namespace

void Kestrane::send_acknowledged(const QByteArray &command)
{
    start_exchange(command);
    // One wait only: a control command's answer is shown, never waited for.
    if (!socket->waitForReadyRead(ans_wait_ms))
        return;
    ui.statusbar->showMessage(reply_text(socket->readAll(), TextCodec::Utf8), ACKNOWLEDGEMENT_MS);
}

void Kestrane::output_on()
{
    send_acknowledged(supply::OUTPUT_ON);
}

void Kestrane::output_off()
{
    send_acknowledged(supply::OUTPUT_OFF);
}

void Kestrane::reset_faults()
{
    send_acknowledged(supply::RESET_FAULTS);
}
