/*
 * Builds the page on which an operator enters a cycling run and follows it, and turns the form
 * into a cycle::Plan and back. A press of Start first passes typed_field_refused; only then does
 * start_requested go out, and the receiver fetches the numbers through plan(). The signal carries
 * no data, so the widgets are the one place where the parameters live until a run copies them.
 * stored_plan and store_plan move the same plan through QSettings without touching the widgets.
 * The two flags link_up_ and running_ decide which button is enabled, and show_running,
 * show_progress and show_end draw what the run reports.
 */
#include "cycling/cycle_page.h"

#include <cmath>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/label_color.h"
#include "app/typed_field.h"
#include "commands/reply.h"
#include "link/supply_protocol.h"

namespace {
// The fields take any current the supply's commands can carry; the operator's
// limits are checked when the run starts.
constexpr double FIELD_CURRENT_LIMIT_A = 1000.0;
// QProgressBar counts in whole numbers, so a fraction from 0 to 1 is scaled to this many steps:
// 0.25 becomes 250.
constexpr int PROGRESS_STEPS = 1000;

// stored_plan and store_plan share these keys. A renamed key leaves the value saved under the old
// name unread, and the default comes back for it.
const char KEY_UPPER[] = "cycle_upper";
const char KEY_LOWER[] = "cycle_lower";
const char KEY_CYCLES[] = "cycle_cycles";
const char KEY_HOLD_UPPER[] = "cycle_hold_upper";
const char KEY_HOLD_LOWER[] = "cycle_hold_lower";
const char KEY_FINAL[] = "cycle_final";
const char KEY_APPROACH[] = "cycle_approach";
const char KEY_TOLERANCE[] = "cycle_tolerance";
const char KEY_SLEW[] = "cycle_slew";

// The decimals are set before the range because QDoubleSpinBox rounds its limits to the decimals
// in force. With the default of two, a lower limit of 0.0001 would be rounded to 0.
QDoubleSpinBox *number_field(QWidget *parent, const char *name, double low, double high, int decimals)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setDecimals(decimals);
    spin->setRange(low, high);
    return spin;
}

double stored_number(const QSettings &store, const char *key, double fallback)
{
    bool ok = false;
    const double value = store.value(QLatin1String(key)).toDouble(&ok);
    return ok ? value : fallback;
}
} // namespace

