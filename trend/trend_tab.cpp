/*
 * Draws timestamped readings and events as two stacked charts and steers a recorder from the same
 * page. Readings, status words and link or cycle changes are stamped with now_ms() and put in
 * store_; the charts learn of them only when redraw() next reads the store. redraw() fixes the
 * time axis first, then rebuilds the curves and value axes through update_curves(), then places
 * the marks, which are mapped through the axes just set. paused_end_ms_ decides whether the window
 * follows the clock or stands still, and both drawing and the CSV export take their end from it.
 * The plots must be built before anything can call redraw(), so the constructor connects the
 * signals last.
 */
#include "trend/trend_tab.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QValueAxis>

#include "app/settings_store.h"
#include "trend/export_file.h"
#include "trend/later_box.h"
#include "trend/mark_layout.h"

using namespace QtCharts;

namespace {
// The chosen path is kept in the settings under this key: choose_log_file() writes it and
// build_log_row() reads it back.
const QString LOG_FILE_KEY = QStringLiteral("trend_log_file");
// Only marked for translation here; tr() is applied where the text is used, when a translator can
// be installed.
const char *const CSV_FILTERS = QT_TRANSLATE_NOOP("TrendTab", "CSV (*.csv);; All (*.*)");
const char *const PNG_FILTERS = QT_TRANSLATE_NOOP("TrendTab", "PNG image (*.png);; All (*.*)");
constexpr int MAX_EVENT_MARKS = 40;
// Mark texts keep this far from their line and from each other, and take at
// most this share of the plot's height, so that every line keeps a length.
constexpr qreal MARK_TEXT_GAP = 3;
constexpr qreal MARK_TEXT_SHARE = 0.75;
constexpr int TIME_AXIS_STEPS = 10;
// Readings beyond this are drawn at it, so that the axes' arithmetic stays
// finite whatever the supply sends.
constexpr double AXIS_LIMIT = 1e300;
// The least span of an axis: ten steps of what the Main page shows of the
// quantity (tenths of a volt and a degree for the DC link and the
// temperatures), 0.1 V for the output voltage; the current's follows the
// operator's limits (CURRENT_SPAN_SHARE of them) and is at least ten of its
// displayed milliamperes.
constexpr double VOLTAGE_MIN_SPAN = 0.1;
constexpr double TENTHS_MIN_SPAN = 1.0;
constexpr double CURRENT_SPAN_SHARE = 0.01;
constexpr double CURRENT_MIN_SPAN = 0.01;
// A span below this share of the values' size cannot be told apart in a double.
constexpr double RELATIVE_MIN_SPAN = 1e-12;
// Upper bound on the series one curve may have in its chart, so that a link that keeps dropping
// cannot pile up chart objects.
constexpr std::size_t MAX_PIECES = 32;

// One entry of the time window list: the text to translate and the length that the combo box
// carries as item data.
struct WindowChoice
{
    const char *text;
    qint64 ms;
};
constexpr WindowChoice WINDOW_CHOICES[] = {
    {QT_TRANSLATE_NOOP("TrendTab", "1 min"), qint64(60) * 1000},
    {QT_TRANSLATE_NOOP("TrendTab", "10 min"), qint64(10) * 60 * 1000},
    {QT_TRANSLATE_NOOP("TrendTab", "1 h"), qint64(60) * 60 * 1000},
};

// Infinite values end up at plus or minus AXIS_LIMIT; values within the limits pass unchanged.
double drawn_value(double value)
{
    return std::clamp(value, -AXIS_LIMIT, AXIS_LIMIT);
}

// Range of an axis around the values it shows, at least `min_span` wide so
// that noise looks like noise, on round numbers, with no more ticks than the
// axis has room for.
void autoscale(QValueAxis *axis, double low, double high, double min_span, int max_ticks)
{
    // Written as a negation so that it also catches NaN. An axis whose curves have no points
    // arrives with low above high and gets the plain range 0 to 1.
    if (!(low <= high)) {
        low = 0.0;
        high = 1.0;
    }
    low = drawn_value(low);
    high = drawn_value(high);
    // Halves first: neither the middle nor the span of two values within
    // AXIS_LIMIT can overflow.
    const double middle = low / 2 + high / 2;
    // Widens around the middle. With values 48.0 and 48.02 and a least span of 0.1, the middle is
    // 48.01 and the range becomes 47.96 to 48.06. The relative term keeps the span above rounding
    // error for very large values, so raw_step below stays positive and its logarithm finite.
    const double least = std::max(min_span, std::fabs(middle) * RELATIVE_MIN_SPAN);
    if (high - low < least) {
        low = middle - least / 2;
        high = middle + least / 2;
    }
    // Below three ticks the rounding outwards could not be satisfied by any factor in the loop,
    // and one tick would divide by zero.
    max_ticks = std::max(3, max_ticks);
    // Finds the smallest round step that fits. For 3 to 47 with 6 ticks the raw step is 8.8 and
    // the magnitude 1; steps 1, 2 and 5 need 45, 24 and 11 ticks, step 10 gives 0 to 50 with 6
    // ticks and ends the loop.
    const double raw_step = (high - low) / (max_ticks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw_step)));
    double step = magnitude;
    // The factor 20 is needed because rounding both ends outwards can cost an extra step. For 9 to
    // 28 with 3 ticks, step 10 gives 0 to 30 with 4 ticks, while step 20 gives 0 to 40 with 3.
    for (double factor : {1.0, 2.0, 5.0, 10.0, 20.0}) {
        step = factor * magnitude;
        const double first = std::floor(low / step) * step;
        const double last = std::ceil(high / step) * step;
        if (std::lround((last - first) / step) + 1 <= max_ticks)
            break;
    }
    const double first = std::floor(low / step) * step;
    const double last = std::ceil(high / step) * step;
    // Range and tick count belong together: the axis divides its range evenly, so only this count
    // puts the ticks on multiples of the step.
    axis->setRange(first, last);
    axis->setTickCount(int(std::lround((last - first) / step)) + 1);
}
} // namespace

