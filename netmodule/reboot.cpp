/*
 * Restarts the network module through its command port. The button handler closes the supply link,
 * sends the store sequence and then the restart sequence, and shows a progress dialog while the
 * module comes back. Each sequence makes its own connection on config_socket and sends three
 * messages in a fixed order. A sequence counts as sent once its connection was made.
 */
#include "app/kestrane.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTcpSocket>
#include <QTimer>

#include "link/exchange.h"
#include "netmodule/blocking_wait.h"
#include "netmodule/module_constants.h"

namespace {
// One message of the command port. Its answer is awaited but never looked at.
void send_command_message(QTcpSocket *socket, const QByteArray &message)
{
    drain(socket);
    socket->write(message);
    socket->flush();
    socket->waitForReadyRead(MODULE_COMMAND_WAIT_MS);
}
} // namespace

void Kestrane::on_reboot_button_clicked()
{
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->close();
        poll_timer->stop();
    }
    if (!config_socket)
        return;
    // Nothing reached the module: there is no reboot to wait for.
    if (!send_module_command(MODULE_SEQUENCE_STORE, ui.tcp_progressBar))
        return;
    const bool restarted = send_module_command(MODULE_SEQUENCE_RESTART, ui.tcp_progressBar);
    record_action(tr("Module reboot"), restarted ? tr("store and restart sent") : tr("store sent, restart refused"));
    ui.tcp_progressBar->setValue(0);

    QProgressDialog progress(tr("Rebooting..."), tr("Cancel"), 0, MODULE_REBOOT_STEPS, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    for (int i = 0; i <= MODULE_REBOOT_STEPS; ++i) {
        QElapsedTimer step;
        step.start();
        wait_until_elapsed(step, MODULE_REBOOT_STEP_MS);
        // Cancel only ends the waiting; what was sent to the module is not taken back.
        if (progress.wasCanceled())
            break;
        // A modal progress dialog takes its pending events here, the Cancel click among them.
        progress.setValue(i);
    }
}

bool Kestrane::send_module_command(quint8 code, QProgressBar *bar)
{
    if (!config_socket)
        return false;
    // The bar advances from where it stands: starting at 0, the store sequence sets 0, 1, 2 and
    // the restart sequence 2, 3, 4.
    const int start_value = bar->value();
    bool connected = false;
    // Five attempts of up to 15 s each can hold this call for 75 s before the refusal is told.
    for (int attempt = 0; attempt < MODULE_COMMAND_ATTEMPTS && !connected; ++attempt) {
        config_socket->disconnectFromHost();
        config_socket->close();
        config_socket->connectToHost(QHostAddress(ui.ip_lineEdit->text()), MODULE_COMMAND_PORT, QIODevice::ReadWrite);
        connected = config_socket->waitForConnected(MODULE_COMMAND_WAIT_MS);
    }
    if (!connected) {
        // The restart's refusal is told with the reboot's outcome.
        if (code == MODULE_SEQUENCE_STORE)
            record_action(tr("Module reboot"), tr("connection to port 77f0h refused"));
        QMessageBox::warning(this, tr("Kestrane"), tr("Connection to port 77f0h refused"), QMessageBox::Ok);
        return false;
    }

    // Bytes 0, 1 and 5 are the ones set, the rest stay zero. For the store sequence, bytes 0 and 5
    // go out as 19 07, 1A 00 and 1B 03 (hex).
    QByteArray message(MODULE_COMMAND_MESSAGE_SIZE, '\0');
    message[0] = static_cast<char>(MODULE_COMMAND_FIRST);
    message[1] = static_cast<char>(MODULE_COMMAND_CONSTANT);
    message[5] = static_cast<char>(MODULE_COMMAND_FIRST_PARAMETER);
    send_command_message(config_socket, message);
    bar->setValue(start_value);

    message[0] = static_cast<char>(MODULE_COMMAND_SECOND);
    message[5] = 0x00;
    send_command_message(config_socket, message);
    bar->setValue(start_value + 1);

    message[0] = static_cast<char>(MODULE_COMMAND_THIRD);
    message[5] = static_cast<char>(code);
    send_command_message(config_socket, message);
    bar->setValue(start_value + 2);

    config_socket->close();
    return true;
}
