#pragma once

#include <vector>

#include <QWidget>

#include "link/cycle_run.h"

class QAbstractSpinBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QSpinBox;
class TypedField;

// The "Cycling" page: the parameters of a standardisation run, Start and
// Abort, and the leg, the cycle and the progress of the run under way. The
// window runs the run; the page only shows it and hands on the presses.
class CyclePage : public QWidget
{
    Q_OBJECT

public:
    explicit CyclePage(QWidget *parent = nullptr);

    cycle::Plan plan() const;
    void set_plan(const cycle::Plan &plan);
    // The parameters as they are kept in the settings store.
    static cycle::Plan stored_plan(const QSettings &store);
    static void store_plan(QSettings &store, const cycle::Plan &plan);

    // The operator's set-point limits: the current fields mark a number outside them.
    void set_current_limits(double low, double high);

    // Start is offered while the link is up and no run goes on.
    void set_link_up(bool up);
    void show_running(bool running);
    void show_progress(const cycle::Progress &progress, const QString &step);
    // How the run ended: a heading of its own for a run that reached its
    // set-point and for one that stopped early, then the report.
    void show_end(bool reached, const QString &report);

signals:
    void start_requested();
    void abort_requested();

private:
    void update_buttons();
    // A field holds a number outside its limits: a box says so, the field
    // takes the nearest limit, and the run does not start.
    bool typed_field_refused();

    struct TypedEntry
    {
        QAbstractSpinBox *spin;
        TypedField *field;
        QString what;
        QString unit;
        bool operator_limits; // the operator's set-point limits, not only the field's range
    };
    std::vector<TypedEntry> typed_fields_;

    QDoubleSpinBox *upper_spin_ = nullptr;
    QDoubleSpinBox *lower_spin_ = nullptr;
    QSpinBox *cycles_spin_ = nullptr;
    QDoubleSpinBox *hold_upper_spin_ = nullptr;
    QDoubleSpinBox *hold_lower_spin_ = nullptr;
    QDoubleSpinBox *final_spin_ = nullptr;
    QComboBox *approach_combo_ = nullptr;
    QDoubleSpinBox *tolerance_spin_ = nullptr;
    QSpinBox *slew_spin_ = nullptr;
    QPushButton *start_button_ = nullptr;
    QPushButton *abort_button_ = nullptr;
    QLabel *leg_label_ = nullptr;
    QLabel *cycle_label_ = nullptr;
    QProgressBar *progress_bar_ = nullptr;
    QLabel *result_label_ = nullptr;
    QLabel *state_label_ = nullptr;
    bool link_up_ = false;
    bool running_ = false;
};
