#pragma once

#include <QWidget>

#include "link/cycle_run.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QSpinBox;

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

    // Start is offered while the link is up and no run goes on.
    void set_link_up(bool up);
    void show_running(bool running);
    void show_progress(const cycle::Progress &progress, const QString &step);
    void show_end(const QString &report);

signals:
    void start_requested();
    void abort_requested();

private:
    void update_buttons();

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
    QLabel *state_label_ = nullptr;
    bool link_up_ = false;
    bool running_ = false;
};
