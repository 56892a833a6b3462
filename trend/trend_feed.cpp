#include "app/kestrane.h"

#include <QStatusBar>

#include "commands/reply.h"
#include "trend/trend_tab.h"

void Kestrane::setup_trend_tab()
{
    trend_tab = new TrendTab(ui.tabWidget);
    ui.tabWidget->addTab(trend_tab, tr("Trend"));
    connect(trend_tab, &TrendTab::log_stopped, this,
        [this](const QString &message) { ui.statusbar->showMessage(message, TrendTab::LOG_STOPPED_MESSAGE_MS); });
}

void Kestrane::record_reading(TrendQuantity quantity, const ParsedNumber &reading)
{
    if (reading.ok)
        trend_tab->add_reading(quantity, reading.value);
}