// One chart with its axes and its marks. The pointers do not own: the objects belong to the Qt
// parent tree, and destroying a Plot deletes none of them.
struct TrendTab::Plot
{
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QDateTimeAxis *time_axis = nullptr;
    QValueAxis *left_axis = nullptr;
    QValueAxis *right_axis = nullptr;
    bool mark_texts = false;
    // Lines and labels are added in pairs, so index i in both vectors is the same mark. The
    // vectors only grow; items not needed are hidden and used again later.
    std::vector<QGraphicsLineItem *> mark_lines;
    std::vector<QGraphicsSimpleTextItem *> mark_labels;
};

// One quantity drawn in one plot. Curves may share a value axis, as the two temperatures do, and
// are then scaled together.
struct TrendTab::Curve
{
    Quantity quantity;
    Plot *plot = nullptr;
    // Either the left or the right axis of the plot above.
    QValueAxis *axis = nullptr;
    QString name;
    QColor color;
    // One series per stretch between gaps; the first one stands in the legend.
    std::vector<QLineSeries *> pieces;
};

TrendTab::TrendTab(Recorder &recorder, QWidget *parent)
    : QWidget(parent)
    , recorder_(recorder)
{
    setObjectName(QStringLiteral("tab_Trend"));
    // The wall clock is read once here, and now_ms() adds the steady elapsed time to it. A later
    // change of the system time therefore cannot reorder the stored readings.
    clock_base_ms_ = QDateTime::currentMSecsSinceEpoch();
    clock_.start();
    minimum_span_[int(Quantity::Voltage)] = VOLTAGE_MIN_SPAN;
    minimum_span_[int(Quantity::DcLink)] = TENTHS_MIN_SPAN;
    minimum_span_[int(Quantity::TempMosfet)] = TENTHS_MIN_SPAN;
    minimum_span_[int(Quantity::TempShunt)] = TENTHS_MIN_SPAN;
    // A starting value until the real limits are set: a span of 20 A gives the current axis a
    // least span of 0.2 A.
    set_current_limits(-10, 10);

    auto *page = new QVBoxLayout(this);
    page->setObjectName(QStringLiteral("trend_verticalLayout"));
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(2);
    page->addLayout(build_controls());
    build_plots();
    for (const std::unique_ptr<Plot> &plot : plots_)
        page->addWidget(plot->view, 1);
    page->addWidget(build_log_row());
    // Needs the state label that build_log_row() has just made.
    show_log_state();
    connect_controls();
}

// Defined here and not in the header because the unique_ptr members need Plot and Curve to be
// complete types when they are destroyed.
TrendTab::~TrendTab() = default;

// Fills the window list before connect_controls() runs, so the index change caused by the first
// item does not start a redraw while there are no plots. The layout has no parent until the caller
// adds it to the page.
QLayout *TrendTab::build_controls()
{
    auto *controls = new QHBoxLayout;
    controls->setObjectName(QStringLiteral("trend_controls_layout"));
    auto *window_label = new QLabel(tr("Time window:"), this);
    window_label->setObjectName(QStringLiteral("trend_window_label"));
    window_combo_ = new QComboBox(this);
    window_combo_->setObjectName(QStringLiteral("trend_window_comboBox"));
    for (const WindowChoice &choice : WINDOW_CHOICES)
        window_combo_->addItem(tr(choice.text), choice.ms);
    pause_button_ = new QPushButton(tr("Pause"), this);
    pause_button_->setObjectName(QStringLiteral("trend_pause_button"));
    pause_button_->setCheckable(true);
    export_csv_button_ = new QPushButton(tr("Export CSV..."), this);
    export_csv_button_->setObjectName(QStringLiteral("trend_export_csv_button"));
    export_png_button_ = new QPushButton(tr("Export PNG..."), this);
    export_png_button_->setObjectName(QStringLiteral("trend_export_png_button"));
    controls->addWidget(window_label);
    controls->addWidget(window_combo_);
    controls->addWidget(pause_button_);
    controls->addStretch(1);
    controls->addWidget(export_csv_button_);
    controls->addWidget(export_png_button_);
    return controls;
}

