#include "app/kestrane.h"

#include "commands/reply.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
QString query_text(const QByteArray &bytes)
{
    return reply_text(bytes, TextCodec::Latin1);
}
} // namespace

// A readout of the Main page looks disabled (its disabled palette: the same
// text and background, the text dimmed) from start and from a link drop until
// a reply that parses is shown in it; an empty or unparsable reply leaves it so.
void Kestrane::show_reading(QLabel *readout_label, Quantity quantity, const Readout &readout)
{
    readout_label->setText(readout.text);
    readout_label->setEnabled(readout.number.ok);
    emit reading_shown(quantity, readout);
}

void Kestrane::read_current()
{
    show_reading(
        ui.current_display_label, Quantity::Current, current_readout(query_text(send_query(supply::READ_CURRENT))));
}

void Kestrane::read_voltage()
{
    show_reading(
        ui.voltage_display_label, Quantity::Voltage, voltage_readout(query_text(send_query(supply::READ_VOLTAGE))));
}

void Kestrane::read_temp_m()
{
    show_reading(
        ui.temp_label_M, Quantity::TempMosfet, tenths_readout(query_text(send_query(supply::READ_TEMP_MOSFET))));
}

void Kestrane::read_temp_s()
{
    show_reading(ui.temp_label_S, Quantity::TempShunt, tenths_readout(query_text(send_query(supply::READ_TEMP_SHUNT))));
}

void Kestrane::read_dc_link()
{
    show_reading(ui.dc_link_label, Quantity::DcLink, tenths_readout(query_text(send_query(supply::READ_DC_LINK))));
}

void Kestrane::read_version()
{
    const QString text = query_text(send_query(supply::READ_VERSION));
    ui.ps_version_label->setText(reply_field(text, 2));
    ui.firmware_version_label->setText(reply_field(text, 3));
}
