#pragma once

#include <QColor>

class QWidget;

// Display colours of the indicators.
inline const QColor COLOR_GREEN(30, 250, 30);
inline const QColor COLOR_PALE(235, 235, 255);
inline const QColor COLOR_RED(255, 126, 126);
inline const QColor COLOR_YELLOW(250, 250, 60);

// Gives the widget the palette that QPalette derives from one colour (window
// and button roles take it, every other role follows from it), unless the
// widget shows that colour already. A stale widget only keeps the colour, to
// show it when it is live again.
void set_label_color(QWidget *widget, const QColor &color);

// An indicator whose colour tells what a reading that is not current (no
// reply, or the link is down) said loses that colour: it shows the neutral
// background of the window (the palette it inherits), so that no status
// colour reads as live. Made current again it shows the colour it was last
// given, if any. (Its text is dimmed apart from this, by disabling it.)
void set_label_color_stale(QWidget *widget, bool stale);
bool label_color_stale(const QWidget *widget);
