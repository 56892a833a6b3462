#include "app/label_color.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
// The colour a widget shows from here, invalid while it shows the palette it
// inherits. Nothing else sets these widgets' palettes, so it tells what the
// widget shows.
constexpr char SHOWN_COLOR_PROPERTY[] = "kestrane_shown_color";
// The colour it was last given, shown while it is live.
constexpr char LIVE_COLOR_PROPERTY[] = "kestrane_live_color";
constexpr char STALE_PROPERTY[] = "kestrane_stale";

void show_color(QWidget *widget, const QColor &color)
{
    // Building a palette and resolving it against the inherited one costs more
    // than the status read's own exchange, and Qt drops an equal palette only
    // after that work: a colour the widget shows already is not set again.
    const QVariant shown = widget->property(SHOWN_COLOR_PROPERTY);
    if (shown.isValid() ? shown.value<QColor>() == color : !color.isValid())
        return;
    widget->setPalette(color.isValid() ? QPalette(color) : QPalette());
    widget->setProperty(SHOWN_COLOR_PROPERTY, color.isValid() ? QVariant(color) : QVariant());
}
} // namespace

void set_label_color(QWidget *widget, const QColor &color)
{
    widget->setProperty(LIVE_COLOR_PROPERTY, color);
    if (!label_color_stale(widget))
        show_color(widget, color);
}

bool label_color_stale(const QWidget *widget)
{
    return widget->property(STALE_PROPERTY).toBool();
}

void set_label_color_stale(QWidget *widget, bool stale)
{
    if (label_color_stale(widget) == stale)
        return;
    widget->setProperty(STALE_PROPERTY, stale);
    const QVariant live = widget->property(LIVE_COLOR_PROPERTY);
    if (stale)
        show_color(widget, QColor());
    else if (live.isValid())
        show_color(widget, live.value<QColor>());
}
