#include "app/label_color.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
// The colour a widget was last given here. Nothing else sets these widgets'
// palettes, so it tells what the widget shows.
constexpr char SHOWN_COLOR_PROPERTY[] = "kestrane_shown_color";
} // namespace

void set_label_color(QWidget *widget, const QColor &color)
{
    // Building a palette and resolving it against the inherited one costs more
    // than the status read's own exchange, and Qt drops an equal palette only
    // after that work: a colour the widget shows already is not set again.
    const QVariant shown = widget->property(SHOWN_COLOR_PROPERTY);
    if (shown.isValid() && shown.value<QColor>() == color)
        return;
    widget->setPalette(QPalette(color));
    widget->setProperty(SHOWN_COLOR_PROPERTY, color);
}