// Shows the path remembered in the settings, but starts no logging by itself.
QWidget *TrendTab::build_log_row()
{
    auto *log_row = new QWidget(this);
    log_row->setObjectName(QStringLiteral("trend_log_widget"));
    auto *log_layout = new QHBoxLayout(log_row);
    log_layout->setObjectName(QStringLiteral("trend_log_layout"));
    log_layout->setContentsMargins(0, 0, 0, 0);
    auto *log_label = new QLabel(tr("Log file:"), log_row);
    log_label->setObjectName(QStringLiteral("trend_log_file_label"));
    log_layout->addWidget(log_label);
    log_file_edit_ = new QLineEdit(log_row);
    log_file_edit_->setObjectName(QStringLiteral("trend_log_file_lineEdit"));
    // The path can only be changed through the file dialog, which also saves it and moves a
    // running log.
    log_file_edit_->setReadOnly(true);
    log_file_edit_->setPlaceholderText(tr("No log file chosen"));
    log_file_edit_->setText(settings_store().value(LOG_FILE_KEY).toString());
    log_file_button_ = new QPushButton(QStringLiteral("..."), log_row);
    log_file_button_->setObjectName(QStringLiteral("trend_log_file_button"));
    log_file_button_->setToolTip(tr("Choose the log file"));
    log_button_ = new QPushButton(tr("Start Logging"), log_row);
    log_button_->setObjectName(QStringLiteral("trend_log_button"));
    log_button_->setCheckable(true);
    log_state_label_ = new QLabel(log_row);
    log_state_label_->setObjectName(QStringLiteral("trend_log_state_label"));
    log_layout->addWidget(log_file_edit_, 1);
    log_layout->addWidget(log_file_button_);
    log_layout->addWidget(log_button_);
    log_layout->addWidget(log_state_label_);
    return log_row;
}

void TrendTab::connect_controls()
{
    connect(window_combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { redraw(); });
    connect(pause_button_, &QPushButton::toggled, this, &TrendTab::set_paused);
    connect(export_csv_button_, &QPushButton::clicked, this, &TrendTab::export_csv);
    connect(export_png_button_, &QPushButton::clicked, this, &TrendTab::export_png);
    connect(log_file_button_, &QPushButton::clicked, this, &TrendTab::choose_log_file);
    // toggled also fires when code changes the button's state, which is why the setChecked() calls
    // in this class are wrapped in a QSignalBlocker.
    connect(log_button_, &QPushButton::toggled, this, &TrendTab::set_logging);
    connect(&redraw_timer_, &QTimer::timeout, this, &TrendTab::redraw_tick);
    connect(&recorder_, &Recorder::stopped_on_failure, this, &TrendTab::stopped_on_failure);
}

