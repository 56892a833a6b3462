#include "app/kestrane.h"

#include <QAbstractSocket>

#include "commands/reply.h"
#include "link/exchange.h"

namespace {
constexpr int SETPOINT_DECIMALS = 10;
constexpr int SLEW_RATE_DECIMALS = 1;
}  // namespace

void Kestrane::on_current_spin_valueChanged(double current_set)
{
    current_set_text = format_fixed(current_set, SETPOINT_DECIMALS);
}

void Kestrane::on_ramp_checkBox_toggled(bool checked)
{
    ui.stopramp_button->setVisible(checked);
    ui.label_2->setVisible(checked);
    ui.slewrate_spin->setVisible(checked);
    ui.setslewrate_button->setVisible(checked);

    // Without the ramp controls the rows close up instead of keeping a gap.
    for (QSpacerItem *spacer : {ui.setpoint_row_spacer, ui.slewrate_row_spacer}) {
        if (checked)
            spacer->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        else
            spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    ui.horizontalLayout_10->invalidate();
    ui.horizontalLayout->invalidate();
    ui.groupBox_4->updateGeometry();
}

void Kestrane::set_current()
{
    // The mode counts as it is when the command goes out, not when it was queued.
    const QByteArray prefix = ui.ramp_checkBox->isChecked() ? QByteArrayLiteral("MRM:") : QByteArrayLiteral("MWI:");
    send_acknowledged(prefix + current_set_text.toUtf8() + "\r\n");
}

void Kestrane::stop_ramp()
{
    send_acknowledged("MRM:STOP\r\n");
}

void Kestrane::write_slew_rate()
{
    send_acknowledged("MWSR:" + format_fixed(ui.slewrate_spin->value(), SLEW_RATE_DECIMALS).toUtf8() + "\r\n");
}

void Kestrane::read_slew_rate()
{
    start_exchange("MRSR\r\n");
    const QByteArray reply = read_single_wait(socket, ans_wait_ms, "MRSR");
    if (reply.isEmpty())
        return;
    const ParsedNumber rate = parse_slew_reply(reply_text(reply, TextCodec::Utf8));
    if (rate.ok)
        ui.slewrate_spin->setValue(rate.value);
}