// The order matters towards the end: typed_fields_ copies the spin box pointers, so it is filled
// after the fields exist, and update_buttons needs both buttons. Every widget gets a Qt parent,
// directly or through its layout, so no destructor has to free them.
CyclePage::CyclePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tab_Cycling"));
    auto *columns = new QHBoxLayout(this);
    columns->setObjectName(QStringLiteral("cycle_horizontalLayout"));

    auto *parameters = new QGroupBox(tr("Run"), this);
    parameters->setObjectName(QStringLiteral("cycle_parameters_groupBox"));
    auto *form = new QFormLayout(parameters);
    form->setObjectName(QStringLiteral("cycle_formLayout"));
    upper_spin_ = number_field(
        parameters, "cycle_upper_spin", -FIELD_CURRENT_LIMIT_A, FIELD_CURRENT_LIMIT_A, supply::SETPOINT_FIELD_DECIMALS);
    lower_spin_ = number_field(
        parameters, "cycle_lower_spin", -FIELD_CURRENT_LIMIT_A, FIELD_CURRENT_LIMIT_A, supply::SETPOINT_FIELD_DECIMALS);
    cycles_spin_ = new QSpinBox(parameters);
    cycles_spin_->setObjectName(QStringLiteral("cycle_cycles_spin"));
    cycles_spin_->setRange(1, cycle::MAX_CYCLES);
    hold_upper_spin_ = number_field(parameters, "cycle_hold_upper_spin", 0.0, cycle::MAX_HOLD_S, 1);
    hold_lower_spin_ = number_field(parameters, "cycle_hold_lower_spin", 0.0, cycle::MAX_HOLD_S, 1);
    final_spin_ = number_field(
        parameters, "cycle_final_spin", -FIELD_CURRENT_LIMIT_A, FIELD_CURRENT_LIMIT_A, supply::SETPOINT_FIELD_DECIMALS);
    approach_combo_ = new QComboBox(parameters);
    approach_combo_->setObjectName(QStringLiteral("cycle_approach_comboBox"));
    // The enum value travels as the item's data. plan() and set_plan go by that data, so neither
    // the translated text nor the order of the items matters to them.
    approach_combo_->addItem(tr("below"), int(cycle::Approach::Below));
    approach_combo_->addItem(tr("above"), int(cycle::Approach::Above));
    // The range starts just above zero, since a run needs a tolerance greater than 0.
    tolerance_spin_ = number_field(
        parameters, "cycle_tolerance_spin", 0.0001, FIELD_CURRENT_LIMIT_A, supply::SETPOINT_FIELD_DECIMALS);
    slew_spin_ = new QSpinBox(parameters);
    slew_spin_->setObjectName(QStringLiteral("cycle_slew_spin"));
    // Qt shows the special text only at the minimum, so the lower end has to stay 0 for the text
    // to stand for "no rate".
    slew_spin_->setRange(0, supply::SLEW_RATE_MAX);
    // 0 is no rate: the run keeps the one in force.
    slew_spin_->setSpecialValueText(tr("in force"));
    form->addRow(tr("Upper [A]:"), upper_spin_);
    form->addRow(tr("Lower [A]:"), lower_spin_);
    form->addRow(tr("Cycles:"), cycles_spin_);
    form->addRow(tr("Hold at upper [s]:"), hold_upper_spin_);
    form->addRow(tr("Hold at lower [s]:"), hold_lower_spin_);
    form->addRow(tr("Set-point [A]:"), final_spin_);
    form->addRow(tr("Approach from:"), approach_combo_);
    form->addRow(tr("Tolerance [A]:"), tolerance_spin_);
    form->addRow(tr("Slew rate [A/s]:"), slew_spin_);
    columns->addWidget(parameters);

    auto *run = new QGroupBox(tr("Progress"), this);
    run->setObjectName(QStringLiteral("cycle_progress_groupBox"));
    auto *side = new QVBoxLayout(run);
    side->setObjectName(QStringLiteral("cycle_verticalLayout"));
    auto *buttons = new QHBoxLayout();
    start_button_ = new QPushButton(tr("Start"), run);
    start_button_->setObjectName(QStringLiteral("cycle_start_button"));
    abort_button_ = new QPushButton(tr("Abort"), run);
    abort_button_->setObjectName(QStringLiteral("cycle_abort_button"));
    buttons->addWidget(start_button_);
    buttons->addWidget(abort_button_);
    side->addLayout(buttons);
    leg_label_ = new QLabel(run);
    leg_label_->setObjectName(QStringLiteral("cycle_leg_label"));
    cycle_label_ = new QLabel(run);
    cycle_label_->setObjectName(QStringLiteral("cycle_cycle_label"));
    progress_bar_ = new QProgressBar(run);
    progress_bar_->setObjectName(QStringLiteral("cycle_progressBar"));
    progress_bar_->setRange(0, PROGRESS_STEPS);
    progress_bar_->setValue(0);
    result_label_ = new QLabel(run);
    result_label_->setObjectName(QStringLiteral("cycle_result_label"));
    // A QLabel leaves its background unpainted by default; without this the colour that show_end
    // puts in the palette would not fill the label.
    result_label_->setAutoFillBackground(true);
    QFont heading = result_label_->font();
    heading.setBold(true);
    result_label_->setFont(heading);
    result_label_->hide();
    state_label_ = new QLabel(run);
    state_label_->setObjectName(QStringLiteral("cycle_state_label"));
    state_label_->setWordWrap(true);
    state_label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    state_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(leg_label_);
    side->addWidget(cycle_label_);
    side->addWidget(progress_bar_);
    side->addWidget(result_label_);
    // The stretch gives the spare height to this label, which holds the long wrapped report, and
    // keeps the rows above it compact.
    side->addWidget(state_label_, 1);
    columns->addWidget(run, 1);

    // Each field keeps a number typed outside its limits as typed; Start refuses it.
    // Each field keeps a number typed outside its limits as typed; Start refuses it.
    const auto typed = [](QAbstractSpinBox *spin, const QString &what, const QString &unit, bool operator_limits) {
        return TypedEntry{spin, new TypedField(spin, unit), what, unit, operator_limits};
    };
    // The order here is the order of checking, so it decides which field is reported first when
    // several are out of range. The last value of an entry only selects the wording of the
    // message; it is true for the same three fields that set_current_limits changes.
    typed_fields_ = {
        typed(upper_spin_, tr("the upper current"), QStringLiteral("A"), true),
        typed(lower_spin_, tr("the lower current"), QStringLiteral("A"), true),
        typed(cycles_spin_, tr("the number of cycles"), QString(), false),
        typed(hold_upper_spin_, tr("the hold at the upper current"), QStringLiteral("s"), false),
        typed(hold_lower_spin_, tr("the hold at the lower current"), QStringLiteral("s"), false),
        typed(final_spin_, tr("the set-point"), QStringLiteral("A"), true),
        typed(tolerance_spin_, tr("the tolerance"), QStringLiteral("A"), false),
        typed(slew_spin_, tr("the slew rate"), QStringLiteral("A/s"), false),
    };
    // A refused number stops the press here, so the receiver of start_requested reads the plan
    // only after all fields have passed.
    connect(start_button_, &QPushButton::clicked, this, [this] {
        if (!typed_field_refused())
            emit start_requested();
    });
    connect(abort_button_, &QPushButton::clicked, this, &CyclePage::abort_requested);
    show_progress(cycle::Progress(), QString());
    // Both flags are still false, so Start and Abort begin disabled until set_link_up or
    // show_running says otherwise.
    update_buttons();
}

