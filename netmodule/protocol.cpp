/*
 * Starts the module's TCP/UDP change and gives the menu procedures their shared steps. The button
 * handler closes the supply link, then starts tcp_udp_timer and sets tcp_udp_step to 1. A step
 * counter other than 0 marks its procedure as running, which keeps a second one from starting.
 * Menu lines go out on config_socket, apart from the supply's own socket.
 */
#include "app/kestrane.h"

#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include "link/exchange.h"
#include "netmodule/blocking_wait.h"
#include "netmodule/module_constants.h"

QString Kestrane::protocol_action() const
{
    return tr("Module protocol change to %1").arg(ui.tcp_radioButton->isChecked() ? tr("TCP") : tr("UDP"));
}

bool Kestrane::procedure_running() const
{
    return tcp_udp_step != 0 || new_ip_step != 0;
}

bool Kestrane::close_link_for_procedure()
{
    if (!socket)
        return false;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
        poll_timer->stop();
        return true;
    }
    // Still connecting or closing: the operator presses again once it settled.
    return socket->state() == QAbstractSocket::UnconnectedState;
}

void Kestrane::config_exchange(const QByteArray &bytes, int settle_ms, QElapsedTimer &stopwatch)
{
    // Started before the write, so settle_ms counts from the sending and the wait for the echo is
    // part of it.
    stopwatch.start();
    drain(config_socket);
    config_socket->write(bytes);
    config_socket->flush();
    // The answer itself is never looked at; the next exchange discards it.
    if (config_socket->waitForReadyRead(MODULE_ANSWER_WAIT_MS))
        wait_until_elapsed(stopwatch, settle_ms);
}

void Kestrane::on_apply_tcp_udp_button_clicked()
{
    if (!close_link_for_procedure())
        return;
    if (procedure_running()) {
        QMessageBox::warning(this, tr("Kestrane"), tr("Another procedure is running"), QMessageBox::Ok);
        return;
    }
    tcp_udp_timer->start(MODULE_STEP_TICK_MS);
    tcp_udp_step = 1;
}
