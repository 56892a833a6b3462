#pragma once

#include <functional>

#include <QIODevice>

class QString;
class QWidget;

// An export of the Trend and Events pages: asks where to save (the dialog
// opens in the folder above the working one), writes through a
// save-and-rename so that a failed export leaves an old file as it was, and
// tells the operator in a box when writing failed. False when nothing was written.
bool export_to_file(QWidget *parent, const QString &title, const QString &filters, QIODevice::OpenMode mode,
    const std::function<bool(QIODevice &)> &write);
