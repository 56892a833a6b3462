#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QStatusBar>

#include "commands/reply.h"
#include "link/exchange.h"

namespace {
constexpr int ACKNOWLEDGEMENT_MS = 1000;
}  // namespace

void Kestrane::send_acknowledged(const QByteArray &command)
{
    start_exchange(command);
    // One wait only: a control command's answer is shown, never waited for.
    const QByteArray reply = read_single_wait(socket, ans_wait_ms, command_word(command));
    if (reply.isEmpty())
        return;
    ui.statusbar->showMessage(reply_text(reply, TextCodec::Utf8), ACKNOWLEDGEMENT_MS);
}

void Kestrane::output_on()
{
    send_acknowledged("MON\r\n");
}

void Kestrane::output_off()
{
    send_acknowledged("MOFF\r\n");
}

void Kestrane::reset_faults()
{
    send_acknowledged("MRESET\r\n");
}
