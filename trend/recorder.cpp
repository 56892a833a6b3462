/*
 * Keeps the latest readings and writes them to the log, with events going to a second file. Both
 * files open and close together: a failure of either one stops both. Current readings set the pace
 * of the log rows, while other readings and the status word only update what the next row will
 * hold.
 */
#include "trend/recorder.h"

#include <QDateTime>

Recorder::Recorder(QObject *parent)
    : QObject(parent)
{
}

Recorder::~Recorder()
{
    stop();
}

void Recorder::add_reading(Quantity quantity, double value)
{
    // Stored before the row is written, so that the row holds this reading.
    latest_.value[int(quantity)] = value;
    if (quantity != Quantity::Current || !log_.is_open())
        return;
    if (!log_.append(log_row(QDateTime::currentMSecsSinceEpoch(), latest_)))
        stop_on_failure(File::Log, log_);
}

void Recorder::add_status(qint32 status)
{
    latest_.status = status;
}

void Recorder::forget_readings()
{
    latest_ = LatestReadings();
}

void Recorder::record_event(const EventEntry &entry)
{
    if (event_log_.is_open() && !event_log_.append(event_csv_row(entry, local_iso_time_text)))
        stop_on_failure(File::Events, event_log_);
}

std::optional<Recorder::Failure> Recorder::start(const QString &path)
{
    stop_reason_.clear();
    if (!log_.open(path, log_header())) {
        const Failure failure{File::Log, log_.path(), log_.error_text()};
        stop();
        return failure;
    }
    if (!event_log_.open(event_log_path(path), event_csv_header())) {
        const Failure failure{File::Events, event_log_.path(), event_log_.error_text()};
        stop();
        return failure;
    }
    return std::nullopt;
}

void Recorder::stop()
{
    log_.close();
    event_log_.close();
}

void Recorder::stop_on_failure(File file, const TrendLog &failed)
{
    // Copied before stop(), since `failed` refers to one of the logs that stop() closes.
    const Failure failure{file, failed.path(), failed.error_text()};
    stop();
    // Set before the signal, so that slots can already read it.
    stop_reason_ = failure.reason;
    emit stopped_on_failure(failure);
}
