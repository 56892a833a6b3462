#pragma once

#include <optional>

#include <QObject>
#include <QPalette>
#include <QString>

#include "app/operator_number.h"

class QAbstractSpinBox;
class QLineEdit;

// Keeps what the operator types into a number field (a QDoubleSpinBox or a
// QSpinBox) as typed. The spin box on its own drops the keystroke that would
// pass its range (12 typed under a maximum of 10 gives 1) and rewrites an
// unfinished text when the focus leaves it, on Enter, and when its page is
// hidden or shown; with this watcher a number outside
// the limits stays in the field as typed, marked on a red background with the
// limits in its tool tip, until the program clamps it or the operator edits
// it. Arrow keys and the wheel still step within the spin box's range. The
// limits are the spin box's range unless narrower ones are set. Owned by the
// spin box.
class TypedField : public QObject
{
    Q_OBJECT

public:
    // `unit` follows numbers in the tool tip ("A"); empty for none.
    TypedField(QAbstractSpinBox *spin, QString unit);

    // The watcher of this spin box, if it has one.
    static TypedField *of(const QAbstractSpinBox *spin);

    // Limits within the spin box's range (the operator's set-point limits on
    // a wider field); none: the range itself.
    void set_limits(std::optional<double> low, std::optional<double> high);
    double lowest() const;
    double highest() const;

    // The field's text holds a number outside the limits.
    bool out_of_range() const;
    TypedNumber typed() const;
    QString typed_text() const;
    // "-10 to 10 A"
    QString limits_text() const;
    // The field's value, as the field shows it, with the unit.
    QString value_text() const;
    // Gives the field the limit nearest to the number typed.
    void clamp();
    // A number within the limits that the spin box has not taken yet (it was
    // outside them when typed, and the limits moved since) becomes its value.
    void take_typed();
    // Shows the mark as the text and the limits stand now.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int decimals() const;
    double range_low() const;
    double range_high() const;
    void set_value(double value);

    QAbstractSpinBox *spin_;
    QLineEdit *edit_;
    QString unit_;
    std::optional<double> low_;
    std::optional<double> high_;
    bool marked_ = false;
    QPalette plain_palette_;
    QString plain_tool_tip_;
};
