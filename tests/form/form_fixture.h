#pragma once

#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QTranslator>

#include "ui_mainwindow.h"

// What the form's tests share: the form set up on a bare main window, a
// translator that shows what the form asks it, and the memory table's rows.
namespace formtest {

struct Form
{
    Form() { ui.setupUi(&window); }
    QMainWindow window;
    Ui::MainWindow ui;
};

// Installed while the form is retranslated: records the contexts asked for and
// marks every text it was asked to translate.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        contexts.insert(QString::fromUtf8(context));
        return QLatin1Char('#') + QString::fromUtf8(sourceText);
    }
    mutable QSet<QString> contexts;
};

// Kept apart from the console's table on purpose: this is the expectation, so that a fault there shows.
const char *const ROW_NAMES[31] = {
    "Iset coeff. 0",
    "Iset coeff. 1",
    "Iset coeff. 2",
    "Iset coeff. 3",
    "Iset MAX",
    "Vread coeff. 0",
    "Vread coeff. 1",
    "Vread coeff. 2",
    "Vread coeff. 3",
    "Vdc coeff. 0",
    "Vdc coeff. 1",
    "Vdc coeff. 2",
    "Vdc coeff. 3",
    "Kp",
    "Ki",
    "Kd",
    "N.A.",
    "N.A.",
    "N. R. iteration",
    "Diagnostic iter.",
    "Max MOSFET temp. [\u00B0C]",
    "Max shunt temp. [\u00B0C]",
    "Serial number",
    "Undervoltage alarm",
    "N.A.",
    "N.A.",
    "Cal. date",
    "Identification",
    "Custom Model",
    "Ext. Int. Level ",
    "Slew rate [A/sec]",
};

} // namespace formtest
