/*
 * Defers the box with a zero timer bound to parent, which is cancelled if parent is destroyed
 * first.
 */
#include "trend/later_box.h"

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

void warn_after_return(QWidget *parent, const QString &title, const QString &text)
{
    QTimer::singleShot(
        0, parent, [parent, title, text] { QMessageBox::warning(parent, title, text, QMessageBox::Ok); });
}
