#pragma once

#include <array>

#include <QDialog>

#include "hall/hall_rules.h"

class QLabel;
class QLineEdit;

// The alarm levels of every quantity, four a row (alarm low, warning low,
// warning high, alarm high); an empty field is a level that is off. OK keeps
// the dialog open while a field is no number or a row's levels do not rise.
class LevelsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LevelsDialog(const HallLevels &levels, QWidget *parent = nullptr);
    HallLevels levels() const { return levels_; }

    // The object name of a field: "level_current_alarm_high", ...
    static QString field_name(Quantity quantity, int level);

    void accept() override;

private:
    HallLevels levels_;
    std::array<std::array<QLineEdit *, 4>, QUANTITY_COUNT> fields_{};
    QLabel *problem_label_ = nullptr;
};
