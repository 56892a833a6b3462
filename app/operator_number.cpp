/*
 * Parses trimmed text; "2.5", empty text or an overflowing number gives 0.
 */
#include "app/operator_number.h"

#include <QString>

int operator_number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}
