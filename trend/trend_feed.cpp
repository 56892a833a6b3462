#include "app/kestrane.h"

#include "commands/reply.h"
#include "trend/trend_tab.h"

void Kestrane::setup_trend_tab()
{
    trend_tab = new TrendTab(ui.tabWidget);
    ui.tabWidget->addTab(trend_tab, tr("Trend"));
}

void Kestrane::record_reading(TrendQuantity quantity, const ParsedNumber &reading)
{
    if (reading.ok)
        trend_tab->add_reading(quantity, reading.value);
}
