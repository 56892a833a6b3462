/*
 * Shows the supplies of one hall file in a table to sort and filter, with the alarm list under it,
 * and sends them commands and snapshot work. A timer calls refresh, which takes each link's state,
 * repaints the cells that changed and hands the conditions to the alarm list. links_, shown_,
 * supplies_ and the rows of model_ share one index, the supply's place in the list, so
 * show_supplies rebuilds them together. Commands and snapshots block, so they run on other threads
 * and post their outcome back to the window's thread, where the widgets are touched.
 */
#include "hall/hall_window.h"

#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/label_color.h"
#include "hall/hall_link.h"
#include "hall/hall_settings.h"
#include "hall/hall_snapshot.h"
#include "hall/levels_dialog.h"

namespace {
// The role the table sorts by: a number for the readbacks, else the text.
constexpr int SORT_ROLE = Qt::UserRole + 1;

// No severity gives a default brush, which also takes away a colour the cell had before.
QBrush severity_brush(Severity s)
{
    switch (s) {
    case Severity::Alarm:
        return {COLOR_RED};
    case Severity::Warning:
        return {COLOR_YELLOW};
    case Severity::None:
        break;
    }
    return {};
}

// Compares the four fields that apply_cell draws from. A field drawn there but not compared here
// would keep its old look until the next full repaint.
bool same(const HallCell &a, const HallCell &b)
{
    return a.text == b.text && a.stale == b.stale && a.severity == b.severity && a.tip == b.tip;
}

// The index is the Action's number, so the names must stand in the order of its enumerators. There
// is no check of the range.
QString action_name(int action)
{
    const char *const names[] = {"ON", "OFF", "RESET"};
    return QLatin1String(names[action]);
}

// The object name stays fixed while the text is translated, so a button can be looked up by name
// in another language too.
QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}
} // namespace

HallWindow::HallWindow(QWidget *parent)
    : QMainWindow(parent)
{
    QSettings settings = hall_settings();
    levels_ = read_levels(settings);
    poll_ms_ = read_poll_ms(settings);
    // The widgets must exist before the sound setting is put into its check box below. The box is
    // already connected by then, so a stored true is written back once, unchanged.
    build();
    sound_check_->setChecked(settings.value(QStringLiteral("sound"), false).toBool());
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setObjectName(QStringLiteral("refresh_timer"));
    connect(refresh_timer_, &QTimer::timeout, this, &HallWindow::refresh);
    refresh_timer_->start(REFRESH_MS);
}

HallWindow::~HallWindow()
{
    // The order matters. The flag asks a running snapshot to stop, and the join waits for its
    // thread, which uses this window to post its texts. Only then do the links go, and with them
    // the threads still stopping the links of halls opened earlier.
    snapshot_stop_->store(true);
    if (snapshot_worker_.joinable())
        snapshot_worker_.join();
    clear_links(true);
}

