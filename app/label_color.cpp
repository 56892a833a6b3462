#include "app/label_color.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
// What a widget was given here, in one property: a property is looked up by
// its name on every read, and a status read touches five labels. Nothing else
// sets these widgets' palettes, so `shown` tells what the widget shows.
struct LabelLook
{
    QColor live; // the colour it was last given, shown while it is not stale
    QColor shown; // the colour shown, invalid while it shows the palette it inherits
    bool stale = false;
};
constexpr char LOOK_PROPERTY[] = "kestrane_label_look";
} // namespace

Q_DECLARE_METATYPE(LabelLook)

namespace {
LabelLook look_of(const QWidget *widget)
{
    return widget->property(LOOK_PROPERTY).value<LabelLook>();
}

// Building a palette and resolving it against the inherited one costs more
// than the status read's own exchange, and Qt drops an equal palette only
// after that work: a look the widget shows already is not set again.
void show_look(QWidget *widget, const LabelLook &before, const LabelLook &after)
{
    LabelLook look = after;
    look.shown = after.stale ? QColor() : after.live;
    if (look.shown != before.shown)
        widget->setPalette(look.shown.isValid() ? QPalette(look.shown) : QPalette());
    // Setting a property sends the widget an event: only a change is kept.
    if (look.live != before.live || look.shown != before.shown || look.stale != before.stale)
        widget->setProperty(LOOK_PROPERTY, QVariant::fromValue(look));
}
} // namespace

void set_label_color(QWidget *widget, const QColor &color)
{
    const LabelLook before = look_of(widget);
    LabelLook after = before;
    after.live = color;
    show_look(widget, before, after);
}

bool label_color_stale(const QWidget *widget)
{
    return look_of(widget).stale;
}

void set_label_color_stale(QWidget *widget, bool stale)
{
    const LabelLook before = look_of(widget);
    LabelLook after = before;
    after.stale = stale;
    show_look(widget, before, after);
}
