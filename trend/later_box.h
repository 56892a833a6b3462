#pragma once

class QString;
class QWidget;

// A warning box that opens once the running call has returned to the event
// loop, so that what called it (a poll tick) goes on while the box is open.
void warn_after_return(QWidget *parent, const QString &title, const QString &text);