// Builds both plots from a table. To add a curve, extend the plan and its curve_count; the axes,
// colours and legend follow from the entry.
void TrendTab::build_plots()
{
    struct CurvePlan
    {
        Quantity quantity;
        const char *name;
        QColor color;
        bool right;
    };
    struct PlotPlan
    {
        const char *view_name;
        const char *left_title;
        const char *right_title;
        bool mark_texts;
        CurvePlan curves[3];
        // The array has a fixed size of three, so this tells how many entries are real; the first
        // plot leaves its third one empty.
        int curve_count;
    };
    const PlotPlan plans[] = {
        {"trend_chartView", QT_TR_NOOP("Current [A]"), QT_TR_NOOP("Voltage [V]"), true,
            {{Quantity::Current, QT_TR_NOOP("Current"), QColor(31, 119, 180), false},
                {Quantity::Voltage, QT_TR_NOOP("Voltage"), QColor(255, 127, 14), true}, {}},
            2},
        {"trend_link_temp_chartView", QT_TR_NOOP("DC link [V]"), QT_TR_NOOP("Temp. [\u00b0C]"), false,
            {{Quantity::DcLink, QT_TR_NOOP("DC link"), QColor(44, 160, 44), false},
                {Quantity::TempMosfet, QT_TR_NOOP("MOSFET temperature"), QColor(214, 39, 40), true},
                {Quantity::TempShunt, QT_TR_NOOP("Shunt temperature"), QColor(148, 103, 189), true}},
            3},
    };

    QFont small_font = font();
    // Four fifths of the page's font, but at least 6 points: 10 points become 8. A font sized in
    // pixels reports -1 here and so gets the 6.
    small_font.setPointSizeF(std::max(6.0, small_font.pointSizeF() * 0.8));
    mark_font_ = small_font;
    for (const PlotPlan &plan : plans) {
        auto plot = std::make_unique<Plot>();
        // The window is small: plots with little room around them. The view
        // owns the chart, the chart its axes, series and marks.
        plot->chart = new QChart;
        plot->chart->setMargins(QMargins(0, 0, 0, 0));
        plot->chart->setBackgroundRoundness(0);
        plot->chart->layout()->setContentsMargins(0, 0, 0, 0);
        plot->chart->legend()->setAlignment(Qt::AlignTop);
        plot->chart->legend()->setFont(small_font);
        plot->view = new QChartView(plot->chart, this);
        plot->view->setObjectName(QString::fromLatin1(plan.view_name));
        plot->view->setMinimumHeight(120);
        plot->view->setFrameShape(QFrame::NoFrame);
        plot->time_axis = new QDateTimeAxis(plot->chart);
        plot->time_axis->setFormat(QStringLiteral("hh:mm:ss"));
        plot->left_axis = new QValueAxis(plot->chart);
        plot->left_axis->setTitleText(tr(plan.left_title));
        plot->right_axis = new QValueAxis(plot->chart);
        plot->right_axis->setTitleText(tr(plan.right_title));
        plot->left_axis->setLabelFormat(QStringLiteral("%g"));
        plot->right_axis->setLabelFormat(QStringLiteral("%g"));
        for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(plot->time_axis),
                 static_cast<QAbstractAxis *>(plot->left_axis), static_cast<QAbstractAxis *>(plot->right_axis)}) {
            axis->setLabelsFont(small_font);
            axis->setTitleFont(small_font);
        }
        plot->chart->addAxis(plot->time_axis, Qt::AlignBottom);
        plot->chart->addAxis(plot->left_axis, Qt::AlignLeft);
        plot->chart->addAxis(plot->right_axis, Qt::AlignRight);
        plot->mark_texts = plan.mark_texts;

        for (int i = 0; i < plan.curve_count; ++i) {
            const CurvePlan &c = plan.curves[i];
            // The curve keeps the plain pointer to the plot. It stays valid when the unique_ptr is
            // moved into plots_ below, because the Plot itself does not move.
            curves_.push_back(std::make_unique<Curve>(
                Curve{c.quantity, plot.get(), c.right ? plot->right_axis : plot->left_axis, tr(c.name), c.color, {}}));
        }
        plots_.push_back(std::move(plot));
    }
    // Every curve has its first piece from the start, for the legend.
    for (const std::unique_ptr<Curve> &curve : curves_)
        add_piece(curve.get());
}

// The series must be in the chart before the axes are attached, since Qt attaches only axes and
// series of the same chart. Pieces after the first hide their legend marker, so a broken curve is
// still listed once.
void TrendTab::add_piece(Curve *curve)
{
    auto *series = new QLineSeries(curve->plot->chart);
    series->setName(curve->name);
    series->setPen(QPen(curve->color, 1));
    curve->plot->chart->addSeries(series);
    series->attachAxis(curve->plot->time_axis);
    series->attachAxis(curve->axis);
    if (!curve->pieces.empty())
        for (QLegendMarker *marker : curve->plot->chart->legend()->markers(series))
            marker->setVisible(false);
    curve->pieces.push_back(series);
}

qint64 TrendTab::now_ms() const
{
    return clock_base_ms_ + clock_.elapsed();
}

void TrendTab::add_reading(Quantity quantity, double value)
{
    store_.add(quantity, now_ms(), value);
}

// One time stamp serves the stored status and the events derived from it, so a mark on the axis
// and its entry in the event list agree. A status that yields no events is stored silently.
void TrendTab::add_status(qint32 status)
{
    const qint64 t = now_ms();
    for (const TrendEvent &event : store_.add_status(t, status))
        add_event(t, EventKind::Fault, fault_event_text(event));
}

// Only the first call after link_up() makes a mark and an event. Further calls, and calls before
// the first link, just break the curves, so repeated connect attempts do not flood the event list.
void TrendTab::link_down(const QString &transport)
{
    const qint64 t = now_ms();
    // A connect attempt that never made a link ends in the same state.
    if (!link_up_) {
        store_.mark_gap(t);
        return;
    }
    link_up_ = false;
    store_.mark_link(t, false);
    add_event(t, EventKind::Link, tr("link down (%1)").arg(transport));
}

// Unlike link_down() this does not look at link_up_: each call leaves a mark and an event.
void TrendTab::link_up(const QString &transport)
{
    const qint64 t = now_ms();
    // Nothing of an earlier link joins the curves of this one.
    link_up_ = true;
    store_.mark_link(t, true);
    add_event(t, EventKind::Link, tr("link up (%1)").arg(transport));
}

void TrendTab::record_event(EventKind kind, const QString &text)
{
    add_event(now_ms(), kind, text);
}

