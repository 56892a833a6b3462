#include "app/kestrane.h"

#include <utility>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMessageBox>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "app/label_color.h"
#include "app/operator_number.h"
#include "link/command_codes.h"
#include "link/exchange.h"
#include "link/supply_exchanges.h"
#include "link/supply_protocol.h"

namespace {
constexpr int LINK_MESSAGE_MS = 2000;

// The port field: a number outside the port range is no port, like a text
// that is no number (port 0, which no attempt reaches).
quint16 typed_port(const QString &text)
{
    const int number = operator_number(text);
    return number >= 0 && number <= 65535 ? static_cast<quint16>(number) : 0;
}

// Errors after which the socket reaches no supply any more. A time-out is not
// one of them: a silent supply keeps its link.
bool ends_link(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::RemoteHostClosedError
        || error == QAbstractSocket::NetworkError;
}
} // namespace

void Kestrane::on_connect_button_clicked()
{
    connect_or_disconnect();
}

void Kestrane::on_apply_ip_button_clicked()
{
    connect_or_disconnect();
}

void Kestrane::connect_or_disconnect()
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
        poll_timer->stop();
        return;
    }
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;

    const QHostAddress address(ui.ip_lineEdit->text());
    const quint16 port = typed_port(ui.ip_port_lineEdit->text());

    // Each socket becomes the link, with its state shown, before it connects.
    ConnectWay way;
    way.reading.wait_ms = ans_wait_ms;
    way.before_connect = [this](QAbstractSocket *next) {
        const bool tcp = next == tcp_socket;
        socket = next;
        ui.conn_type_label->setText(tcp ? tr("TCP") : tr("UDP"));
        connect(next, &QAbstractSocket::stateChanged, this, &Kestrane::setTcpState, Qt::UniqueConnection);
    };
    // Probe: any answer at all tells that a supply is listening. The answer
    // is left for the next command's drain.
    const ConnectResult link = connect_sequence(tcp_socket, udp_socket, address, port, way);
    if (!link.answered) {
        // Polling left running by an earlier drop must not talk to a peer
        // that did not answer the probe, not even while the box is open.
        poll_timer->stop();
        record_action(tr("Connect over %1").arg(ui.conn_type_label->text()), tr("no answer to the probe"));
        QMessageBox::warning(this, tr("Orvex"), tr("Connection host refused"), QMessageBox::Ok);
        socket->close();
        notice_link_end();
        return;
    }

    read_mem_cell(supply::IDENTIFICATION_CELL);
    read_slew_rate();
    ip_status_label.setText(ui.conn_type_label->text() + QStringLiteral(": ") + device_identification);
    ui.old_ip_lineEdit->setText(ui.ip_lineEdit->text());
    ui.new_ip_lineEdit->setText(ui.ip_lineEdit->text());
    getMacAddress();
    on_apply_timing_button_clicked();
    command_queue.append(CMD_READ_VERSION);
    on_read_mem_button_clicked();
    notice_link_end();
}

void Kestrane::socket_error(QAbstractSocket::SocketError error)
{
    // Errors of a socket that is not the link (the failed TCP attempt before
    // a UDP link) or of a link not shown as up change nothing.
    if (sender() != socket || !link_shown_up || !ends_link(error))
        return;
    link_error = true;
    QMetaObject::invokeMethod(this, &Kestrane::notice_link_end, Qt::QueuedConnection);
}

void Kestrane::notice_link_end()
{
    // Inside a tick, the tick notices when it is over.
    if (!socket || tick_running)
        return;
    const bool errored = std::exchange(link_error, false);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // A UDP socket that reported a refusal still looks connected; closing
        // it runs the unconnected reaction through its state change.
        if (errored)
            socket->abort();
        return;
    }
    // A UDP socket whose read found the port unreachable is unconnected
    // without a state change: the reaction runs here, once.
    if (socket->state() == QAbstractSocket::UnconnectedState && link_shown_up) {
        socket->close();
        if (link_shown_up)
            setTcpState();
    }
}

void Kestrane::setTcpState()
{
    if (!socket)
        return;
    switch (socket->state()) {
    case QAbstractSocket::UnconnectedState:
        link_shown_up = false;
        link_error = false;
        record_link(false);
        set_label_color(&ip_status_label, COLOR_YELLOW);
        ip_status_label.setText(socket->peerAddress().toString());
        ui.statusbar->showMessage(tr("Disconnect"), LINK_MESSAGE_MS);
        ui.apply_ip_button->setText(tr("Connect"));
        ui.connect_button->setText(tr("Connect"));
        ui.conn_type_label->hide();
        ui.set_pass_button->setText(tr("Set Password"));
        password_accepted = false;
        ui.firmware_version_label->setText(QStringLiteral("0.0"));
        ui.MACaddres_label->setText(QStringLiteral("00-00-00-00-00-00"));
        set_link_controls_enabled(false);
        break;
    case QAbstractSocket::HostLookupState:
        ui.statusbar->showMessage(tr("Look Up"), LINK_MESSAGE_MS);
        break;
    case QAbstractSocket::ConnectingState:
        ui.statusbar->showMessage(tr("Connecting"), LINK_MESSAGE_MS);
        break;
    case QAbstractSocket::ConnectedState:
        record_link(true);
        ui.statusbar->showMessage(tr("Connect"), LINK_MESSAGE_MS);
        ui.connect_button->setText(tr("Disconnect"));
        ui.apply_ip_button->setText(tr("Disconnect"));
        set_label_color(&ip_status_label, COLOR_GREEN);
        ui.conn_type_label->show();
        set_link_controls_enabled(true);
        link_shown_up = true;
        break;
    case QAbstractSocket::BoundState:
        ui.statusbar->showMessage(tr("Bound"), LINK_MESSAGE_MS);
        break;
    case QAbstractSocket::ListeningState:
        ui.statusbar->showMessage(tr("Listening"), LINK_MESSAGE_MS);
        break;
    case QAbstractSocket::ClosingState:
        ui.statusbar->showMessage(tr("Closing"), LINK_MESSAGE_MS);
        break;
    }
}

void Kestrane::set_link_controls_enabled(bool enabled)
{
    ui.on_button->setEnabled(enabled);
    ui.off_button->setEnabled(enabled);
    ui.reset_button->setEnabled(enabled);
    ui.reboot_button->setEnabled(enabled);
    ui.setcurrent_button->setEnabled(enabled);
    ui.stopramp_button->setEnabled(enabled);
    ui.setslewrate_button->setEnabled(enabled);
    ui.apply_timing_button->setEnabled(enabled);
    ui.apply_limits_button->setEnabled(enabled);
    ui.read_mem_button->setEnabled(enabled);
    ui.write_mem_button->setEnabled(enabled);
    ui.set_pass_button->setEnabled(enabled);
    set_table_link_up(enabled);
}

void Kestrane::record_link(bool up)
{
    emit link_changed(up, ui.conn_type_label->text());
    if (up)
        return;
    for (QLabel *readout : {ui.voltage_display_label, ui.current_display_label, ui.on_off_label, ui.dc_link_label,
             ui.temp_label_S, ui.temp_label_M, ui.fault_label})
        readout->setEnabled(false);
}
