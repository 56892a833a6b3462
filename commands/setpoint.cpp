#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QMessageBox>

#include "app/typed_field.h"
#include "commands/reply.h"
#include "link/exchange.h"
#include "link/supply_protocol.h"

void Kestrane::on_current_spin_valueChanged(double current_set)
{
    current_set_text = format_fixed(current_set, supply::SETPOINT_DECIMALS);
}

void Kestrane::setup_typed_fields()
{
    new TypedField(ui.current_spin, QStringLiteral("A"));
    new TypedField(ui.slewrate_spin, QStringLiteral("A/s"));
    // Applied limits may take a number typed before into the range, or out of it.
    connect(this, &Kestrane::current_limits_changed, this, [this] {
        TypedField *field = TypedField::of(ui.current_spin);
        field->take_typed();
        field->refresh();
    });
}

namespace {
// A field whose typed number lies outside its limits: it takes the nearest limit and a box says
// why nothing was sent (`message` takes the typed text, the limits and what the field now holds).
bool refuse_typed(QWidget *window, TypedField *field, const QString &message)
{
    field->take_typed();
    if (!field->out_of_range())
        return false;
    const QString typed = field->typed_text();
    field->clamp();
    QMessageBox::warning(window, Kestrane::tr("Kestrane"),
        message.arg(typed, field->limits_text(), field->value_text()), QMessageBox::Ok);
    return true;
}
} // namespace

bool Kestrane::typed_setpoint_refused()
{
    return refuse_typed(this, TypedField::of(ui.current_spin),
        tr("The set-point %1 A is outside the operator limits, %2: nothing was sent.\n"
           "The field now holds %3; press SET CURRENT again to send that."));
}

bool Kestrane::typed_slew_rate_refused()
{
    return refuse_typed(this, TypedField::of(ui.slewrate_spin),
        tr("The slew rate %1 A/s is outside the limits, %2: nothing was sent.\n"
           "The field now holds %3; press SET SLEW RATE again to send that."));
}

void Kestrane::on_ramp_checkBox_toggled(bool checked)
{
    ui.stopramp_button->setVisible(checked);
    ui.label_2->setVisible(checked);
    ui.slewrate_spin->setVisible(checked);
    ui.setslewrate_button->setVisible(checked);

    // Without the ramp controls the rows close up instead of keeping a gap.
    for (QSpacerItem *spacer : {ui.setpoint_row_spacer, ui.slewrate_row_spacer}) {
        // A hidden widget takes no room in its layout but a spacer still does, so the spacers are
        // shrunk to nothing too.
        if (checked)
            spacer->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        else
            spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // changeSize does not tell the layout, which would go on using its cached sizes without this.
    ui.horizontalLayout_10->invalidate();
    ui.horizontalLayout->invalidate();
    ui.groupBox_4->updateGeometry();
}

void Kestrane::set_current()
{
    // The mode counts as it is when the command goes out, not when it was queued.
    const bool ramp = ui.ramp_checkBox->isChecked();
    const QString reply = send_acknowledged(supply::set_current_command(current_set_text, ramp));
    // The wire carries ten decimals; the event list shows the field's.
    const QString shown = format_fixed(current_set_text.toDouble(), ui.current_spin->decimals());
    record_action(ramp ? tr("Ramp to %1 A").arg(shown) : tr("Set current %1 A").arg(shown), reply_outcome(reply));
}

void Kestrane::stop_ramp()
{
    record_action(tr("Stop ramp"), reply_outcome(send_acknowledged(supply::STOP_RAMP)));
}

void Kestrane::write_slew_rate()
{
    const double rate = ui.slewrate_spin->value();
    const QString reply = send_acknowledged(supply::write_slew_rate_command(rate));
    record_action(
        tr("Set slew rate %1 A/s").arg(format_fixed(rate, ui.slewrate_spin->decimals())), reply_outcome(reply));
}

void Kestrane::read_slew_rate()
{
    const ParsedNumber rate = query_slew_rate();
    // Without a readable rate the field keeps what it showed.
    if (rate.ok)
        ui.slewrate_spin->setValue(rate.value);
}

ParsedNumber Kestrane::query_slew_rate()
{
    start_exchange(supply::READ_SLEW_RATE);
    const QByteArray reply = read_single_wait(socket, ans_wait_ms, supply::READ_SLEW_RATE);
    // No bytes gives ok false, just as a reply that does not parse.
    if (reply.isEmpty())
        return {};
    return parse_slew_reply(reply_text(reply, TextCodec::Utf8));
}
