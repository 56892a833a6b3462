#include "app/kestrane.h"

#include <QAbstractSocket>
#include <QStatusBar>

#include "link/command_codes.h"
#include "link/supply_exchanges.h"
#include "link/supply_protocol.h"

namespace {
constexpr int PASSWORD_REPLY_MS = 1000;
constexpr int PASSWORD_NO_REPLY_MS = 3000;
} // namespace

void Kestrane::on_set_pass_button_clicked()
{
    // Full access is given up by sending a word that the supply refuses.
    if (password_accepted)
        ui.password_lineEdit->setText(relock_word);
    command_queue.append(CMD_PASSWORD);
}

void Kestrane::send_password()
{
    // Giving up full access sends the relock word; the event list says which
    // was sent, never the word itself.
    const bool relock = password_accepted && ui.password_lineEdit->text() == relock_word;
    const QString action = relock ? tr("Give up full access") : tr("Password");
    if (!relock)
        sent_passwords.add(ui.password_lineEdit->text());
    ReplyReading how;
    how.wait_ms = ans_wait_ms;
    const LineReply line = password_exchange(socket, ui.password_lineEdit->text(), how);
    QString reply = line.text;
    const bool complete = line.complete;
    reply.chop(1);

    if (!complete) {
        ui.statusbar->showMessage(tr("Password: no reply from device"), PASSWORD_NO_REPLY_MS);
        lock_table();
        record_action(action, tr("no reply, table locked"));
        return;
    }
    ui.statusbar->showMessage(reply, PASSWORD_REPLY_MS);
    if (reply.contains(QLatin1String(supply::REFUSAL))) {
        lock_table();
        record_action(action, relock ? tr("table locked") : tr("refused"));
    } else {
        unlock_table();
        record_action(action, relock ? tr("the supply accepted the word, full access kept") : tr("accepted"));
    }
}

void Kestrane::lock_table()
{
    ui.set_pass_button->setText(tr("Set Password"));
    password_accepted = false;
    update_table_access();
}

void Kestrane::unlock_table()
{
    ui.set_pass_button->setText(tr("Reset Password"));
    password_accepted = true;
    update_table_access();
}
