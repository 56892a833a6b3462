#include "app/kestrane.h"

#include <QStatusBar>

#include "app/label_color.h"
#include "commands/reply.h"
#include "commands/status_bits.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
constexpr int FAULT_MESSAGE_MS = 2000;
} // namespace

void Kestrane::read_status()
{
    const QString text = reply_text(send_query(supply::READ_STATUS), TextCodec::Latin1);
    const StatusWord word = status_word_reading(reply_field(text, 1));
    const qint32 status = word.value;
    record_answer(word.ok);
    emit status_read(word);
    // No word: the output state and the fault keep their texts, stale, and
    // the colours of the last word give way to the neutral background. A
    // silent supply last seen on still reads "ON": the memory write keeps
    // refusing.
    if (!word.ok) {
        show_stale(ui.on_off_label);
        show_stale(ui.fault_label);
        show_status_colors_stale(true);
        return;
    }
    show_status_colors_stale(false);

    if (status & STATUS_OUTPUT_ON) {
        ui.on_off_label->setText(QStringLiteral("ON"));
        set_label_color(ui.on_off_label, COLOR_GREEN);
    } else {
        ui.on_off_label->setText(QStringLiteral("OFF"));
        set_label_color(ui.on_off_label, COLOR_PALE);
    }

    show_fresh(ui.on_off_label);

    const FaultRow *fault = top_fault(status);
    if (!fault) {
        ui.fault_label->setText(QStringLiteral("No"));
        set_label_color(ui.fault_label, COLOR_PALE);
        show_fresh(ui.fault_label);
        set_label_color(ui.temp_label_M, COLOR_PALE);
        set_label_color(ui.temp_label_S, COLOR_PALE);
        set_label_color(ui.dc_link_label, COLOR_PALE);
        return;
    }
    // The marked labels keep their colour until a word without faults comes.
    const QColor color = fault->color == FaultColor::Yellow ? COLOR_YELLOW : COLOR_RED;
    ui.fault_label->setText(QString::fromLatin1(fault->label));
    set_label_color(ui.fault_label, color);
    show_fresh(ui.fault_label);
    switch (fault->mark) {
    case FaultMark::DcLink:
        set_label_color(ui.dc_link_label, COLOR_RED);
        break;
    case FaultMark::TempMosfet:
        set_label_color(ui.temp_label_M, COLOR_RED);
        break;
    case FaultMark::TempShunt:
        set_label_color(ui.temp_label_S, COLOR_RED);
        break;
    case FaultMark::None:
        break;
    }
    ui.statusbar->showMessage(tr(fault->message), FAULT_MESSAGE_MS);
}
