#include "app/kestrane.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/label_color.h"
#include "cycling/cycle_page.h"
#include "link/command_codes.h"

namespace {
// The banner is shown again at every tick of a run: its palette changes only with its colour.
void set_banner_color(QWidget *banner, const QColor &color)
{
    if (banner->palette().color(QPalette::Window) != color)
        banner->setPalette(QPalette(color));
}
} // namespace

void Kestrane::setup_cycle_display()
{
    run_banner = new QFrame(ui.Main);
    run_banner->setObjectName(QStringLiteral("run_banner"));
    run_banner->setFrameShape(QFrame::StyledPanel);
    run_banner->setAutoFillBackground(true);
    run_banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *row = new QHBoxLayout(run_banner);
    row->setObjectName(QStringLiteral("run_banner_layout"));
    run_banner_label = new QLabel(run_banner);
    run_banner_label->setObjectName(QStringLiteral("run_banner_label"));
    run_banner_label->setWordWrap(true);
    QFont bold = run_banner_label->font();
    bold.setBold(true);
    run_banner_label->setFont(bold);
    run_banner_abort_button = new QPushButton(tr("ABORT RUN"), run_banner);
    run_banner_abort_button->setObjectName(QStringLiteral("run_banner_abort_button"));
    run_banner_dismiss_button = new QPushButton(tr("Dismiss"), run_banner);
    run_banner_dismiss_button->setObjectName(QStringLiteral("run_banner_dismiss_button"));
    row->addWidget(run_banner_label, 1);
    row->addWidget(run_banner_abort_button);
    row->addWidget(run_banner_dismiss_button);
    // Below the form's own widgets, so that their places stay as the form has them.
    ui.verticalLayout_10->addWidget(run_banner);
    run_banner->hide();

    connect(run_banner_abort_button, &QPushButton::clicked, this,
        [this] { abort_cycle(tr("aborted from the Main page")); });
    connect(run_banner_dismiss_button, &QPushButton::clicked, run_banner, &QWidget::hide);

    connect(this, &Kestrane::current_limits_changed, cycle_page, &CyclePage::set_current_limits);
    cycle_page->set_current_limits(ui.current_spin->minimum(), ui.current_spin->maximum());
}

void Kestrane::show_run_banner()
{
    if (!cycle_run)
        return;
    const cycle::Progress progress = cycle_run->progress();
    QString where;
    if (cycle_run->ending_decided())
        where = tr("ending: %1").arg(cycle_run->step_text());
    else if (progress.leg == 0)
        where = tr("starting: %1").arg(cycle_run->step_text());
    else if (progress.cycle > 0)
        where = tr("leg %1 of %2, cycle %3 of %4, to %5 A")
                    .arg(progress.leg)
                    .arg(progress.legs)
                    .arg(progress.cycle)
                    .arg(progress.cycles)
                    .arg(format_fixed(progress.target_a, ui.current_spin->decimals()));
    else
        where = tr("leg %1 of %2, approach to the set-point %3 A")
                    .arg(progress.leg)
                    .arg(progress.legs)
                    .arg(format_fixed(progress.target_a, ui.current_spin->decimals()));
    run_banner_label->setText(tr("Cycling run under way: %1").arg(where));
    set_banner_color(run_banner, COLOR_YELLOW);
    run_banner_abort_button->setVisible(true);
    run_banner_abort_button->setEnabled(!cycle_run->ending_decided());
    run_banner_dismiss_button->setVisible(false);
    run_banner->show();
}

void Kestrane::show_run_end(bool reached, const QString &reason)
{
    // The Current field holds what the supply was last told: the set-point
    // reached, or the last one the run sent; one press on SET CURRENT then
    // does not ramp anywhere else. A SET CURRENT that ended the run and waits
    // in the queue sends the field as the operator left it.
    if (cycle_last_setpoint && !command_queue.contains(CMD_SET_CURRENT))
        ui.current_spin->setValue(*cycle_last_setpoint);
    cycle_last_setpoint.reset();
    if (reached) {
        run_banner->hide();
        return;
    }
    run_banner_label->setText(tr("The cycling run stopped early: %1. The Current field holds %2 A.")
                                  .arg(reason, format_fixed(ui.current_spin->value(), ui.current_spin->decimals())));
    set_banner_color(run_banner, COLOR_RED);
    run_banner_abort_button->setVisible(false);
    run_banner_dismiss_button->setVisible(true);
    run_banner->show();
}
