#pragma once

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QFont>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "trend/event_list.h"
#include "trend/recorder.h"
#include "trend/trend_csv.h"
#include "trend/trend_store.h"

class QComboBox;
class QGraphicsLineItem;
class QGraphicsSimpleTextItem;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace QtCharts {
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

// The "Trend" page: plots of the readbacks over a chosen time window, fault
// events and link changes on the time axis, export of the window as CSV and
// PNG, and the row that shows and steers the window's recorder (the continuous
// log with its event file). It records whether or not it is shown; it draws
// only while shown. Every event it records, its own and those it is told of,
// it tells on with event_recorded.
class TrendTab : public QWidget
{
    Q_OBJECT

public:
    // The recorder outlives the page.
    explicit TrendTab(Recorder &recorder, QWidget *parent = nullptr);
    ~TrendTab() override;

    // A reading that a readback parsed, taken at the time it arrived.
    void add_reading(Quantity quantity, double value);
    void add_status(qint32 status);
    // The link went down (after it was up) or came up over this transport:
    // the curves break, the latest values are forgotten and the change is an event.
    void link_down(const QString &transport);
    void link_up(const QString &transport);
    // Something else that happened now, for the event list and the event file.
    void record_event(EventKind kind, const QString &text);
    // A cycling run started or ended now: marked on the time axis, and an event with this text.
    void mark_cycle(bool started, const QString &text);
    // The supply stopped answering, or answers again: marked on the time
    // axis and an event; after a stop every curve breaks.
    void mark_answering(bool answering);
    // The operator's limits of the set-point: the current's axis spans at
    // least a small share of them.
    void set_current_limits(double low, double high);
    // The least span of a quantity's value axis.
    double minimum_span(Quantity quantity) const { return minimum_span_[int(quantity)]; }

    // Milliseconds since the epoch on a clock that never goes backwards.
    qint64 now_ms() const;
    TrendStore &store() { return store_; }
    const TrendLog &log() const { return recorder_.log(); }
    // Draws the window now.
    void redraw();
    // The window on the time axis that the plots show.
    qint64 window_ms() const;
    qint64 window_end_ms() const;
    int redraw_interval_ms() const { return redraw_timer_.interval(); }
    // The whole texts of the event marks drawn on the time axis, oldest first.
    QStringList event_mark_texts() const;
    const TrendLog &event_log() const { return recorder_.event_log(); }

    // How long the window's status bar says that logging stopped.
    static constexpr int LOG_STOPPED_MESSAGE_MS = 10000;
    // While shown, the page redraws about once per pixel of its time axis,
    // within these bounds.
    static constexpr int REDRAW_MS = 1000;
    static constexpr int MAX_REDRAW_MS = 10000;

signals:
    // Logging stopped on a failure, for the window's status bar.
    void log_stopped(const QString &message);
    void event_recorded(const EventEntry &entry);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Plot;
    struct Curve;

    // The page's groups: the time window and export row, the plots, the log row.
    QLayout *build_controls();
    void build_plots();
    QWidget *build_log_row();
    void connect_controls();
    void add_piece(Curve *curve);
    void redraw_tick();
    void update_curves(qint64 from_ms, qint64 to_ms);
    void update_event_marks(qint64 from_ms, qint64 to_ms);
    void set_paused(bool paused);
    void export_csv();
    void export_png();
    void choose_log_file();
    void set_logging(bool on);
    void add_event(qint64 t_ms, EventKind kind, const QString &text);
    void stop_logging_with_box(const Recorder::Failure &failure);
    void stopped_on_failure(const Recorder::Failure &failure);
    void show_log_state();

    Recorder &recorder_;
    TrendStore store_;
    bool link_up_ = false;
    double minimum_span_[QUANTITY_COUNT] = {};
    qint64 clock_base_ms_ = 0;
    QElapsedTimer clock_;
    qint64 paused_end_ms_ = -1;
    QTimer redraw_timer_;

    QComboBox *window_combo_ = nullptr;
    QPushButton *pause_button_ = nullptr;
    QPushButton *export_csv_button_ = nullptr;
    QPushButton *export_png_button_ = nullptr;
    QLineEdit *log_file_edit_ = nullptr;
    QPushButton *log_file_button_ = nullptr;
    QPushButton *log_button_ = nullptr;
    QLabel *log_state_label_ = nullptr;

    QFont mark_font_;
    std::vector<std::unique_ptr<Plot>> plots_;
    std::vector<std::unique_ptr<Curve>> curves_;
    QStringList event_marks_;
};
