/*
 * Runs the menu procedures, one step per call, for both the protocol and the address change.
 * set_tcp_udp() and new_ip() bundle their own step member, run state, timer, bar and host field
 * into a session, and run_menu_step() does the rest. It looks up the current step, performs it and
 * stores the number of the next one, so the step member carries the procedure from tick to tick.
 * Pauses block the calling thread, while message boxes let ticks through, so the step must be set
 * before a box opens.
 */
#include "app/kestrane.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>

#include "netmodule/blocking_wait.h"
#include "netmodule/menu_procedure.h"
#include "netmodule/module_constants.h"
#include "netmodule/module_text.h"

namespace {
// Tells which steps depend on the address field, so that it is checked before their first line
// goes out.
bool sends_new_address(const std::vector<menu::Line> &lines)
{
    return std::any_of(lines.cbegin(), lines.cend(), [](const menu::Line &line) {
        return line.text == menu::Text::NewAddress || line.text == menu::Text::NewGatewayLine;
    });
}
} // namespace

void Kestrane::set_tcp_udp()
{
    const MenuSession session{
        tcp_udp_step, tcp_udp_run, tcp_udp_timer, ui.tcp_progressBar, ui.ip_lineEdit, &Kestrane::protocol_action};
    run_menu_step(menu::protocol_change(), session);
}

void Kestrane::new_ip()
{
    const MenuSession session{
        new_ip_step, new_ip_run, new_ip_timer, ui.new_ip_progressBar, ui.old_ip_lineEdit, &Kestrane::ip_change_action};
    run_menu_step(menu::address_change(), session);
}

void Kestrane::run_menu_step(const menu::Procedure &procedure, const MenuSession &session)
{
    if (!config_socket)
        return;
    // The position is kept in the run state because a procedure spans many calls.
    const auto raise = [&session](int k) {
        session.run.progress += k;
        session.bar->setValue(session.run.progress);
    };
    // The step moves on before the box opens; otherwise a tick during the box would report the
    // success again.
    const auto succeed = [&](int step_after) {
        session.step = step_after;
        if (procedure.success_bar >= 0)
            session.bar->setValue(procedure.success_bar);
        record_action((this->*session.action)(), tr("set successfully"));
        QMessageBox::information(this, tr("Kestrane"), tr(procedure.success_text), QMessageBox::Ok);
    };

    // No step means idle or finished: this tick stops the timer and resets step and bar.
    const menu::Step *step = menu::find_step(procedure, session.step);
    if (!step) {
        session.timer->stop();
        session.step = 0;
        session.bar->setValue(0);
        return;
    }
    switch (step->kind) {
    case menu::StepKind::Begin:
        session.run.progress = procedure.first_bar;
        session.bar->setValue(procedure.first_bar);
        statusBar()->clearMessage();
        session.step = step->next;
        return;
    case menu::StepKind::Wait: {
        QElapsedTimer pause;
        pause.start();
        wait_until_elapsed(pause, procedure.wait_ms);
        // With a wait_ticks of 3, three calls would raise the bar and the fourth would go on;
        // every one of them pauses for wait_ms first.
        if (session.run.wait_ticks < procedure.wait_ticks) {
            raise(procedure.wait_bar_raise);
            ++session.run.wait_ticks;
            return;
        }
        // Reset here so that the next run waits its full number of ticks.
        session.run.wait_ticks = 0;
        if (step->succeeds)
            succeed(step->next);
        else
            session.step = step->next;
        return;
    }
    case menu::StepKind::Succeed:
        succeed(step->next);
        return;
    case menu::StepKind::Connect:
        // Drops whatever connection is left, since connectToHost() needs an unconnected socket.
        config_socket->abort();
        config_socket->connectToHost(QHostAddress(session.host->text()), MODULE_MENU_PORT, QIODevice::ReadWrite);
        if (!config_socket->waitForConnected(procedure.connect_ms)) {
            // Set before the box: the ticks during the box find the procedure finishing.
            session.step = menu::FINISHING_STEP;
            record_action((this->*session.action)(), tr("connection to port 9999 refused"));
            QMessageBox::warning(this, tr("Kestrane"), tr("Connection to port 9999 refused"), QMessageBox::Ok);
            return;
        }
        break;
    case menu::StepKind::Send:
    case menu::StepKind::Leave:
        break;
    }

    // The radio button is read when the step runs, not at the start. At step 6 of the protocol
    // change, UDP sends "cc" and goes on to 7; otherwise "c0" goes out and 7 is skipped. Steps
    // without udp_lines are the same for both.
    const bool udp = !step->udp_lines.empty() && !ui.tcp_radioButton->isChecked();
    const std::vector<menu::Line> &lines = udp ? step->udp_lines : step->lines;
    // The field is read again at the steps that send the address, and an edit
    // made meanwhile is checked as at the Apply: an invalid one ends the
    // procedure before any of it goes out, the module left and the bar empty.
    if (sends_new_address(lines) && !is_dotted_ipv4(ui.new_ip_lineEdit->text())) {
        config_socket->abort();
        session.timer->stop();
        session.step = 0;
        session.bar->setValue(0);
        record_action((this->*session.action)(), tr("stopped: the new address is not a dotted IPv4 address"));
        // Called for its warning box only, once the timer is stopped and the step is 0.
        new_ip_address_valid();
        return;
    }
    QElapsedTimer stopwatch;
    for (const menu::Line &line : lines) {
        switch (line.text) {
        case menu::Text::Fixed:
            config_exchange(line.bytes, line.settle_ms, stopwatch);
            break;
        case menu::Text::NewAddress:
            config_exchange(ui.new_ip_lineEdit->text().toLatin1(), line.settle_ms, stopwatch);
            break;
        case menu::Text::NewGatewayLine:
            config_exchange(dot_one_line(ui.new_ip_lineEdit->text()).toLatin1(), line.settle_ms, stopwatch);
            break;
        case menu::Text::None:
            break;
        }
        raise(line.bar_raise);
    }
    // Closed only after the last line's exchange; the Wait steps that follow need no connection.
    if (step->kind == menu::StepKind::Leave)
        config_socket->close();
    session.step = udp ? step->udp_next : step->next;
}
