/*
 * Moves the window's settings between the store and the form's fields, and puts the timing and
 * limit fields into effect. Loading and saving copy the fields as they stand, without checking
 * them; the two apply handlers turn the text into numbers. An address for one run goes over the
 * loaded fields, so it has to come after load_settings(), which would overwrite it.
 */
#include "app/kestrane.h"

#include <QLineEdit>
#include <QSettings>
#include <QTimer>

#include "app/operator_number.h"
#include "app/settings_store.h"
#include "link/supply_protocol.h"

namespace {
constexpr int REFRESH_MIN_MS = 20;
constexpr int REFRESH_MAX_MS = 10000;
constexpr int ANS_WAIT_MIN_MS = supply::REPLY_WAIT_MIN_MS;
constexpr int ANS_WAIT_MAX_MS = supply::REPLY_WAIT_MAX_MS;

// Puts the bound into the field when its number lies outside; returns the
// number the field then holds.
int bounded_field(QLineEdit *field, int lowest, int highest)
{
    // Text that is no number reads as 0, so it gets the lowest bound whenever that is above 0:
    // "abc" in the refresh field becomes 20. A number within the bounds keeps its text as typed.
    const int value = operator_number(field->text());
    if (value < lowest)
        field->setText(QString::number(lowest));
    else if (value > highest)
        field->setText(QString::number(highest));
    return operator_number(field->text());
}
} // namespace

void Kestrane::load_settings()
{
    QSettings store = settings_store();
    ui.ip_lineEdit->setText(
        store.value(QStringLiteral("ip_address"), QString::fromLatin1(supply::FACTORY_ADDRESS)).toString());
    ui.ip_port_lineEdit->setText(
        store.value(QStringLiteral("ip_port"), QString::number(supply::FACTORY_PORT)).toString());
    ui.refresh_lineEdit->setText(store.value(QStringLiteral("refresh"), QStringLiteral("50")).toString());
    ui.ans_wait_lineEdit->setText(store.value(QStringLiteral("ans_wait"), QStringLiteral("50")).toString());
    ui.tcp_radioButton->setChecked(store.value(QStringLiteral("tcp"), true).toBool());
    ui.udp_radioButton->setChecked(store.value(QStringLiteral("udp"), false).toBool());
    ui.ramp_checkBox->setChecked(store.value(QStringLiteral("ramp"), true).toBool());
    ui.max_current_lineEdit->setText(store.value(QStringLiteral("max_current"), QStringLiteral("10")).toString());
    ui.min_current_lineEdit->setText(store.value(QStringLiteral("min_current"), QStringLiteral("-10")).toString());
    // The word that gives up full access of the parameter memory; read only,
    // so that a site can change it in the store.
    relock_word
        = store.value(QStringLiteral("relock_word"), QString::fromLatin1(supply::DEFAULT_RELOCK_WORD)).toString();
}

void Kestrane::use_address_for_this_run(const QString &address, int port)
{
    ui.ip_lineEdit->setText(address);
    // A port outside 1..65535 leaves the port field as it was.
    if (port >= 1 && port <= 65535)
        ui.ip_port_lineEdit->setText(QString::number(port));
    ip_status_label.setText(address);
    // save_Orvex() writes whatever the address field holds, which would now be the address of this
    // run.
    save_on_quit = false;
}

// Writes the texts unbounded, so a refresh of 5 is stored as 5 and raised to 20 only when applied.
// relock_word is left out, being read only.
void Kestrane::save_Orvex()
{
    QSettings store = settings_store();
    store.setValue(QStringLiteral("ip_address"), ui.ip_lineEdit->text());
    store.setValue(QStringLiteral("ip_port"), ui.ip_port_lineEdit->text());
    store.setValue(QStringLiteral("refresh"), ui.refresh_lineEdit->text());
    store.setValue(QStringLiteral("ans_wait"), ui.ans_wait_lineEdit->text());
    store.setValue(QStringLiteral("tcp"), ui.tcp_radioButton->isChecked());
    store.setValue(QStringLiteral("udp"), ui.udp_radioButton->isChecked());
    store.setValue(QStringLiteral("ramp"), ui.ramp_checkBox->isChecked());
    store.setValue(QStringLiteral("max_current"), ui.max_current_lineEdit->text());
    store.setValue(QStringLiteral("min_current"), ui.min_current_lineEdit->text());
    store.setValue(QStringLiteral("column_0_width"), ui.tableWidget->columnWidth(0));
    store.setValue(QStringLiteral("column_1_width"), ui.tableWidget->columnWidth(1));
}

void Kestrane::on_apply_timing_button_clicked()
{
    poll_timer->stop();
    // The timer ticks at half the time in the field: 50 gives 25 ms, and the bounds give 10 to
    // 5000 ms.
    refresh_ms = bounded_field(ui.refresh_lineEdit, REFRESH_MIN_MS, REFRESH_MAX_MS) / 2;
    ans_wait_ms = bounded_field(ui.ans_wait_lineEdit, ANS_WAIT_MIN_MS, ANS_WAIT_MAX_MS);
    poll_timer->start(refresh_ms);
}

void Kestrane::on_apply_limits_button_clicked()
{
    ui.current_spin->setMaximum(operator_number(ui.max_current_lineEdit->text()));
    // Qt keeps the range valid, so with the fields crossed the minimum, set last, wins: maximum 5
    // and minimum 8 leave both at 8. The signal therefore carries what the spin box holds, not
    // what was typed.
    ui.current_spin->setMinimum(operator_number(ui.min_current_lineEdit->text()));
    emit current_limits_changed(ui.current_spin->minimum(), ui.current_spin->maximum());
}
