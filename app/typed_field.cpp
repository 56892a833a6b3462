/*
 * Lets a number outside the limits stand in a spin box, marked, instead of being refused or
 * rewritten. The validator lets such text through, and each change of text, value or limits leads
 * to refresh(), which sets or lifts the mark. The event filter keeps the text through the events
 * on which the spin box would rewrite it. Validator, mark and filter all judge the text with
 * typed_number() against lowest() and highest(), so they agree on what is outside.
 */
#include "app/typed_field.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QValidator>

#include "app/label_color.h"

namespace {
// The spin box's own check, widened to let a whole number outside the limits through as unfinished.
class TypedValidator : public QValidator
{
public:
    TypedValidator(QAbstractSpinBox *spin, const TypedField *field)
        : QValidator(spin)
        , spin_(spin)
        , field_(field)
    {
    }

    State validate(QString &input, int &pos) const override
    {
        if (!spin_->specialValueText().isEmpty() && input == spin_->specialValueText())
            return Acceptable;
        const State state = spin_->validate(input, pos);
        // Only a refusal is softened, and only for a well-formed number: under a maximum of 10,
        // "12" becomes Intermediate and stays, while letters or too many decimals are still
        // refused.
        return state == Invalid && outside(input) ? Intermediate : state;
    }

    void fixup(QString &input) const override { spin_->fixup(input); }

private:
    bool outside(const QString &input) const
    {
        const auto *real = qobject_cast<const QDoubleSpinBox *>(spin_);
        const int decimals = real ? real->decimals() : 0;
        return typed_number(input, decimals, field_->lowest(), field_->highest(), spin_->locale()).state
            == TypedState::OutOfRange;
    }

    QAbstractSpinBox *spin_;
    const TypedField *field_;
};
} // namespace

TypedField::TypedField(QAbstractSpinBox *spin, QString unit)
    : QObject(spin)
    , spin_(spin)
    , edit_(spin->findChild<QLineEdit *>())
    , unit_(std::move(unit))
{
    setObjectName(spin->objectName() + QStringLiteral("_typed"));
    // Takes the place of the spin box's own validator on the line edit, which would refuse the
    // keystroke.
    edit_->setValidator(new TypedValidator(spin, this));
    spin->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, &TypedField::refresh);
    // The spin box blocks the line edit's signals while it writes its own text, so textChanged
    // alone would miss values set by the program or the arrows.
    if (auto *real = qobject_cast<QDoubleSpinBox *>(spin))
        connect(real, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &TypedField::refresh);
    else if (auto *whole = qobject_cast<QSpinBox *>(spin))
        connect(whole, QOverload<int>::of(&QSpinBox::valueChanged), this, &TypedField::refresh);
}

TypedField *TypedField::of(const QAbstractSpinBox *spin)
{
    // The constructor makes the watcher a direct child of the spin box, so this finds it there;
    // null when there is none.
    return spin->findChild<TypedField *>(QString(), Qt::FindDirectChildrenOnly);
}

void TypedField::set_limits(std::optional<double> low, std::optional<double> high)
{
    low_ = low;
    high_ = high;
    // Moved limits can put an untouched text outside, or back inside.
    refresh();
}

int TypedField::decimals() const
{
    const auto *real = qobject_cast<const QDoubleSpinBox *>(spin_);
    return real ? real->decimals() : 0;
}

double TypedField::range_low() const
{
    if (const auto *real = qobject_cast<const QDoubleSpinBox *>(spin_))
        return real->minimum();
    return qobject_cast<const QSpinBox *>(spin_)->minimum();
}

double TypedField::range_high() const
{
    if (const auto *real = qobject_cast<const QDoubleSpinBox *>(spin_))
        return real->maximum();
    return qobject_cast<const QSpinBox *>(spin_)->maximum();
}

double TypedField::lowest() const
{
    // A limit set below the range has no effect: -20 on a range from -10 gives -10.
    return std::max(range_low(), low_.value_or(range_low()));
}