// The store gets the mark for the time axis and the listeners get the text, both with the same
// time.
void TrendTab::mark_cycle(bool started, const QString &text)
{
    const qint64 t = now_ms();
    store_.mark_cycle(t, started);
    add_event(t, EventKind::Cycle, text);
}

void TrendTab::mark_answering(bool answering)
{
    const qint64 t = now_ms();
    store_.mark_answering(t, answering);
    add_event(t, EventKind::Link, answering ? tr("supply answering again") : tr("supply stopped answering"));
}

// Only announces the event and does not touch the store. What comes in through record_event()
// alone therefore gets no mark on the plots.
void TrendTab::add_event(qint64 t_ms, EventKind kind, const QString &text)
{
    const EventEntry entry{t_ms, kind, text};
    emit event_recorded(entry);
}

// The order of the limits does not matter. Limits of -10 and 10 give 0.2 A; -0.2 and 0.2 would
// give 0.004 A and are raised to 0.01 A, as is a span that is not finite. The axis changes at the
// next redraw.
void TrendTab::set_current_limits(double low, double high)
{
    const double span = std::fabs(high - low);
    minimum_span_[int(Quantity::Current)]
        = std::isfinite(span) ? std::max(CURRENT_MIN_SPAN, span * CURRENT_SPAN_SHARE) : CURRENT_MIN_SPAN;
}

qint64 TrendTab::window_ms() const
{
    return window_combo_->currentData().toLongLong();
}

// A negative paused_end_ms_ means live, so the end is the present moment and differs from call to
// call. Take it once per operation and pass it on.
qint64 TrendTab::window_end_ms() const
{
    return paused_end_ms_ >= 0 ? paused_end_ms_ : now_ms();
}

QStringList TrendTab::event_mark_texts() const
{
    return event_marks_;
}

// Draws at once so that what arrived while the page was hidden appears without waiting for the
// timer; redraw() then sets the proper interval.
void TrendTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    redraw_timer_.start(REDRAW_MS);
    redraw();
}

// Only the drawing stops; readings still reach the store while the page is hidden.
void TrendTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    redraw_timer_.stop();
}

void TrendTab::redraw()
{
    // Live, the time axis moves on in steps of a tenth of the window, so that
    // its labels stay put between steps; paused, it ends where the pause began.
    const qint64 to_ms = window_end_ms();
    // For the 1 min window the step is 6000 ms. A time of 100000 ms gives an axis end of 102000
    // and a start of 42000, which hold until 102000 is reached. The end is always later than the
    // present, even on an exact multiple. The lower bound of 1 keeps the division below valid.
    const qint64 step = std::max<qint64>(1, window_ms() / TIME_AXIS_STEPS);
    const qint64 axis_end = paused_end_ms_ >= 0 ? to_ms : (to_ms / step + 1) * step;
    const qint64 axis_start = axis_end - window_ms();
    for (const auto &plot : plots_)
        if (plot->time_axis->min().toMSecsSinceEpoch() != axis_start
            || plot->time_axis->max().toMSecsSinceEpoch() != axis_end)
            plot->time_axis->setRange(
                QDateTime::fromMSecsSinceEpoch(axis_start), QDateTime::fromMSecsSinceEpoch(axis_end));
    // The data ends at to_ms, not at axis_end; the strip between them is still in the future.
    update_curves(axis_start, to_ms);
    update_event_marks(axis_start, to_ms);
    show_log_state();
    // Once per pixel of the time axis is enough, and not more often than REDRAW_MS.
    const qreal width = std::max<qreal>(1.0, plots_.front()->chart->plotArea().width());
    // With a plot 500 pixels wide, 1 min gives 120 ms and is raised to 1000, 10 min gives 1200 ms
    // and 1 h gives 7200 ms. The width is at least 1 so that a plot without a size does not divide
    // by zero.
    const int interval = int(std::clamp<qint64>(qint64(double(window_ms()) / width), REDRAW_MS, MAX_REDRAW_MS));
    // Setting the interval of a running timer starts its wait anew, so it is touched only on a
    // change. On a hidden page this does not start the timer.
    if (redraw_timer_.interval() != interval)
        redraw_timer_.setInterval(interval);
}

void TrendTab::redraw_tick()
{
    // A paused plot stands still; only the log's state moves on.
    if (paused_end_ms_ >= 0)
        show_log_state();
    else
        redraw();
}

