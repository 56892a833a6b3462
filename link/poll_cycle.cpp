#include "app/kestrane.h"

#include "link/command_codes.h"

namespace {
// Clears the running flag however the tick ends.
class TickGuard
{
public:
    explicit TickGuard(bool &flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~TickGuard() { flag_ = false; }
    TickGuard(const TickGuard &) = delete;
    TickGuard &operator=(const TickGuard &) = delete;

private:
    bool &flag_;
};
} // namespace

void Kestrane::read_write_socket()
{
    // A command that shows a modal box runs the event loop again; ticks that
    // fire meanwhile must not start a second exchange.
    if (tick_running)
        return;
    // A link that ended without saying so is shown as down before anything
    // else; so is one that ends in the tick's exchange.
    notice_link_end();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    {
        const TickGuard guard(tick_running);
        run_tick();
    }
    notice_link_end();
    queue_cycle_step();
}

void Kestrane::run_tick()
{
    if (poll_toggle) {
        read_current();
        poll_toggle = false;
        return;
    }

    if (command_queue.isEmpty()) {
        command_queue.append(CMD_READ_STATUS);
        command_queue.append(CMD_READ_DC_LINK);
        command_queue.append(CMD_READ_TEMP_M);
        command_queue.append(CMD_READ_TEMP_S);
        read_voltage();
        return;
    }

    const int code = command_queue.takeFirst();
    const int rows = ui.tableWidget->rowCount();
    if (code == CMD_READ_MEM) {
        if (mem_read_row >= rows)
            mem_read_row = 0;
        const int row = mem_read_row++;
        poll_toggle = false;
        read_mem_cell(row);
        record_mem_read(row);
        return;
    }
    if (code == CMD_WRITE_MEM) {
        if (mem_write_row >= rows)
            mem_write_row = 0;
        const int row = mem_write_row++;
        poll_toggle = false;
        record_mem_write(row, write_mem_cell(row));
        return;
    }
    run_command(code);
    poll_toggle = true;
}

void Kestrane::run_command(int code)
{
    switch (code) {
    case CMD_ON:
        output_on();
        break;
    case CMD_OFF:
        output_off();
        break;
    case CMD_RESET:
        reset_faults();
        break;
    case CMD_SET_CURRENT:
        set_current();
        break;
    case CMD_READ_STATUS:
        read_status();
        break;
    case CMD_READ_TEMP_M:
        read_temp_m();
        break;
    case CMD_READ_TEMP_S:
        read_temp_s();
        break;
    case CMD_READ_DC_LINK:
        read_dc_link();
        break;
    case CMD_READ_VOLTAGE:
        read_voltage();
        break;
    case CMD_PASSWORD:
        send_password();
        break;
    case CMD_READ_VERSION:
        read_version();
        break;
    case CMD_STOP_RAMP:
        stop_ramp();
        break;
    case CMD_WRITE_SLEW:
        write_slew_rate();
        break;
    case CMD_READ_SLEW:
        read_slew_rate();
        break;
    case CMD_WRITE_MEM_END: // sends nothing: the write run is over
        finish_mem_write_run();
        break;
    case CMD_CYCLE_STEP:
        run_cycle_step();
        break;
    default: // the codes without a name
        break;
    }
}

void Kestrane::on_on_button_clicked()
{
    command_queue.append(CMD_ON);
}

void Kestrane::on_off_button_clicked()
{
    command_queue.append(CMD_OFF);
}

void Kestrane::on_reset_button_clicked()
{
    command_queue.append(CMD_RESET);
}

// A press on a set-point control ends a cycling run first: the run's stop
// and restore go out ahead of the operator's command.
void Kestrane::on_setcurrent_button_clicked()
{
    if (typed_setpoint_refused())
        return;
    abort_cycle(tr("aborted by SET CURRENT"));
    command_queue.append(CMD_SET_CURRENT);
}

void Kestrane::on_stopramp_button_clicked()
{
    abort_cycle(tr("aborted by STOP RAMP"));
    command_queue.append(CMD_STOP_RAMP);
}

void Kestrane::on_setslewrate_button_clicked()
{
    if (typed_slew_rate_refused())
        return;
    abort_cycle(tr("aborted by SET SLEW RATE"));
    command_queue.append(CMD_WRITE_SLEW);
}
