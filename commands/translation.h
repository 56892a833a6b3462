#pragma once

#include <QCoreApplication>
#include <QString>

// A source file's texts for people, all in one translation context: a file
// names its context once (`const Translation tr{"SupplyClient"};`) and then
// writes tr("...") as a QObject would. `n` picks a plural form.
struct Translation
{
    const char *context;

    QString operator()(const char *text, int n = -1) const
    {
        return QCoreApplication::translate(context, text, nullptr, n);
    }
};