double TypedField::highest() const
{
    // Never below lowest(), even with crossed limits (5 and 3 give 5 and 5), because std::clamp in
    // clamp() needs its bounds in order.
    return std::max(lowest(), std::min(range_high(), high_.value_or(range_high())));
}

TypedNumber TypedField::typed() const
{
    return typed_number(typed_text(), decimals(), lowest(), highest(), spin_->locale());
}

bool TypedField::out_of_range() const
{
    // The special text stands for a value of the spin box, not for a typed number.
    if (!spin_->specialValueText().isEmpty() && edit_->text() == spin_->specialValueText())
        return false;
    return typed().state == TypedState::OutOfRange;
}

QString TypedField::typed_text() const
{
    return edit_->text().trimmed();
}

QString TypedField::limits_text() const
{
    const QString limits = tr("%1 to %2").arg(QString::number(lowest()), QString::number(highest()));
    return unit_.isEmpty() ? limits : limits + QLatin1Char(' ') + unit_;
}

QString TypedField::value_text() const
{
    const QString shown = spin_->text().trimmed();
    return unit_.isEmpty() ? shown : shown + QLatin1Char(' ') + unit_;
}

void TypedField::set_value(double value)
{
    if (auto *real = qobject_cast<QDoubleSpinBox *>(spin_))
        real->setValue(value);
    else if (auto *whole = qobject_cast<QSpinBox *>(spin_))
        whole->setValue(int(value));
}

void TypedField::clamp()
{
    const TypedNumber number = typed();
    if (number.state != TypedState::OutOfRange)
        return;
    // The spin box rewrites its text from its value even when the value stays as it was.
    set_value(std::clamp(number.value, lowest(), highest()));
    // If the value did not change there was no valueChanged, and the mark would stay on.
    refresh();
}

void TypedField::take_typed()
{
    const TypedNumber number = typed();
    if (number.state != TypedState::InRange)
        return;
    const auto *real = qobject_cast<const QDoubleSpinBox *>(spin_);
    const double value = real ? real->value() : qobject_cast<const QSpinBox *>(spin_)->value();
    // Setting the value rewrites the text, so a number already taken is left as the operator typed
    // it.
    if (number.value != value)
        set_value(number.value);
}

void TypedField::refresh()
{
    const bool outside = out_of_range();
    // While the mark is on, only the tool tip is renewed, as the limits may have moved. Saving the
    // palette again here would keep the red one as the plain one.
    if (outside == marked_) {
        if (outside)
            spin_->setToolTip(tr("Outside the limits %1").arg(limits_text()));
        return;
    }
    marked_ = outside;
    if (outside) {
        plain_palette_ = spin_->palette();
        plain_tool_tip_ = spin_->toolTip();
        QPalette marked = plain_palette_;
        marked.setColor(QPalette::Base, COLOR_RED);
        marked.setColor(QPalette::Text, Qt::black);
        spin_->setPalette(marked);
        spin_->setToolTip(tr("Outside the limits %1").arg(limits_text()));
    } else {
        // Brings back the look saved when the mark went on; a palette or tool tip set in between
        // is lost.
        spin_->setPalette(plain_palette_);
        spin_->setToolTip(plain_tool_tip_);
    }
}

bool TypedField::eventFilter(QObject *watched, QEvent *event)
{
    // With the text within the limits, or unfinished, the spin box handles its events as usual.
    if (watched != spin_ || !out_of_range())
        return false;
    switch (event->type()) {
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::Show: {
        // The spin box would put its last value back in place of the number typed.
        const QString typed = edit_->text();
        // The spin box must still get the event, but sending it with the filter in place would
        // come straight back here.
        spin_->removeEventFilter(this);
        QCoreApplication::sendEvent(spin_, event);
        spin_->installEventFilter(this);
        // Setting the text again emits textChanged, so refresh() restores a mark that the
        // rewriting lifted.
        if (edit_->text() != typed)
            edit_->setText(typed);
        // The event has been delivered above; passing it on would deliver it twice.
        return true;
    }
    case QEvent::KeyPress: {
        // Enter would do the same; the number stays, marked, for the button to refuse.
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Other keys go through, so that the number can still be edited.
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    default:
        return false;
    }
}
