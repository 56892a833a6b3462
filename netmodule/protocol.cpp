#include "app/kestrane.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>

#include "link/exchange.h"
#include "netmodule/blocking_wait.h"
#include "netmodule/module_constants.h"

namespace {
// Shows the next value, then counts on.
void advance_bar(QProgressBar *bar, int &progress)
{
    bar->setValue(progress);
    ++progress;
}
} // namespace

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

void Kestrane::set_tcp_udp()
{
    if (!config_socket)
        return;
    QProgressBar *bar = ui.tcp_progressBar;
    const auto exchange
        = [this](const QByteArray &bytes) { config_exchange(bytes, MODULE_PROTOCOL_SETTLE_MS, tcp_udp_stopwatch); };
    const auto advance = [this, bar] { advance_bar(bar, tcp_udp_progress); };

    switch (tcp_udp_step) {
    case 1:
        tcp_udp_stopwatch.start();
        bar->setValue(1);
        tcp_udp_progress = 2;
        statusBar()->clearMessage();
        tcp_udp_step = 2;
        break;
    case 2:
        config_socket->abort();
        config_socket->connectToHost(QHostAddress(ui.ip_lineEdit->text()), MODULE_MENU_PORT, QIODevice::ReadWrite);
        if (!config_socket->waitForConnected(MODULE_PROTOCOL_CONNECT_MS)) {
            // Set before the box: the ticks during the box find the procedure finishing.
            tcp_udp_step = 100;
            record_action(protocol_action(), tr("connection to port 9999 refused"));
            QMessageBox::warning(this, tr("Kestrane"), tr("Connection to port 9999 refused"), QMessageBox::Ok);
            break;
        }
        exchange("\r\n");
        advance();
        tcp_udp_step = 3;
        break;
    case 3:
        exchange("\r\n");
        advance();
        tcp_udp_step = 4;
        break;
    case 4:
        exchange("1\r\n");
        advance();
        tcp_udp_step = 5;
        break;
    case 5:
        for (int i = 0; i < 4; ++i) {
            advance();
            exchange("\r\n");
        }
        advance();
        tcp_udp_step = 6;
        break;
    case 6:
        if (ui.tcp_radioButton->isChecked()) {
            exchange("c0\r\n");
            tcp_udp_step = 8;
        } else {
            exchange("cc\r\n");
            tcp_udp_step = 7;
        }
        advance();
        advance();
        break;
    case 7:
        exchange("01\r\n");
        advance();
        tcp_udp_step = 8;
        break;
    case 8:
    case 9:
        for (int i = 0; i < 8; ++i) {
            exchange("\r\n");
            advance();
        }
        tcp_udp_step = tcp_udp_step == 8 ? 9 : 10;
        break;
    case 10:
        exchange("9\r\n");
        advance();
        config_socket->close();
        tcp_udp_step = 11;
        break;
    case 11:
        ++tcp_udp_progress;
        tcp_udp_stopwatch.start();
        wait_until_elapsed(tcp_udp_stopwatch, MODULE_PROTOCOL_FINAL_WAIT_MS);
        if (tcp_udp_wait_ticks < MODULE_PROTOCOL_FINAL_TICKS) {
            advance();
            ++tcp_udp_wait_ticks;
        } else {
            tcp_udp_wait_ticks = 0;
            tcp_udp_step = 12;
        }
        break;
    case 12:
        tcp_udp_step = 100;
        record_action(protocol_action(), tr("set successfully"));
        QMessageBox::information(this, tr("Kestrane"), tr("Protocol set successfully"), QMessageBox::Ok);
        break;
    default:
        tcp_udp_timer->stop();
        tcp_udp_step = 0;
        bar->setValue(0);
        break;
    }
}