void HallWindow::build()
{
    setObjectName(QStringLiteral("hall_window"));
    setWindowTitle(tr("Kestrane hall"));
    auto *file_menu = menuBar()->addMenu(tr("&File"));
    QAction *open = file_menu->addAction(tr("&Open hall file..."), this, &HallWindow::open_file_dialog);
    open->setObjectName(QStringLiteral("action_open"));
    QAction *quit = file_menu->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("action_quit"));
    auto *snapshot_menu = menuBar()->addMenu(tr("&Snapshot"));
    snapshot_menu->setObjectName(QStringLiteral("snapshot_menu"));
    QAction *save = snapshot_menu->addAction(tr("&Save..."), this, [this] { run_snapshot(SnapshotAction::Save); });
    save->setObjectName(QStringLiteral("action_snapshot_save"));
    QAction *compare
        = snapshot_menu->addAction(tr("&Compare..."), this, [this] { run_snapshot(SnapshotAction::Compare); });
    compare->setObjectName(QStringLiteral("action_snapshot_compare"));
    QAction *restore
        = snapshot_menu->addAction(tr("&Restore..."), this, [this] { run_snapshot(SnapshotAction::Restore); });
    restore->setObjectName(QStringLiteral("action_snapshot_restore"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *actions = new QHBoxLayout;
    QPushButton *on = button(central, "on_button", tr("ON"));
    QPushButton *off = button(central, "off_button", tr("OFF"));
    QPushButton *reset = button(central, "reset_button", tr("RESET"));
    QPushButton *console = button(central, "console_button", tr("Open console"));
    QPushButton *levels = button(central, "levels_button", tr("Alarm levels..."));
    sound_check_ = new QCheckBox(tr("Sound"), central);
    sound_check_->setObjectName(QStringLiteral("sound_check"));
    connect(on, &QPushButton::clicked, this, [this] { run_action(Action::On); });
    connect(off, &QPushButton::clicked, this, [this] { run_action(Action::Off); });
    connect(reset, &QPushButton::clicked, this, [this] { run_action(Action::Reset); });
    connect(console, &QPushButton::clicked, this, &HallWindow::open_console);
    connect(levels, &QPushButton::clicked, this, &HallWindow::edit_levels);
    connect(sound_check_, &QCheckBox::toggled, this, [](bool checked) {
        QSettings settings = hall_settings();
        settings.setValue(QStringLiteral("sound"), checked);
    });
    // The casts give the list one element type; a braced list of different pointer types would not
    // compile in this loop.
    for (QWidget *w : {static_cast<QWidget *>(on), static_cast<QWidget *>(off), static_cast<QWidget *>(reset),
             static_cast<QWidget *>(console), static_cast<QWidget *>(levels), static_cast<QWidget *>(sound_check_)})
        actions->addWidget(w);
    actions->addStretch();
    filter_column_ = new QComboBox(central);
    filter_column_->setObjectName(QStringLiteral("filter_column"));
    filter_column_->addItem(tr("All columns"), -1);
    // Each entry carries its column number as data, because "All columns" comes first: column 0 is
    // entry 1, column 1 is entry 2. The filter goes by the data, not by the entry's position.
    for (int c = 0; c < HALL_COLUMN_COUNT; ++c)
        filter_column_->addItem(column_title(c), c);
    filter_edit_ = new QLineEdit(central);
    filter_edit_->setObjectName(QStringLiteral("filter_edit"));
    filter_edit_->setPlaceholderText(tr("Filter"));
    actions->addWidget(filter_column_);
    actions->addWidget(filter_edit_);
    layout->addLayout(actions);

    counts_label_ = new QLabel(central);
    counts_label_->setObjectName(QStringLiteral("counts_label"));
    layout->addWidget(counts_label_);

    auto *splitter = new QSplitter(Qt::Vertical, central);
    // Rows are added per supply in show_supplies and stay in that order. Sorting and filtering
    // happen in the proxy alone, so a model row remains a valid index into links_ and supplies_.
    model_ = new QStandardItemModel(0, HALL_COLUMN_COUNT, this);
    for (int c = 0; c < HALL_COLUMN_COUNT; ++c)
        model_->setHorizontalHeaderItem(c, new QStandardItem(column_title(c)));
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(SORT_ROLE);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Minus one makes the filter look in all columns, which matches the first entry of the combo
    // box.
    proxy_->setFilterKeyColumn(-1);
    table_ = new QTableView(splitter);
    table_->setObjectName(QStringLiteral("supply_table"));
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    // Enabling sorting sorts by a column at once. Column -1 takes that back, so the supplies start
    // in the order of the hall file until the operator clicks a header.
    table_->sortByColumn(-1, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The typed text is matched literally, so a dot or an asterisk stands for itself and not for a
    // pattern.
    connect(filter_edit_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    connect(filter_column_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { proxy_->setFilterKeyColumn(filter_column_->itemData(index).toInt()); });

    auto *alarm_box = new QWidget(splitter);
    auto *alarm_layout = new QVBoxLayout(alarm_box);
    alarm_layout->setContentsMargins(0, 0, 0, 0);
    auto *alarm_bar = new QHBoxLayout;
    alarm_bar->addWidget(new QLabel(tr("Alarms"), alarm_box));
    alarm_bar->addStretch();
    QPushButton *ack = button(alarm_box, "ack_button", tr("Acknowledge"));
    QPushButton *ack_all = button(alarm_box, "ack_all_button", tr("Acknowledge all"));
    connect(ack, &QPushButton::clicked, this, &HallWindow::acknowledge_selected);
    connect(ack_all, &QPushButton::clicked, this, &HallWindow::acknowledge_all);
    alarm_bar->addWidget(ack);
    alarm_bar->addWidget(ack_all);
    alarm_layout->addLayout(alarm_bar);
    alarm_table_ = new QTableWidget(0, 5, alarm_box);
    alarm_table_->setObjectName(QStringLiteral("alarm_table"));
    alarm_table_->setHorizontalHeaderLabels({tr("Time"), tr("Supply"), tr("What"), tr("Value"), tr("State")});
    alarm_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    alarm_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alarm_table_->verticalHeader()->hide();
    alarm_table_->verticalHeader()->setDefaultSectionSize(alarm_table_->fontMetrics().height() + 8);
    alarm_table_->horizontalHeader()->setStretchLastSection(true);
    alarm_layout->addWidget(alarm_table_);
    // The splitter numbers its children in the order they were created: the supply table is 0 and
    // the alarm box 1. Extra height is shared between them 3 to 1.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);

    file_label_ = new QLabel(this);
    file_label_->setObjectName(QStringLiteral("file_label"));
    statusBar()->addPermanentWidget(file_label_);
    setCentralWidget(central);
    resize(1200, 700);
}

// Empties the hall and stops its links on a thread of their own. With `wait` false the caller goes
// on at once, so opening another hall does not hang on supplies that answer slowly. With `wait`
// true it returns when these and the earlier retired links have stopped.
void HallWindow::clear_links(bool wait)
{
    std::vector<HallLink::Retired> retired;
    for (HallLink *l : links_) {
        // The link is taken out before its HallLink is deleted, so that the slow stop can happen
        // elsewhere. One that has no link yet leaves nothing to stop.
        HallLink::Retired r = l->retire();
        if (r.link)
            retired.push_back(std::move(r));
        delete l;
    }
    links_.clear();
    shown_.clear();
    // They stop side by side, so that silent supplies do not add up.
    retiring_.emplace_back([retired = std::move(retired)] {
        std::vector<std::thread> stoppers;
        stoppers.reserve(retired.size());
        // Each stopper holds its own copy of the pointer. The total wait is therefore about that
        // of the slowest link: three that need 2 s each take about 2 s, not 6 s.
        for (const HallLink::Retired &r : retired)
            stoppers.emplace_back([link = r.link] { link->stop(); });
        for (std::thread &t : stoppers)
            t.join();
    });
    if (!wait)
        return;
    // A std::thread that is destroyed while joinable ends the program, so the destructor has to
    // come through here before retiring_ goes.
    for (std::thread &t : retiring_)
        t.join();
    retiring_.clear();
}

// Replaces the hall only once the file has been read without a problem; otherwise the supplies
// shown now stay and keep polling. `problem` may be null and is written only on failure.
bool HallWindow::open_hall(const QString &path, QString *problem)
{
    const HallFile file = read_hall_file(path);
    if (!file.problem.isEmpty()) {
        const QString why = file.problem;
        if (problem)
            *problem = why;
        statusBar()->showMessage(why);
        return false;
    }
    show_supplies(file.supplies);
    // The path is stored absolute, so that open_last finds the file when the program is next
    // started from another directory.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    file_label_->setText(QDir::toNativeSeparators(absolute));
    setWindowTitle(tr("Kestrane hall: %1").arg(QFileInfo(path).fileName()));
    QSettings settings = hall_settings();
    settings.setValue(QStringLiteral("hall_file"), absolute);
    return true;
}

bool HallWindow::open_last(QString *problem)
{
    QSettings settings = hall_settings();
    const QString last = settings.value(QStringLiteral("hall_file")).toString();
    // Having no last file returns false but leaves `problem` as it was, so a caller can tell this
    // case from a file that could not be read.
    if (last.isEmpty()) {
        statusBar()->showMessage(tr("No hall file yet: File, Open hall file..."));
        return false;
    }
    return open_hall(last, problem);
}

void HallWindow::show_supplies(const QList<HallSupply> &supplies)
{
    // The old links go first: the loop below appends to links_ and shown_, and their indexes must
    // start at 0 with the new rows.
    clear_links(false);
    supplies_ = supplies;
    // The old hall's alarms are dropped with it, acknowledged or not.
    alarms_ = AlarmList();
    // Removing the rows keeps the column titles, which clearing the whole model would take away as
    // well.
    model_->removeRows(0, model_->rowCount());
    for (const HallSupply &s : supplies) {
        QList<QStandardItem *> items;
        for (int c = 0; c < HALL_COLUMN_COUNT; ++c)
            items << new QStandardItem;
        model_->appendRow(items);
        // links_ owns this pointer; clear_links deletes it.
        auto *link = new HallLink(s, poll_ms_);
        links_.push_back(link);
        shown_.emplace_back();
        link->start();
    }
    // The new entries of shown_ hold default cells. Without the full repaint, a cell that equals a
    // default one would be skipped and its item left without sort data.
    repaint_all_ = true;
    refresh();
    table_->resizeColumnsToContents();
}

// Refreshes at once, so that colours, counts and alarms follow the new levels without waiting for
// the timer.
void HallWindow::set_levels(const HallLevels &levels)
{
    levels_ = levels;
    QSettings settings = hall_settings();
    write_levels(settings, levels_);
    refresh();
}

void HallWindow::apply_cell(int row, int column, const HallCell &cell)
{
    QStandardItem *item = model_->item(row, column);
    item->setText(cell.text);
    // A cell that parses as a number is sorted as one: 9 comes before 10, where sorting by text
    // would put 10 first.
    const ParsedNumber number = parse_number(cell.text);
    item->setData(number.ok ? QVariant(number.value) : QVariant(cell.text), SORT_ROLE);
    item->setToolTip(cell.tip);
    // The role after SORT_ROLE. Another value stored on these items needs a number of its own.
    item->setData(cell.stale, Qt::UserRole + 2);
    if (cell.stale) {
        // As the console shows a value it could not read again: dimmed, on no colour.
        item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
        item->setBackground(QBrush());
    } else {
        // Both brushes are set in either branch, so a cell that was stale does not stay dimmed
        // once it is read again.
        item->setForeground(QBrush());
        item->setBackground(severity_brush(cell.severity));
    }
}

// One pass over the links, on the window's thread. Each state is turned into a row view with the
// current levels, compared with the view shown last, and added to the counts and to the
// conditions.
void HallWindow::refresh()
{
    QList<AlarmCondition> conditions;
    int up = 0;
    int on = 0;
    int faulted = 0;
    int in_alarm = 0;
    for (size_t i = 0; i < links_.size(); ++i) {
        const HallRowView view = row_view(links_[i]->state(), levels_);
        HallRowView &was = shown_[i];
        for (int c = 0; c < HALL_COLUMN_COUNT; ++c) {
            const auto col = static_cast<size_t>(c);
            // Unchanged cells are left alone. Setting an item's data tells the proxy and the table
            // that it changed, and with many supplies that would repaint and sort again on every
            // tick for nothing.
            if (repaint_all_ || !same(view.cells[col], was.cells[col]))
                apply_cell(static_cast<int>(i), c, view.cells[col]);
        }
        was = view;
        conditions << view.conditions;
        up += view.up ? 1 : 0;
        on += view.on ? 1 : 0;
        faulted += view.faulted ? 1 : 0;
        in_alarm += view.in_alarm ? 1 : 0;
    }
    repaint_all_ = false;
    const int total = static_cast<int>(links_.size());
    // Of 10 supplies with 7 up, 3 are down. The other counts are taken separately, so one supply
    // can be on, faulted and in alarm at the same time.
    counts_label_->setText(tr("%1 supplies: %2 up, %3 down, %4 on, %5 faulted, %6 in alarm")
                               .arg(total)
                               .arg(up)
                               .arg(total - up)
                               .arg(on)
                               .arg(faulted)
                               .arg(in_alarm));
    // The list takes all conditions that hold now, so it is updated once, after the loop. Updating
    // it per supply would make the alarms of the others look cleared.
    const int raised = alarms_.update(conditions, QDateTime::currentMSecsSinceEpoch());
    // One beep per refresh, however many alarms are new. The signal goes with the beep and is not
    // sent while the sound is off.
    if (raised > 0 && sound_check_->isChecked()) {
        QApplication::beep();
        emit alarm_sounded();
    }
    show_alarms();
    emit refreshed();
}

// Called on each refresh and after an acknowledgement. Row i of the table is entry i of the list,
// which acknowledge_selected relies on.
void HallWindow::show_alarms()
{
    const QList<AlarmEntry> &entries = alarms_.entries();
    // The loop stops at the first difference. A different size skips it altogether, so at() is
    // never asked for an entry that alarms_shown_ does not have.
    bool changed = entries.size() != alarms_shown_.size();
    for (int i = 0; !changed && i < entries.size(); ++i) {
        const AlarmEntry &a = entries.at(i);
        const AlarmEntry &b = alarms_shown_.at(i);
        changed = a.supply != b.supply || a.key != b.key || a.value != b.value || a.active != b.active
            || a.acknowledged != b.acknowledged || a.raised_ms != b.raised_ms;
    }
    if (!changed)
        return;
    alarms_shown_ = entries;
    // Items are changed in place, so that the operator's selection stays.
    const int old_rows = alarm_table_->rowCount();
    alarm_table_->setRowCount(static_cast<int>(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        const AlarmEntry &a = entries.at(i);
        const QString state
            = (a.active ? tr("active") : tr("cleared")) + (a.acknowledged ? tr(", acknowledged") : QString());
        const QStringList texts = {clock_text(a.raised_ms), a.supply, a.what, a.value, state};
        for (int c = 0; c < texts.size(); ++c) {
            QTableWidgetItem *item = alarm_table_->item(i, c);
            // Rows that setRowCount has just added have no items yet. The table takes ownership of
            // an item once it is set.
            if (!item) {
                item = new QTableWidgetItem;
                alarm_table_->setItem(i, c, item);
            }
            if (item->text() != texts.at(c))
                item->setText(texts.at(c));
            // An active alarm not yet acknowledged is coloured; once acknowledged it is plain. A
            // cleared one is dimmed and has no colour, even while it still waits to be
            // acknowledged.
            item->setBackground(a.active && !a.acknowledged ? severity_brush(a.severity) : QBrush());
            item->setForeground(a.active ? QBrush() : palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    // Widths are fitted only when rows were added, so a value that changes on a refresh does not
    // move the columns.
    if (alarm_table_->rowCount() > old_rows)
        alarm_table_->resizeColumnsToContents();
}

void HallWindow::acknowledge_selected()
{
    QList<int> rows;
    for (const QModelIndex &index : alarm_table_->selectionModel()->selectedRows())
        rows << index.row();
    // From the last row up: acknowledging an alarm that has already cleared takes it off the list
    // and moves the later ones down by one. With rows 2 and 5 selected, doing 2 first could make 5
    // mean another alarm.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows)
        alarms_.acknowledge(row);
    alarm_table_->clearSelection();
    show_alarms();
}

void HallWindow::acknowledge_all()
{
    alarms_.acknowledge_all();
    show_alarms();
}

// Gives indexes into supplies_ and links_, in the order of the hall file and not in the order
// shown.
QList<int> HallWindow::selected_supplies() const
{
    QList<int> rows;
    // The table's rows are the proxy's. With the table sorted, its row 0 may be supply 7, and
    // using the row directly would send a command to the wrong supply.
    for (const QModelIndex &index : table_->selectionModel()->selectedRows())
        rows << proxy_->mapToSource(index).row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Asks once for all selected supplies, then sends to each on a thread of its own, so that a slow
// one does not hold up the others. Each outcome arrives separately through action_done.
void HallWindow::run_action(Action action)
{
    const QList<int> rows = selected_supplies();
    const QString name = action_name(static_cast<int>(action));
    if (rows.isEmpty()) {
        statusBar()->showMessage(tr("Select the supplies for %1 first.").arg(name));
        return;
    }
    QStringList listed;
    for (const int row : rows)
        listed << QStringLiteral("%1 (%2:%3)")
                      .arg(supplies_.at(row).name, supplies_.at(row).address)
                      .arg(supplies_.at(row).port);
    const QString question = rows.size() == 1 ? tr("%1 for this supply?").arg(name)
                                              : tr("%1 for these %2 supplies?").arg(name).arg(rows.size());
    // No is the default button, so pressing Enter by habit sends nothing.
    if (QMessageBox::question(this, tr("Kestrane hall"),
            question + QStringLiteral("\n\n") + listed.join(QLatin1Char('\n')), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No)
        != QMessageBox::Yes)
        return;
    for (const int row : rows) {
        const QString supply = supplies_.at(row).name;
        // The shared pointer is copied into the worker and keeps the link object alive even if
        // another hall is opened before the command has had its turn.
        const std::shared_ptr<SupplyLink> link = links_.at(static_cast<size_t>(row))->link();
        // There is no link until the address is known. That supply is reported as failed and the
        // rest still get the command.
        if (!link) {
            emit action_done(supply, name, false, tr("the address is not known yet"));
            statusBar()->showMessage(tr("%1: %2 not sent: the address is not known yet").arg(supply, name));
            continue;
        }
        // A command waits for its turn on the link thread: never on this one.
        QPointer<HallWindow> self(this);
        QThread *worker = QThread::create([link, action, supply, name, self] {
            Result r;
            switch (action) {
            case Action::On:
                r = link->switch_on();
                break;
            case Action::Off:
                r = link->switch_off();
                break;
            case Action::Reset:
                r = link->reset_faults();
                break;
            }
            // Posted to the application and not to the window, which may be gone by now. The
            // pointer is checked on the thread that also destroys the window, so it cannot go away
            // between the check and its use.
            QMetaObject::invokeMethod(qApp, [self, supply, name, r] {
                if (!self)
                    return;
                self->statusBar()->showMessage(
                    r.ok() ? tr("%1: %2 done").arg(supply, name) : tr("%1: %2 failed: %3").arg(supply, name, r.reason));
                emit self->action_done(supply, name, r.ok(), r.reason);
            });
        });
        // The thread object deletes itself after its function has ended; nothing else keeps a
        // pointer to it.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
}

// A console beside this program wins over one on the PATH. The result is empty when there is
// neither.
QString HallWindow::console_program()
{
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestrane"));
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("kestrane"));
}

void HallWindow::open_console()
{
    const QList<int> rows = selected_supplies();
    if (rows.size() != 1) {
        statusBar()->showMessage(tr("Select one supply to open the console on."));
        return;
    }
    const QString program = console_program();
    if (program.isEmpty()) {
        QMessageBox::warning(this, tr("Kestrane hall"),
            tr("The console (kestrane) was found neither beside this program nor on the PATH."));
        return;
    }
    const HallState state = links_.at(static_cast<size_t>(rows.constFirst()))->state();
    // The resolved address is preferred, so the console need not look the name up again. Until
    // there is one, the address from the hall file is used.
    const QString address = state.resolved.isEmpty() ? state.supply.address : state.resolved;
    const QStringList arguments
        = {QStringLiteral("--address"), address + QLatin1Char(':') + QString::number(state.supply.port)};
    // Started detached, so the console keeps running when the hall is closed.
    if (!QProcess::startDetached(program, arguments))
        QMessageBox::warning(this, tr("Kestrane hall"), tr("The console %1 did not start.").arg(program));
    else
        statusBar()->showMessage(tr("Console started on %1").arg(state.supply.name));
}

void HallWindow::edit_levels()
{
    LevelsDialog dialog(levels_, this);
    if (dialog.exec() == QDialog::Accepted)
        set_levels(dialog.levels());
}

void HallWindow::open_file_dialog()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open hall file"), QString(), tr("Hall files (*.csv *.hall);;All files (*)"));
    if (path.isEmpty())
        return;
    QString problem;
    if (!open_hall(path, &problem))
        QMessageBox::warning(this, tr("Kestrane hall"), problem);
}

// Everything that needs the operator happens here first: the path, the check of the file, the plan
// and the question. Only then does the worker start, with copies of all it needs, so opening
// another hall meanwhile does not change the run.
void HallWindow::run_snapshot(SnapshotAction action)
{
    // One snapshot at a time. The flag is set and cleared on the window's thread and needs no
    // lock.
    if (snapshot_busy_) {
        statusBar()->showMessage(tr("A snapshot is still at work."));
        return;
    }
    if (supplies_.isEmpty()) {
        statusBar()->showMessage(tr("No supplies yet: File, Open hall file..."));
        return;
    }
    const QString filter = tr("Snapshots (*.jsonl);;All files (*)");
    const QString path = action == SnapshotAction::Save
        ? QFileDialog::getSaveFileName(this, tr("Save snapshot"), QString(), filter)
        : QFileDialog::getOpenFileName(this,
            action == SnapshotAction::Compare ? tr("Compare with snapshot") : tr("Restore snapshot"), QString(),
            filter);
    if (path.isEmpty())
        return;
    const QList<SnapshotTarget> targets = snapshot_targets(supplies_);
    // Not translated, because it also goes out with snapshot_done, where a receiver can compare
    // it.
    const QString name = action == SnapshotAction::Save ? QStringLiteral("save")
        : action == SnapshotAction::Compare             ? QStringLiteral("compare")
                                                        : QStringLiteral("restore");
    QList<SnapshotRow> rows;
    RestorePlan plan;
    if (action != SnapshotAction::Save) {
        const SnapshotFile read = read_snapshot(path);
        if (!read.problem.isEmpty()) {
            const QString problem = tr("The snapshot %1: %2").arg(QDir::toNativeSeparators(path), read.problem);
            QMessageBox::warning(this, tr("Kestrane hall"), problem);
            emit snapshot_done(name, false, {problem});
            return;
        }
        rows = read.rows;
    }
    if (action == SnapshotAction::Restore) {
        // The console's default limits and no waits: as the command line restores without options.
        plan = restore_plan(rows, targets, RestoreRules{});
        // Checked before the question, so the operator is never asked to confirm a plan that
        // restore_hall would turn down.
        if (!plan.refusals.isEmpty()) {
            QMessageBox::warning(this, tr("Kestrane hall"),
                tr("The restore is refused, nothing was sent:") + QStringLiteral("\n\n")
                    + plan.refusals.join(QLatin1Char('\n')));
            emit snapshot_done(name, false, plan.refusals);
            return;
        }
        if (QMessageBox::question(this, tr("Kestrane hall"),
                tr("Restore these %1 supplies as planned?").arg(plan.supplies.size()) + QStringLiteral("\n\n")
                    + restore_plan_text(plan),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
    }

    // The join is needed although the work is over: a thread that has ended stays joinable, and
    // assigning a new one over it would end the program.
    if (snapshot_worker_.joinable())
        snapshot_worker_.join(); // the last one has ended: its outcome came in
    snapshot_busy_ = true;
    statusBar()->showMessage(tr("Snapshot %1: starting").arg(name));
    // The worker shares ownership of the flag and reads it through `stop`; the destructor is what
    // sets it.
    const std::shared_ptr<std::atomic<bool>> stop_flag = snapshot_stop_;
    const SnapshotStop stop = [stop_flag] { return stop_flag->load(); };
    // The texts come on the worker thread: queued to this window's.
    const HallSnapshotProgress progress = [this, name](const SnapshotTarget &supply, const QString &text) {
        // The label is taken here as text, because `supply` is a reference that need not outlive
        // this call, while the posted function runs later.
        const QString label = supply.label();
        QMetaObject::invokeMethod(
            this,
            [this, name, label, text] {
                statusBar()->showMessage(tr("Snapshot %1: %2: %3").arg(name, label, text));
                emit snapshot_progress(label, text);
            },
            Qt::QueuedConnection);
    };
    // The raw `this` holds because the destructor joins this thread before the window's members
    // go.
    snapshot_worker_ = std::thread([this, action, name, path, targets, rows, plan, progress, stop] {
        HallSnapshotWork work;
        switch (action) {
        case SnapshotAction::Save: {
            CaptureRules rules;
            // The same 0.05 A as the comparison and the restore below use.
            rules.tolerance_A = 0.05;
            work = capture_hall(targets, rules, progress, stop);
            // Asked again after the reading, so a stop that comes after the last supply also
            // leaves the file unwritten. A snapshot cut short never replaces an older file.
            if (stop()) {
                work.ok = false;
                work.lines << QStringLiteral("stopped: %1 is not written").arg(QDir::toNativeSeparators(path));
            } else if (work.rows.isEmpty()) {
                work.ok = false;
                work.lines
                    << QStringLiteral("no supply was read: %1 is not written").arg(QDir::toNativeSeparators(path));
            } else {
                // Written beside the old file and renamed over it when complete.
                QSaveFile file(path);
                const QByteArray text = snapshot_text(work.rows);
                // The order of the checks matters: commit is reached only when all bytes were
                // written. If it is not reached or fails, the old file stays as it was.
                if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
                    work.ok = false;
                    work.lines << QStringLiteral("cannot write %1: %2")
                                      .arg(QDir::toNativeSeparators(path), file.errorString());
                } else {
                    // Supplies that could not be read are left out but do not prevent the saving.
                    // With 4 of 5 read, the file holds 4 rows, and work.ok stays false from the
                    // one that failed.
                    work.lines << QStringLiteral("%1 of %2 supplies saved into %3")
                                      .arg(work.rows.size())
                                      .arg(targets.size())
                                      .arg(QDir::toNativeSeparators(path));
                }
            }
            break;
        }
        case SnapshotAction::Compare: {
            SnapshotTolerances tolerances;
            tolerances.current_A = 0.05;
            work = compare_hall(rows, targets, tolerances, progress, stop);
            break;
        }
        case SnapshotAction::Restore: {
            CurrentWaitRules wait_rules;
            wait_rules.tolerance_A = 0.05;
            // Two minutes, in milliseconds.
            wait_rules.timeout_ms = 120000;
            work = restore_hall(plan, wait_rules, progress, stop);
            break;
        }
        }
        // The worker's last step. It may still be ending when the posted function runs, which is
        // why the next run joins it first.
        QMetaObject::invokeMethod(
            this,
            [this, name, work] {
                // Cleared and reported before the message box, which does not return until the
                // operator closes it.
                snapshot_busy_ = false;
                statusBar()->showMessage(work.ok ? tr("Snapshot %1: done").arg(name)
                                                 : tr("Snapshot %1: not all done, see the list").arg(name));
                emit snapshot_done(name, work.ok, work.lines);
                const QString heading = work.ok ? tr("Snapshot %1 done:").arg(name)
                                                : tr("Snapshot %1 not all done or different:").arg(name);
                QMessageBox::information(
                    this, tr("Kestrane hall"), heading + QStringLiteral("\n\n") + work.lines.join(QLatin1Char('\n')));
            },
            Qt::QueuedConnection);
    });
}
