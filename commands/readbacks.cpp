#include "app/kestrane.h"

#include "commands/readback_table.h"
#include "commands/reply.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
QString query_text(const QByteArray &bytes)
{
    return reply_text(bytes, TextCodec::Latin1);
}
} // namespace

// A readout of the Main page looks stale (dimmed, on the window's own
// background, its tool tip telling when it was last read) from start and from
// a link drop until a reply that parses is shown in it; a reply that is
// missing or does not parse leaves it so. The temperatures and the DC link
// then keep the last number they showed: the supply never sent a "0.0". The
// current and the voltage show what their rules make of the reply.
void Kestrane::show_reading(QLabel *readout_label, Quantity quantity, const Readout &readout)
{
    record_answer(readout.number.ok);
    if (readout.number.ok || !readback_row(quantity).keeps_last)
        readout_label->setText(readout.text);
    if (readout.number.ok)
        show_fresh(readout_label);
    else
        show_stale(readout_label);
    emit reading_shown(quantity, Readout{readout_label->text(), readout.number});
}

void Kestrane::read_readback(QLabel *readout_label, Quantity quantity)
{
    const ReadbackRow &row = readback_row(quantity);
    show_reading(readout_label, quantity, row.readout(query_text(send_query(row.command))));
}

void Kestrane::read_current()
{
    read_readback(ui.current_display_label, Quantity::Current);
}

void Kestrane::read_voltage()
{
    read_readback(ui.voltage_display_label, Quantity::Voltage);
}

void Kestrane::read_temp_m()
{
    read_readback(ui.temp_label_M, Quantity::TempMosfet);
}

void Kestrane::read_temp_s()
{
    read_readback(ui.temp_label_S, Quantity::TempShunt);
}

void Kestrane::read_dc_link()
{
    read_readback(ui.dc_link_label, Quantity::DcLink);
}

void Kestrane::read_version()
{
    const QString text = query_text(send_query(supply::READ_VERSION));
    ui.ps_version_label->setText(reply_field(text, 2));
    ui.firmware_version_label->setText(reply_field(text, 3));
}
