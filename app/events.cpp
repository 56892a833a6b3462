#include "app/kestrane.h"

#include "commands/reply.h"

namespace {
// Most characters of a supply's reply that an event holds.
constexpr int REPLY_TEXT_CHARS = 120;
} // namespace

void Kestrane::record_action(const QString &action, const QString &outcome)
{
    emit action_recorded(tr("%1: %2").arg(action, outcome));
}

QString Kestrane::reply_outcome(const QString &reply) const
{
    if (reply.isNull())
        return tr("no reply");
    QString text = trim_c_space(reply);
    // An event holds a line of the reply's start, and never a password: one
    // that reaches into the part kept counts too.
    const bool cut = text.size() > REPLY_TEXT_CHARS;
    if (sent_passwords.found_in(text.left(REPLY_TEXT_CHARS + sent_passwords.longest())))
        return tr("a reply that holds the password (not shown)");
    text.truncate(REPLY_TEXT_CHARS);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return cut ? tr("reply %1...").arg(text) : tr("reply %1").arg(text);
}