// Reads the values the spin boxes hold now. The currents are not compared with each other here;
// start_cycle puts the whole plan through cycle::plan_error.
cycle::Plan CyclePage::plan() const
{
    cycle::Plan plan;
    plan.upper_a = upper_spin_->value();
    plan.lower_a = lower_spin_->value();
    plan.cycles = cycles_spin_->value();
    plan.hold_upper_s = hold_upper_spin_->value();
    plan.hold_lower_s = hold_lower_spin_->value();
    plan.final_a = final_spin_->value();
    plan.approach = cycle::Approach(approach_combo_->currentData().toInt());
    plan.tolerance_a = tolerance_spin_->value();
    // 0 stands for "in force" and is not copied, so the run can tell "keep the rate" from a rate
    // to write. set_plan turns an absent rate back into 0.
    if (slew_spin_->value() > 0)
        plan.slew_a_per_s = slew_spin_->value();
    return plan;
}

// The reverse of plan(). setValue clips to the range of each box, so a plan beyond a range does
// not come back from plan() unchanged.
void CyclePage::set_plan(const cycle::Plan &plan)
{
    upper_spin_->setValue(plan.upper_a);
    lower_spin_->setValue(plan.lower_a);
    cycles_spin_->setValue(plan.cycles);
    hold_upper_spin_->setValue(plan.hold_upper_s);
    hold_lower_spin_->setValue(plan.hold_lower_s);
    final_spin_->setValue(plan.final_a);
    // findData gives -1 for a value that no item carries, which would leave the combo box without
    // a selection.
    approach_combo_->setCurrentIndex(approach_combo_->findData(int(plan.approach)));
    tolerance_spin_->setValue(plan.tolerance_a);
    slew_spin_->setValue(plan.slew_a_per_s.value_or(0));
}

// Each value falls back by itself, so one missing entry does not discard the others. An empty
// store gives 3 cycles between 5 A and -5 A with holds of 5 s, ending at 0 A from below.
cycle::Plan CyclePage::stored_plan(const QSettings &store)
{
    cycle::Plan plan;
    plan.upper_a = stored_number(store, KEY_UPPER, 5.0);
    plan.lower_a = stored_number(store, KEY_LOWER, -5.0);
    // The cast drops any fraction: a stored 3.7 gives 3 cycles.
    plan.cycles = int(stored_number(store, KEY_CYCLES, 3));
    plan.hold_upper_s = stored_number(store, KEY_HOLD_UPPER, 5.0);
    plan.hold_lower_s = stored_number(store, KEY_HOLD_LOWER, 5.0);
    plan.final_a = stored_number(store, KEY_FINAL, 0.0);
    // The approach is kept as a word; one that approach_from_word does not know becomes Below.
    plan.approach = cycle::approach_from_word(store.value(QLatin1String(KEY_APPROACH)).toString())
                        .value_or(cycle::Approach::Below);
    plan.tolerance_a = stored_number(store, KEY_TOLERANCE, cycle::DEFAULT_TOLERANCE_A);
    const int slew = int(stored_number(store, KEY_SLEW, 0));
    // A stored 0 or a negative number leaves the plan without a rate.
    if (slew > 0)
        plan.slew_a_per_s = slew;
    return plan;
}

// Writes under every key that stored_plan reads; a new plan field needs a line in both, or it
// falls back to its default at the next load.
void CyclePage::store_plan(QSettings &store, const cycle::Plan &plan)
{
    store.setValue(QLatin1String(KEY_UPPER), plan.upper_a);
    store.setValue(QLatin1String(KEY_LOWER), plan.lower_a);
    store.setValue(QLatin1String(KEY_CYCLES), plan.cycles);
    store.setValue(QLatin1String(KEY_HOLD_UPPER), plan.hold_upper_s);
    store.setValue(QLatin1String(KEY_HOLD_LOWER), plan.hold_lower_s);
    store.setValue(QLatin1String(KEY_FINAL), plan.final_a);
    store.setValue(QLatin1String(KEY_APPROACH), cycle::approach_word(plan.approach));
    store.setValue(QLatin1String(KEY_TOLERANCE), plan.tolerance_a);
    // An absent rate is written as 0 rather than skipped; otherwise a rate saved by an earlier run
    // would come back.
    store.setValue(QLatin1String(KEY_SLEW), plan.slew_a_per_s.value_or(0));
}

