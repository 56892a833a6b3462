#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QIODevice>

class QString;
class QWidget;

// Writes all of `bytes`, going on after a short write until the device takes
// the rest or refuses with an error. A full disk or a file size limit first
// gives a short count without an error; only the next write says why, so a
// write that stops short counts as failed and the device's error string holds
// the system's reason.
bool write_all(QIODevice &device, const QByteArray &bytes);

// An export of the Trend and Events pages: asks where to save (the dialog
// opens in the folder above the working one), makes the file's contents (none
// when they cannot be made), writes them through a save-and-rename and
// commits only when every byte was written, so that a failed export leaves an
// old file as it was; a box tells the operator why it failed. False when
// nothing was written.
bool export_to_file(QWidget *parent, const QString &title, const QString &filters, QIODevice::OpenMode mode,
    const std::function<std::optional<QByteArray>()> &contents);
