/*
 * Checks and starts the module's address change; the steps themselves run later, one per timer
 * tick, in run_menu_step().
 */
#include "app/kestrane.h"

#include <QMessageBox>
#include <QTimer>

#include "netmodule/module_constants.h"
#include "netmodule/module_text.h"

QString Kestrane::ip_change_action() const
{
    return tr("Module IP address change from %1 to %2").arg(ui.old_ip_lineEdit->text(), ui.new_ip_lineEdit->text());
}

// Shows the warning itself, so a caller only has to stop; run_menu_step() calls it for that box
// alone.
bool Kestrane::new_ip_address_valid()
{
    // The module takes whatever it is given; a malformed address would leave
    // the supply unreachable.
    if (is_dotted_ipv4(ui.new_ip_lineEdit->text()))
        return true;
    QMessageBox::warning(this, tr("Kestrane"),
        tr("The new IP address must be a dotted IPv4 address: four numbers from 0 to 255 "
           "separated by dots"),
        QMessageBox::Ok);
    return false;
}

void Kestrane::on_apply_new_ip_button_clicked()
{
    if (!new_ip_address_valid())
        return;
    if (!close_link_for_procedure())
        return;
    if (procedure_running()) {
        QMessageBox::warning(this, tr("Kestrane"), tr("Another procedure is running"), QMessageBox::Ok);
        return;
    }
    new_ip_timer->start(MODULE_STEP_TICK_MS);
    // Step 1 is the Begin step of address_change(). Ticks need the event loop, so none comes
    // before this is set.
    new_ip_step = 1;
}