// Only the three fields that name a current to drive to follow the operator's limits. The
// tolerance is a distance between currents and keeps its own range.
void CyclePage::set_current_limits(double low, double high)
{
    for (QDoubleSpinBox *spin : {upper_spin_, lower_spin_, final_spin_}) {
        TypedField *field = TypedField::of(spin);
        field->set_limits(low, high);
        // Comes after set_limits, so the number already in the field is taken with the new limits
        // in force.
        field->take_typed();
    }
}

// Returns true when the start must not go on. It stops at the first bad field, so two bad fields
// need two presses to be reported.
bool CyclePage::typed_field_refused()
{
    for (const TypedEntry &entry : typed_fields_) {
        // Has to precede out_of_range, so that the test sees what stands in the field at this
        // press.
        entry.field->take_typed();
        if (!entry.field->out_of_range())
            continue;
        // The cast is null for the two QSpinBox fields, cycles and slew rate, which then show no
        // decimals.
        const auto *real = qobject_cast<const QDoubleSpinBox *>(entry.spin);
        const int decimals = real ? real->decimals() : 0;
        const auto number = [&](double value) {
            const QString text = format_fixed(value, decimals);
            return entry.unit.isEmpty() ? text : text + QLatin1Char(' ') + entry.unit;
        };
        // The text is built before clamp(), while the field still has the number as typed. Only
        // the number and the upper limit carry the unit, as in "-10 to 10 A".
        const QString outside = (entry.operator_limits ? tr("%1 %2 is outside the operator limits %3 to %4")
                                                       : tr("%1 %2 is outside the limits %3 to %4"))
                                    .arg(entry.what, number(entry.field->typed().value),
                                        format_fixed(entry.field->lowest(), decimals), number(entry.field->highest()));
        // With limits of -10 to 10 and 12 typed, the message names 12 as refused and 10 as the
        // value now held. clamp() therefore stands between the two texts.
        entry.field->clamp();
        QMessageBox::warning(this, tr("Kestrane"),
            tr("The cycling run cannot start: %1.\nThe field now holds %2; press Start again to run with that.")
                .arg(outside, entry.field->value_text()),
            QMessageBox::Ok);
        // The field is valid by now, yet the start is still refused: the operator has to confirm
        // the changed number with a second press.
        return true;
    }
    return false;
}

void CyclePage::set_link_up(bool up)
{
    link_up_ = up;
    update_buttons();
}

// The fields are locked so that they keep showing the parameters of the run under way. The earlier
// result is hidden at a start only; the end of a run leaves the label to show_end.
void CyclePage::show_running(bool running)
{
    running_ = running;
    if (running)
        result_label_->hide();
    // The list type is spelled out because the pointers are of different classes, from which a
    // bare braced list could not deduce one type.
    for (QWidget *field : std::initializer_list<QWidget *>{upper_spin_, lower_spin_, cycles_spin_, hold_upper_spin_,
             hold_lower_spin_, final_spin_, approach_combo_, tolerance_spin_, slew_spin_})
        field->setEnabled(!running);
    update_buttons();
}

void CyclePage::update_buttons()
{
    start_button_->setEnabled(link_up_ && !running_);
    // Abort does not depend on the link, so it stays enabled as long as a run is shown as running.
    abort_button_->setEnabled(running_);
}

// Leg 0 means that no leg is under way. A leg with cycle 0 belongs to no cycle and is shown as the
// final approach.
void CyclePage::show_progress(const cycle::Progress &progress, const QString &step)
{
    leg_label_->setText(
        progress.leg > 0 ? tr("Leg %1 of %2").arg(progress.leg).arg(progress.legs) : tr("Leg: none under way"));
    if (progress.leg == 0)
        cycle_label_->setText(tr("Cycle: none under way"));
    else if (progress.cycle > 0)
        cycle_label_->setText(tr("Cycle %1 of %2").arg(progress.cycle).arg(progress.cycles));
    else
        cycle_label_->setText(tr("Approach to the set-point"));
    // lround takes the nearest step: 0.3336 gives 334, where a plain cast would give 333.
    progress_bar_->setValue(int(std::lround(progress.fraction * PROGRESS_STEPS)));
    // An empty step keeps the text already shown; finish_cycle passes one and lets show_end write
    // the report.
    if (!step.isEmpty())
        state_label_->setText(step);
}

// The report replaces the last step text, so this comes after the final show_progress.
void CyclePage::show_end(bool reached, const QString &report)
{
    result_label_->setText(reached ? tr("Set-point reached") : tr("Run stopped early"));
    result_label_->setPalette(QPalette(reached ? COLOR_GREEN : COLOR_RED));
    result_label_->show();
    state_label_->setText(report);
}
