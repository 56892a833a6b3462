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
// widget shows that colour already.
void set_label_color(QWidget *widget, const QColor &color);
