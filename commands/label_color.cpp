/*
 * Replaces a widget's whole palette with one Qt derives from a single button colour.
 */
#include "commands/label_color.h"

#include <QPalette>
#include <QWidget>

void set_label_color(QWidget *widget, const QColor &color)
{
    widget->setPalette(QPalette(color));
}
