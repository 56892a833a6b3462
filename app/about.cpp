/*
 * Shows the modal About box and returns once it is closed. The dialog lives on the stack and owns
 * the label and button as children, so they are destroyed with it when the method ends.
 */
#include "app/kestrane.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/program_version.h"

namespace {
// These constants go into the HTML unescaped, so they must hold no markup characters such as & or
// <.
const char *const MAKER = "Brelloc";
const char *const MAKER_WEB_ADDRESS = "https://www.brelloc.example";
const char *const MAKER_WEB_TEXT = "www.brelloc.example";
} // namespace

void Kestrane::about_Orvex()
{
    const QString version = program_version();

    QDialog dialog(this);
    dialog.setWindowTitle(tr("About Kestrane"));
    dialog.setModal(true);
    dialog.setMinimumSize(450, 350);

    QString html;
    html += QStringLiteral("<div align='center'>");
    html += QStringLiteral("<h2>Kestrane</h2>");
    html += QStringLiteral("<p><b>Kestrane</b> v") + version + QStringLiteral("<br><br></p>");
    html += QStringLiteral("<p>")
        + tr("Copyright © 2026 Brelloc. Free software under the GNU General Public License, "
             "version 3 or later.")
        + QStringLiteral("</p>");
    html += QStringLiteral("<p>") + QLatin1String(MAKER) + QStringLiteral("<br>");
    html += QStringLiteral("<a href='") + QLatin1String(MAKER_WEB_ADDRESS) + QStringLiteral("'>")
        + QLatin1String(MAKER_WEB_TEXT) + QStringLiteral("</a><br>");
    html += QStringLiteral("</div>");

    auto *label = new QLabel(html, &dialog);
    label->setTextFormat(Qt::RichText);
    // This call replaces the label's whole flag set, so the link flags must be named beside text
    // selection or the address could not be activated.
    label->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(true);
    label->setWordWrap(true);

    auto *ok_button = new QPushButton(tr("OK"), &dialog);
    connect(ok_button, &QPushButton::clicked, &dialog, &QDialog::accept);

    // Made without a parent; setLayout() below hands it to the dialog.
    auto *layout = new QVBoxLayout;
    layout->addWidget(label);
    layout->addWidget(ok_button, 0, Qt::AlignRight);
    dialog.setLayout(layout);

    // Runs a nested event loop, so the window's timers keep firing while the box is open.
    dialog.exec();
}
