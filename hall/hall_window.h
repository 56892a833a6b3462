#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "hall/hall_row.h"
#include "hall/hall_rules.h"
#include "link/hall_file.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;
class QTableWidget;
class QTimer;
class HallLink;

// Every supply of a hall at a glance. The links poll on threads of their
// own; this window only takes their snapshots on a timer, so no supply can
// hold up the window. The actions run on threads of their own as well.
class HallWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit HallWindow(QWidget *parent = nullptr);
    ~HallWindow() override;

    // Opens a hall file: its supplies replace the ones shown. False with the
    // reason (shown to the operator too) when the file is no hall file.
    bool open_hall(const QString &path, QString *problem = nullptr);
    // Opens the hall file it had last. False when it had none (the problem is
    // then empty) or the file is no hall file any more.
    bool open_last(QString *problem = nullptr);
    // The supplies of a hall without a file.
    void show_supplies(const QList<HallSupply> &supplies);

    HallLevels levels() const { return levels_; }
    void set_levels(const HallLevels &levels);
    // The time between two looks at the links.
    static constexpr int REFRESH_MS = 200;

    // The program "open console" starts: `kestrane` beside this program, else on PATH.
    static QString console_program();

signals:
    // An action's outcome, for each supply it went to.
    void action_done(const QString &supply, const QString &action, bool ok, const QString &reason);
    // A snapshot's save, compare or restore ended: "save", "compare", "restore"; ok when every
    // supply was done (and, for a comparison, agrees), with a line per supply or difference.
    void snapshot_done(const QString &action, bool ok, const QStringList &lines);
    // A snapshot's work went on with this supply.
    void snapshot_progress(const QString &supply, const QString &text);
    // A look at the links was taken and shown.
    void refreshed();
    // A new alarm entered the list with the sound on: the window beeped.
    void alarm_sounded();

public slots:
    void refresh();

private:
    enum class Action { On, Off, Reset };
    void build();
    // Lets the links go. Opening another hall stops them on a thread of its
    // own (a link stops after its exchange in progress); the window's end waits for them.
    void clear_links(bool wait);
    QList<int> selected_supplies() const;
    void run_action(Action action);
    void open_console();
    void edit_levels();
    void open_file_dialog();
    void acknowledge_selected();
    void acknowledge_all();
    void show_alarms();
    enum class SnapshotAction { Save, Compare, Restore };
    void run_snapshot(SnapshotAction action);
    void apply_cell(int row, int column, const HallCell &cell);

    QList<HallSupply> supplies_;
    std::vector<HallLink *> links_;
    std::vector<std::thread> retiring_;
    std::vector<HallRowView> shown_;
    HallLevels levels_;
    AlarmList alarms_;
    QList<AlarmEntry> alarms_shown_;

    QTableView *table_ = nullptr;
    QStandardItemModel *model_ = nullptr;
    QSortFilterProxyModel *proxy_ = nullptr;
    QTableWidget *alarm_table_ = nullptr;
    QLabel *counts_label_ = nullptr;
    QLabel *file_label_ = nullptr;
    QComboBox *filter_column_ = nullptr;
    QLineEdit *filter_edit_ = nullptr;
    QCheckBox *sound_check_ = nullptr;
    QTimer *refresh_timer_ = nullptr;
    std::thread snapshot_worker_; // one snapshot's work at a time
    std::shared_ptr<std::atomic<bool>> snapshot_stop_ = std::make_shared<std::atomic<bool>>(false);
    bool snapshot_busy_ = false;
    int poll_ms_;
    bool repaint_all_ = false; // the next refresh sets every cell
};
