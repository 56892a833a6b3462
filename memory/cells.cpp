#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidgetItem>

#include "link/command_codes.h"
#include "link/exchange.h"
#include "link/supply_exchanges.h"
#include "link/supply_protocol.h"
#include "memory/mem_table_delegate.h"
#include "memory/param_rows.h"

namespace {
constexpr int MEM_WRITE_WAITS = supply::CELL_WRITE_WAITS;
constexpr int MEM_PROGRESS_MS = 1000;
constexpr int MEM_NO_REPLY_MS = 3000;
} // namespace

void Kestrane::on_read_mem_button_clicked()
{
    on_clear_table_button_clicked();
    command_queue.removeAll(CMD_READ_MEM);
    mem_read_row = 0;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        command_queue.append(CMD_READ_MEM);
}

void Kestrane::on_write_mem_button_clicked()
{
    if (ui.on_off_label->text().contains(QLatin1String("ON"))) {
        QMessageBox::warning(
            this, tr("Orvex"), tr("Power Supply is ON, Switch OFF before write to Mem."), QMessageBox::Ok);
        return;
    }
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        command_queue.append(CMD_WRITE_MEM);
    command_queue.append(CMD_WRITE_MEM_END);
}

void Kestrane::read_mem_cell(int row)
{
    // A datagram leaves when it is written, after the first pause; a TCP
    // line after the second.
    const CellSend send
        = socket->socketType() == QAbstractSocket::UdpSocket ? CellSend::BetweenPauses : CellSend::AfterBothPauses;
    ReplyReading how;
    how.wait_ms = ans_wait_ms;
    const QString progress = tr("Reading address %1").arg(row);
    const QByteArray reply = cell_read_exchange(socket, row, how, send, [this, &progress] {
        ui.statusbar->showMessage(progress, MEM_PROGRESS_MS);
    }).bytes;

    // A failed read leaves no item, so that no write run sends the row back.
    auto fail = [this, row](const QString &message) {
        if (row == supply::IDENTIFICATION_CELL)
            device_identification.clear();
        delete ui.tableWidget->takeItem(row, PARAM_VALUE_COLUMN);
        ui.statusbar->showMessage(message, MEM_NO_REPLY_MS);
    };
    // Without its CR the value may be cut short.
    const int cr = reply.indexOf('\r');
    if (cr < 0) {
        fail(tr("Address %1: no reply from device").arg(row));
        return;
    }
    // Stored with replacement characters, the value would go back changed.
    QString value;
    if (!decode_utf8_exactly(reply.left(cr), &value)) {
        fail(tr("Address %1: the reply was not text").arg(row));
        return;
    }
    if (row == supply::IDENTIFICATION_CELL)
        device_identification = value;
    ui.tableWidget->setItem(row, PARAM_VALUE_COLUMN, new QTableWidgetItem(value));
}

Kestrane::CellWrite Kestrane::write_mem_cell(int row)
{
    if (!is_row_open(row, password_accepted))
        return CellWrite::Skipped;
    const QTableWidgetItem *item = ui.tableWidget->item(row, PARAM_VALUE_COLUMN);
    if (!item)
        return CellWrite::Skipped;

    start_exchange(supply::write_cell_command(row, item->text()));
    QString reply = collect_text_reply(socket, MEM_WRITE_WAITS, ans_wait_ms);
    const bool complete = reply.contains(QLatin1Char('\r'));
    reply.chop(1);

    if (reply.contains(QLatin1String(supply::REFUSAL))) {
        record_action(tr("Memory write, cell %1").arg(row), tr("refused (%1)").arg(reply_outcome(reply)));
        QMessageBox::warning(this, tr("Kestrane"), tr("Error writing in cell N%1").arg(row), QMessageBox::Ok);
        return CellWrite::Refused;
    }
    if (!complete) {
        ui.statusbar->showMessage(tr("Address %1: no reply from device").arg(row), MEM_NO_REPLY_MS);
        return CellWrite::NoReply;
    }
    ui.statusbar->showMessage(tr("Address %1:").arg(row) + reply, MEM_PROGRESS_MS);
    return CellWrite::Written;
}