// Works in two passes: first each curve gets its points and widens the range of its value axis,
// then each axis is scaled once, when all its curves are known.
void TrendTab::update_curves(qint64 from_ms, qint64 to_ms)
{
    struct Range
    {
        QValueAxis *axis = nullptr;
        Plot *plot = nullptr;
        // The range starts inside out, so the first value sets both ends. If no value comes it
        // stays that way, and autoscale() falls back to its default range.
        double low = HUGE_VAL;
        double high = -HUGE_VAL;
        double min_span = 0.0;
    };
    std::vector<Range> ranges;
    // Finds or adds the range of the curve's axis. The reference is valid only until the next
    // call, which may grow the vector, so it is not kept beyond one curve.
    const auto range_of = [this, &ranges](Curve *curve) -> Range & {
        const double min_span = minimum_span(curve->quantity);
        for (Range &range : ranges)
            if (range.axis == curve->axis) {
                // Curves on a shared axis may ask for different least spans; the largest one wins.
                range.min_span = std::max(range.min_span, min_span);
                return range;
            }
        ranges.push_back({curve->axis, curve->plot, HUGE_VAL, -HUGE_VAL, min_span});
        return ranges.back();
    };

    for (const auto &curve : curves_) {
        // At most about one point per pixel of the plot's width: the cost of
        // drawing grows with the points.
        const int buckets = std::max(50, int(curve->plot->chart->plotArea().width() / 4));
        std::vector<QVector<QPointF>> segments = trend_segments(store_, curve->quantity, from_ms, to_ms, buckets);
        // Each stretch between link drops is a series of its own; a window
        // with more of them than MAX_PIECES shows its newest ones.
        if (segments.size() > MAX_PIECES)
            segments.erase(segments.begin(), segments.end() - std::ptrdiff_t(MAX_PIECES));
        // After this loop and the next one there are exactly as many pieces as segments, or a
        // single piece when there are no segments.
        while (curve->pieces.size() < segments.size())
            add_piece(curve.get());
        // Series the window no longer needs are given back (the first stays, for the legend).
        while (curve->pieces.size() > std::max<std::size_t>(1, segments.size())) {
            // Removed from the chart, the series is ours again.
            const std::unique_ptr<QLineSeries> spare(curve->pieces.back());
            curve->pieces.pop_back();
            curve->plot->chart->removeSeries(spare.get());
        }
        // Asked for even when the curve has no segments, so that its axis is still scaled.
        Range &range = range_of(curve.get());
        for (std::size_t i = 0; i < curve->pieces.size(); ++i) {
            // Reached only by the first piece of a curve without data in the window. It is emptied
            // rather than removed, and only if it holds points, to save a needless update.
            if (i >= segments.size()) {
                if (curve->pieces[i]->count() > 0)
                    curve->pieces[i]->clear();
                continue;
            }
            for (QPointF &p : segments[i]) {
                // The point itself is changed, so that the curve and the range of its axis use the
                // same limited value.
                p.setY(drawn_value(p.y()));
                range.low = std::min(range.low, p.y());
                range.high = std::max(range.high, p.y());
            }
            // Replacing all points in one call makes the chart update once instead of once per
            // point.
            curve->pieces[i]->replace(segments[i]);
        }
    }
    // A tick label takes about this many pixels of the plot's height.
    constexpr qreal TICK_ROOM_PX = 24;
    // A plot area 120 pixels high allows 6 ticks. For very low plots autoscale() raises the number
    // to its own minimum of 3.
    for (const Range &range : ranges)
        autoscale(range.axis, range.low, range.high, range.min_span,
            int(range.plot->chart->plotArea().height() / TICK_ROOM_PX) + 1);
}

