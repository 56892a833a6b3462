#include "app/kestrane.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>

#include "netmodule/blocking_wait.h"
#include "netmodule/module_constants.h"
#include "netmodule/module_text.h"

namespace {
// Counts on by `k`, then shows the count.
void raise_bar(QProgressBar *bar, int &progress, int k)
{
    progress += k;
    bar->setValue(progress);
}
} // namespace

QString Kestrane::ip_change_action() const
{
    return tr("Module IP address change from %1 to %2").arg(ui.old_ip_lineEdit->text(), ui.new_ip_lineEdit->text());
}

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
    new_ip_step = 1;
}

void Kestrane::new_ip()
{
    if (!config_socket)
        return;
    QProgressBar *bar = ui.new_ip_progressBar;
    const auto exchange
        = [this](const QByteArray &bytes, int settle_ms) { config_exchange(bytes, settle_ms, new_ip_stopwatch); };
    const auto raise = [this, bar](int k) { raise_bar(bar, new_ip_progress, k); };
    // The field is read again at the steps that send the address, and an edit
    // made meanwhile is checked as at the Apply: an invalid one ends the
    // procedure before any of it goes out, the module left and the bar empty.
    const auto address_still_valid = [this, bar] {
        if (is_dotted_ipv4(ui.new_ip_lineEdit->text()))
            return true;
        config_socket->abort();
        new_ip_timer->stop();
        new_ip_step = 0;
        bar->setValue(0);
        record_action(ip_change_action(), tr("stopped: the new address is not a dotted IPv4 address"));
        new_ip_address_valid();
        return false;
    };

    switch (new_ip_step) {
    case 1:
        new_ip_stopwatch.start();
        new_ip_progress = 3;
        bar->setValue(3);
        statusBar()->clearMessage();
        new_ip_step = 2;
        break;
    case 2:
        config_socket->abort();
        config_socket->connectToHost(QHostAddress(ui.old_ip_lineEdit->text()), MODULE_MENU_PORT, QIODevice::ReadWrite);
        if (!config_socket->waitForConnected(MODULE_IP_CONNECT_MS)) {
            // Set before the box: the ticks during the box find the procedure finishing.
            new_ip_step = 100;
            record_action(ip_change_action(), tr("connection to port 9999 refused"));
            QMessageBox::warning(this, tr("Kestrane"), tr("Connection to port 9999 refused"), QMessageBox::Ok);
            break;
        }
        exchange("\r\n", MODULE_IP_SETTLE_MS);
        raise(3);
        new_ip_step = 3;
        break;
    case 3:
        exchange("\r\n", MODULE_IP_SETTLE_MS);
        raise(3);
        new_ip_step = 4;
        break;
    case 4:
        exchange("0\r\n", MODULE_IP_SETTLE_MS);
        raise(3);
        new_ip_step = 5;
        break;
    case 5:
        if (!address_still_valid())
            break;
        // The menu takes the address without a line end.
        exchange(ui.new_ip_lineEdit->text().toLatin1(), MODULE_IP_SETTLE_LONG_MS);
        raise(3);
        new_ip_step = 6;
        break;
    case 6:
        exchange("\r\n", MODULE_IP_SETTLE_MS);
        raise(3);
        new_ip_step = 7;
        break;
    case 7:
        exchange("Y", MODULE_IP_SETTLE_LONG_MS);
        raise(3);
        new_ip_step = 8;
        break;
    case 8:
        if (!address_still_valid())
            break;
        exchange(dot_one_line(ui.new_ip_lineEdit->text()).toLatin1(), MODULE_IP_SETTLE_LONG_MS);
        raise(4);
        new_ip_step = 9;
        break;
    case 9:
        exchange("8\r\n", MODULE_IP_SETTLE_LONG_MS);
        raise(3);
        new_ip_step = 10;
        break;
    case 10:
        for (int i = 0; i < 2; ++i) {
            exchange("N", MODULE_IP_SETTLE_LONG_MS);
            raise(2);
        }
        new_ip_step = 11;
        break;
    case 11:
        exchange("9\r\n", MODULE_IP_SETTLE_LONG_MS);
        raise(3);
        config_socket->close();
        new_ip_step = 12;
        break;
    case 12:
        ++new_ip_progress;
        new_ip_stopwatch.start();
        wait_until_elapsed(new_ip_stopwatch, MODULE_IP_FINAL_WAIT_MS);
        if (new_ip_wait_ticks < MODULE_IP_FINAL_TICKS) {
            raise(3);
            ++new_ip_wait_ticks;
        } else {
            // Idle before the box: the next tick stops the timer and clears the bar behind it.
            new_ip_step = 0;
            new_ip_wait_ticks = 0;
            bar->setValue(100);
            record_action(ip_change_action(), tr("set successfully"));
            QMessageBox::information(this, tr("Kestrane"), tr("IP address set successfully"), QMessageBox::Ok);
        }
        break;
    default:
        new_ip_timer->stop();
        new_ip_step = 0;
        bar->setValue(0);
        break;
    }
}
