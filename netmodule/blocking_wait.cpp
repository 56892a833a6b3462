/*
 * Sleeps off the time left on a stopwatch, measuring again after each sleep.
 */
#include "netmodule/blocking_wait.h"

#include <QElapsedTimer>
#include <QThread>

void wait_until_elapsed(const QElapsedTimer &stopwatch, int ms)
{
    for (qint64 left = ms - stopwatch.elapsed(); left > 0; left = ms - stopwatch.elapsed())
        QThread::msleep(static_cast<unsigned long>(left));
}
