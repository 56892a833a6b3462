#include "app/kestrane.h"

#include "commands/reply.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"
#include "trend/trend_store.h"

namespace {
QString query_text(const QByteArray &bytes)
{
    return reply_text(bytes, TextCodec::Latin1);
}
} // namespace

void Kestrane::read_current()
{
    const Readout readout = current_readout(query_text(send_query(supply::READ_CURRENT)));
    ui.current_display_label->setText(readout.text);
    record_reading(TrendQuantity::Current, readout.number);
}

void Kestrane::read_voltage()
{
    const Readout readout = voltage_readout(query_text(send_query(supply::READ_VOLTAGE)));
    ui.voltage_display_label->setText(readout.text);
    record_reading(TrendQuantity::Voltage, readout.number);
}

void Kestrane::read_temp_m()
{
    const Readout readout = tenths_readout(query_text(send_query(supply::READ_TEMP_MOSFET)));
    ui.temp_label_M->setText(readout.text);
    record_reading(TrendQuantity::TempMosfet, readout.number);
}

void Kestrane::read_temp_s()
{
    const Readout readout = tenths_readout(query_text(send_query(supply::READ_TEMP_SHUNT)));
    ui.temp_label_S->setText(readout.text);
    record_reading(TrendQuantity::TempShunt, readout.number);
}

void Kestrane::read_dc_link()
{
    const Readout readout = tenths_readout(query_text(send_query(supply::READ_DC_LINK)));
    ui.dc_link_label->setText(readout.text);
    record_reading(TrendQuantity::DcLink, readout.number);
}

void Kestrane::read_version()
{
    const QString text = query_text(send_query(supply::READ_VERSION));
    ui.ps_version_label->setText(reply_field(text, 2));
    ui.firmware_version_label->setText(reply_field(text, 3));
}
