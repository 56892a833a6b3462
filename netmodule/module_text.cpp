/*
 * Checks and builds address text for the module's menu from the strings alone, keeping no state.
 */
#include "netmodule/module_text.h"

#include <QStringList>

bool is_dotted_ipv4(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    for (const QString &field : fields) {
        // Without the length limit, an overflowing field would make toInt() return 0 and pass the
        // range check.
        if (field.isEmpty() || field.size() > 3)
            return false;
        for (const QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (field.toInt() > 255)
            return false;
    }
    return true;
}

QString dot_one_line(const QString &new_address)
{
    return new_address.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".1\r\n");
}
