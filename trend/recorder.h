#pragma once

#include <optional>

#include <QObject>
#include <QString>

#include "trend/event_list.h"
#include "trend/trend_csv.h"
#include "trend/trend_log.h"

// The continuous log and its event file, and the latest readings that a log
// row holds. The window owns it and feeds it the readings, status words, link
// changes and events it tells the pages of; it records whether or not any
// page exists. The Trend page shows it and starts and stops it.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Which of the two files failed.
    enum class File { Log, Events };
    struct Failure
    {
        File file = File::Log;
        QString path;
        QString reason;
    };

    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // A reading that a readback parsed. A current reading also writes a log
    // row while logging is on.
    void add_reading(Quantity quantity, double value);
    void add_status(qint32 status);
    // The link came up or went down: nothing of the old link is still latest.
    void forget_readings();
    // An event, for the event file while logging is on.
    void record_event(const EventEntry &entry);

    // Logging starts (or moves) to the log file at this path and the event
    // file beside it; when either cannot be opened, nothing is logged and
    // the failure says which and why.
    std::optional<Failure> start(const QString &path);
    void stop();

    bool is_logging() const { return log_.is_open(); }
    const TrendLog &log() const { return log_; }
    const TrendLog &event_log() const { return event_log_; }
    // Why logging stopped on its own, until it starts again; empty otherwise.
    QString stop_reason() const { return stop_reason_; }

signals:
    // A write failed: logging has stopped, both files are closed.
    void stopped_on_failure(const Recorder::Failure &failure);

private:
    void stop_on_failure(File file, const TrendLog &failed);

    TrendLog log_;
    TrendLog event_log_;
    LatestReadings latest_;
    QString stop_reason_;
};