// Picks the events of the window, measures their texts, lets place_mark_texts() arrange them, then
// applies the result to the graphics items. The vectors shown, event_marks_, marks and places are
// all indexed alike, oldest first.
void TrendTab::update_event_marks(qint64 from_ms, qint64 to_ms)
{
    const std::deque<TrendEvent> &events = store_.events();
    // Both searches are binary and rely on the store's events being in order of time. Events
    // exactly at from_ms or to_ms are included.
    const auto first = std::lower_bound(
        events.begin(), events.end(), from_ms, [](const TrendEvent &e, qint64 t) { return e.t_ms < t; });
    const auto last = std::upper_bound(
        events.begin(), events.end(), to_ms, [](qint64 t, const TrendEvent &e) { return t < e.t_ms; });
    // The newest marks when there are more than fit.
    const auto begin = last - first > MAX_EVENT_MARKS ? last - MAX_EVENT_MARKS : first;
    // With 55 events in the window the 15 oldest are left out.
    std::vector<TrendEvent> shown(begin, last);

    event_marks_.clear();
    for (const TrendEvent &event : shown)
        event_marks_ << fault_event_text(event);

    for (const auto &plot : plots_) {
        // Items are made only when more are needed than ever before. The chart is their parent and
        // deletes them.
        while (plot->mark_lines.size() < shown.size()) {
            auto *line = new QGraphicsLineItem(plot->chart);
            line->setZValue(10);
            plot->mark_lines.push_back(line);
            auto *label = new QGraphicsSimpleTextItem(plot->chart);
            label->setFont(mark_font_);
            label->setZValue(11);
            plot->mark_labels.push_back(label);
        }
        const QRectF area = plot->chart->plotArea();
        // The mapping from time to pixels needs a series of this chart. Any curve of the plot will
        // do, because they share the time axis and only x is used; the first piece always exists.
        QLineSeries *anchor = nullptr;
        for (const auto &curve : curves_)
            if (curve->plot == plot.get() && !anchor)
                anchor = curve->pieces.front();
        // Without a plot area there are no marks, and the loop at the end then hides all existing
        // items.
        const bool drawn = anchor && !area.isEmpty();

        // Where each mark stands and, on the plot with texts, where its text goes.
        std::vector<MarkText> marks;
        QStringList short_texts;
        qreal text_height = 0;
        for (std::size_t i = 0; i < shown.size() && drawn; ++i) {
            MarkText mark;
            mark.x = plot->chart->mapToPosition(QPointF(double(shown[i].t_ms), 0.0), anchor).x();
            if (plot->mark_texts) {
                // The label doubles as a measuring tool: it is given the short and then the full
                // text to learn both widths. The text it finally shows is set after the placing.
                QGraphicsSimpleTextItem *label = plot->mark_labels[i];
                short_texts << event_mark_short_text(shown[i]);
                label->setText(short_texts.back());
                mark.short_width = label->boundingRect().width();
                label->setText(event_marks_.at(int(i)));
                mark.full_width = label->boundingRect().width();
                text_height = std::max(text_height, label->boundingRect().height());
            }
            marks.push_back(mark);
        }
        // An area 240 pixels high and texts 12 high give 240 * 0.75 / 15 = 12 rows. A plot without
        // texts has a text height of 0 and gets no rows.
        const int rows = text_height > 0 ? int(area.height() * MARK_TEXT_SHARE / (text_height + MARK_TEXT_GAP)) : 0;
        const std::vector<MarkPlace> places = place_mark_texts(marks, area, text_height, MARK_TEXT_GAP, rows);

        for (std::size_t i = 0; i < plot->mark_lines.size(); ++i) {
            QGraphicsLineItem *line = plot->mark_lines[i];
            QGraphicsSimpleTextItem *label = plot->mark_labels[i];
            if (i >= marks.size()) {
                line->hide();
                label->hide();
                continue;
            }
            const TrendEvent &event = shown[i];
            const MarkPlace &place = places[i];
            const bool cycling = event.kind == TrendEventKind::CycleStart || event.kind == TrendEventKind::CycleEnd;
            const bool answer = event.kind == TrendEventKind::AnswerLost || event.kind == TrendEventKind::AnswerBack;
            // Red for a fault that appeared, green for one that went away, blue for cycling,
            // orange for the supply's answering and grey for the rest, such as link changes.
            const QColor color = event.kind == TrendEventKind::Fault
                ? (event.appeared ? QColor(200, 0, 0) : QColor(0, 140, 0))
                : cycling ? QColor(0, 80, 200)
                : answer  ? QColor(190, 90, 0)
                          : QColor(90, 90, 90);
            line->setPen(QPen(color, 1, Qt::DashLine));
            // The line runs from where the placing lets it start, clear of the texts, down to the
            // bottom of the plot.
            line->setLine(marks[i].x, place.line_top, marks[i].x, area.bottom());
            line->setToolTip(event_marks_.at(int(i)));
            line->show();
            // A mark without room for its text keeps its line, whose tool tip still tells the
            // whole text.
            if (place.text == MarkPlace::None) {
                label->hide();
                continue;
            }
            label->setText(place.text == MarkPlace::Full ? event_marks_.at(int(i)) : short_texts.at(int(i)));
            label->setToolTip(event_marks_.at(int(i)));
            label->setBrush(color);
            label->setPos(place.box.topLeft());
            label->show();
        }
    }
}

// Pausing freezes only the end of the window. Readings go on into the store, another window length
// can still be chosen and ends at the same moment, and resuming jumps back to the present.
void TrendTab::set_paused(bool paused)
{
    paused_end_ms_ = paused ? now_ms() : -1;
    pause_button_->setText(paused ? tr("Resume") : tr("Pause"));
    redraw();
}

void TrendTab::export_csv()
{
    // The window is fixed before the export begins, so time spent in it does not shift the rows.
    // It ends at the present moment and not at the rounded end of the time axis, so when live it
    // starts a little earlier than the plot does.
    const qint64 to_ms = window_end_ms();
    const qint64 from_ms = to_ms - window_ms();
    export_to_file(this, tr("Export trend data"), tr(CSV_FILTERS), QIODevice::Text,
        [&]() -> std::optional<QByteArray> { return trend_window_csv(store_, from_ms, to_ms).toUtf8(); });
}

