#include "app/kestrane.h"

#include "commands/reply.h"
#include "link/exchange.h"

namespace {
QString query_text(const QByteArray &bytes)
{
    return reply_text(bytes, TextCodec::Latin1);
}
}  // namespace

void Kestrane::read_current()
{
    ui.current_display_label->setText(current_display(query_text(send_query("MRI\r\n"))));
}

void Kestrane::read_voltage()
{
    ui.voltage_display_label->setText(voltage_display(query_text(send_query("MRV\r\n"))));
}

void Kestrane::read_temp_m()
{
    ui.temp_label_M->setText(tenths_display(query_text(send_query("MRT\r\n"))));
}

void Kestrane::read_temp_s()
{
    ui.temp_label_S->setText(tenths_display(query_text(send_query("MRTS\r\n"))));
}

void Kestrane::read_dc_link()
{
    ui.dc_link_label->setText(tenths_display(query_text(send_query("MRP\r\n"))));
}

void Kestrane::read_version()
{
    const QString text = query_text(send_query("MVER\r\n"));
    ui.ps_version_label->setText(reply_field(text, 2));
    ui.firmware_version_label->setText(reply_field(text, 3));
}
