#include "app/kestrane.h"

#include <QSettings>
#include <QStatusBar>

#include "app/settings_store.h"
#include "cycling/cycle_page.h"
#include "trend/event_page.h"
#include "trend/recorder.h"
#include "trend/trend_tab.h"

// The pages after "Device Info": Trend, Events and Cycling. They hear of the
// window's readings, status words, link changes and actions through its
// signals, tied here; no other file of the window reaches them but its own.
// The recorder of the continuous log hears of them the same way, and goes on
// whatever becomes of the Trend page that shows it.
void Kestrane::setup_pages()
{
    recorder = new Recorder(this);
    trend_tab = new TrendTab(*recorder, ui.tabWidget);
    ui.tabWidget->addTab(trend_tab, tr("Trend"));
    event_page = new EventPage(ui.tabWidget);
    ui.tabWidget->addTab(event_page, tr("Events"));
    cycle_page = new CyclePage(ui.tabWidget);
    ui.tabWidget->addTab(cycle_page, tr("Cycling"));
    {
        const QSettings store = settings_store();
        cycle_page->set_plan(CyclePage::stored_plan(store));
    }

    connect(this, &Kestrane::reading_shown, trend_tab, [this](Quantity quantity, const Readout &readout) {
        if (readout.number.ok)
            trend_tab->add_reading(quantity, readout.number.value);
    });
    connect(this, &Kestrane::reading_shown, recorder, [this](Quantity quantity, const Readout &readout) {
        if (readout.number.ok)
            recorder->add_reading(quantity, readout.number.value);
    });
    connect(this, &Kestrane::reading_shown, this, [this](Quantity quantity, const Readout &readout) {
        if (quantity == Quantity::Current)
            feed_cycle_current(readout.number);
    });
    connect(this, &Kestrane::status_read, trend_tab, [this](const StatusWord &word) {
        if (word.ok)
            trend_tab->add_status(word.value);
    });
    connect(this, &Kestrane::status_read, recorder, [this](const StatusWord &word) {
        if (word.ok)
            recorder->add_status(word.value);
    });
    connect(this, &Kestrane::status_read, this, &Kestrane::feed_cycle_status);
    // The run under way first: a run that the link's drop ends is marked on
    // the trend before the drop.
    connect(this, &Kestrane::link_changed, this, [this](bool up) {
        if (!up)
            cycle_link_down();
    });
    connect(this, &Kestrane::link_changed, trend_tab, [this](bool up, const QString &transport) {
        if (up)
            trend_tab->link_up(transport);
        else
            trend_tab->link_down(transport);
    });
    connect(this, &Kestrane::link_changed, recorder, &Recorder::forget_readings);
    connect(this, &Kestrane::link_changed, cycle_page, &CyclePage::set_link_up);
    connect(this, &Kestrane::action_recorded, trend_tab,
        [this](const QString &text) { trend_tab->record_event(EventKind::Operator, text); });
    connect(this, &Kestrane::cycle_marked, trend_tab, &TrendTab::mark_cycle);
    connect(this, &Kestrane::answering_changed, trend_tab, &TrendTab::mark_answering);
    connect(this, &Kestrane::current_limits_changed, trend_tab, &TrendTab::set_current_limits);

    connect(trend_tab, &TrendTab::event_recorded, event_page, &EventPage::add_event);
    connect(trend_tab, &TrendTab::event_recorded, recorder, &Recorder::record_event);
    connect(trend_tab, &TrendTab::log_stopped, this,
        [this](const QString &message) { ui.statusbar->showMessage(message, TrendTab::LOG_STOPPED_MESSAGE_MS); });
    connect(cycle_page, &CyclePage::start_requested, this, &Kestrane::start_cycle);
    connect(cycle_page, &CyclePage::abort_requested, this, [this] { abort_cycle(tr("aborted by the operator")); });

    trend_tab->set_current_limits(ui.current_spin->minimum(), ui.current_spin->maximum());
    setup_answer_notice();
    // Nothing has been read yet.
    record_link(false);
}