void TrendTab::export_png()
{
    const auto encode = [this]() -> std::optional<QByteArray> {
        // Brings the plots up to date first, as the last timed redraw may be seconds old.
        redraw();
        // Both plots, one above the other.
        QList<QPixmap> parts;
        int width = 0, height = 0;
        for (const auto &plot : plots_) {
            parts << plot->view->grab();
            width = std::max(width, parts.back().width());
            height += parts.back().height();
        }
        // The widest plot sets the width and the heights add up: two plots of 800 by 300 make 800
        // by 600. At least one pixel each way, because an image without a size is null and cannot
        // be painted on.
        QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        int y = 0;
        for (const QPixmap &part : parts) {
            painter.drawPixmap(0, y, part);
            y += part.height();
        }
        // The painter must let go of the image before it is encoded.
        painter.end();
        // Encoded whole first, so that the file gets all of it or nothing.
        QByteArray encoded;
        QBuffer buffer(&encoded);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return std::nullopt;
        return encoded;
    };
    // NotOpen is zero and so adds no open flags: the picture's bytes must not undergo the line end
    // translation that Text asks for with the CSV.
    export_to_file(this, tr("Export trend plot"), tr(PNG_FILTERS), QIODevice::NotOpen, encode);
}

void TrendTab::choose_log_file()
{
    // Logging appends: choosing a file that exists is not overwriting it.
    const QString path = QFileDialog::getSaveFileName(this, tr("Choose the log file"), QStringLiteral(".."),
        tr(CSV_FILTERS), nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty path means that the dialog was cancelled; the previous file stays chosen and a
    // running log goes on.
    if (path.isEmpty())
        return;
    log_file_edit_->setText(path);
    settings_store().setValue(LOG_FILE_KEY, path);
    // A running log moves to the new file.
    if (recorder_.is_logging())
        set_logging(true);
}

// Brings recorder, button and state label into line. It is called by the button, by
// choose_log_file() to move a running log, and by stop_logging_with_box() to switch off after a
// failed start.
void TrendTab::set_logging(bool on)
{
    // Without a file the operator is asked for one. If the dialog is cancelled the path is still
    // empty, and the next branch puts the button back to off.
    if (on && log_file_edit_->text().isEmpty())
        choose_log_file();
    if (!on || log_file_edit_->text().isEmpty()) {
        recorder_.stop();
        // Without the blocker, unchecking the button would emit toggled and enter this method
        // again.
        const QSignalBlocker blocker(log_button_);
        log_button_->setChecked(false);
        log_button_->setText(tr("Start Logging"));
        show_log_state();
        return;
    }
    // The events go to a file of their own beside the log.
    if (const std::optional<Recorder::Failure> failure = recorder_.start(log_file_edit_->text())) {
        stop_logging_with_box(*failure);
        return;
    }
    const QSignalBlocker blocker(log_button_);
    log_button_->setChecked(true);
    log_button_->setText(tr("Stop Logging"));
    show_log_state();
}

void TrendTab::stop_logging_with_box(const Recorder::Failure &failure)
{
    const QString text = failure.file == Recorder::File::Log ? tr("Could not open the log file %1:\n%2")
                                                             : tr("Could not open the event file %1:\n%2");
    // Both texts go in with one arg() call, so a percent sign and digit within the path are not
    // taken for a place marker.
    const QString message = text.arg(QDir::toNativeSeparators(failure.path), failure.reason);
    // Switched off before the box opens, so the page behind it already shows the right state.
    set_logging(false);
    QMessageBox::warning(this, tr("Kestrane"), message, QMessageBox::Ok);
}

void TrendTab::stopped_on_failure(const Recorder::Failure &failure)
{
    // The failure came from a poll tick: say it at once on the page and in
    // the status bar, and leave the box for when the tick has returned, so
    // that polling goes on while it is open.
    const QString text = failure.file == Recorder::File::Log
        ? tr("Could not write the log file %1:\n%2\nLogging has stopped.")
        : tr("Could not write the event file %1:\n%2\nLogging has stopped.");
    const QString reason = failure.reason;
    const QString message = text.arg(QDir::toNativeSeparators(failure.path), reason);
    // Blocked so that unchecking does not run set_logging(), which would call the recorder's
    // stop() from within its own failure signal.
    const QSignalBlocker blocker(log_button_);
    log_button_->setChecked(false);
    log_button_->setText(tr("Start Logging"));
    show_log_state();
    emit log_stopped(tr("Logging stopped: %1").arg(reason));
    warn_after_return(this, tr("Kestrane"), message);
}

// A running log comes first, then the reason of the last stop if there is one, then the plain idle
// text. The row count is passed as the number for %n, so that translations can choose the plural
// form.
void TrendTab::show_log_state()
{
    if (recorder_.is_logging())
        log_state_label_->setText(tr("%n row(s) written", nullptr, int(recorder_.log().rows_written())));
    else if (!recorder_.stop_reason().isEmpty())
        log_state_label_->setText(tr("Logging stopped: %1").arg(recorder_.stop_reason()));
    else
        log_state_label_->setText(tr("Not logging"));
}
