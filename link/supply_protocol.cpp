/*
 * Puts together the command lines that carry an argument, each as its word, the argument in UTF-8
 * and CR LF, and cuts the command word back out of a finished line. Arguments go in as given.
 */
#include "link/supply_protocol.h"

#include "commands/reply.h"

namespace supply {

QByteArray set_current_command(const QString &setpoint_text, bool ramp)
{
    return (ramp ? QByteArray(RAMP_TO_WORD) : QByteArray(SET_CURRENT_WORD)) + setpoint_text.toUtf8() + LINE_END;
}

QByteArray write_slew_rate_command(double rate)
{
    return WRITE_SLEW_RATE_WORD + format_fixed(rate, SLEW_RATE_DECIMALS).toUtf8() + LINE_END;
}

QByteArray read_cell_command(int row)
{
    return READ_CELL_WORD + QByteArray::number(row) + LINE_END;
}

QByteArray write_cell_command(int row, const QString &value)
{
    return WRITE_CELL_WORD + QByteArray::number(row) + ':' + value.toUtf8() + LINE_END;
}

QByteArray password_command(const QString &password)
{
    return PASSWORD_WORD + password.toUtf8() + LINE_END;
}

// 1.23456 is first rounded to 1.2346 and then goes out as "1.2346000000".
QString setpoint_text(double amperes)
{
    // The field keeps four decimals of what it is given, as a spin box does.
    const double field_value = QString::number(amperes, 'f', SETPOINT_FIELD_DECIMALS).toDouble();
    return format_fixed(field_value, SETPOINT_DECIMALS);
}

QByteArray command_word(const QByteArray &command)
{
    int end = command.size();
    // The nearest stop wins, whichever is tried first: in "MRM:STOP\r\n" the colon at 3 keeps the
    // CR at 8 from moving the end. Without a stop the whole text is returned.
    for (const char stop : {':', '\r', '\n'}) {
        const int at = command.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return command.left(end);
}

bool is_command_word(const QByteArray &word)
{
    for (const char *known : COMMAND_WORDS)
        if (word == known)
            return true;
    return false;
}

} // namespace supply
