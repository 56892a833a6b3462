/*
 * Sets process-wide Qt switches through static calls, which need no application instance, and lets
 * icons supply denser pixmaps.
 */
#include "app/high_dpi.h"

#include <QGuiApplication>

void enable_high_dpi_scaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
