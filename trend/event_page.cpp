/*
 * Shows events as a read-only table, newest on top, with a count above it and a button that
 * exports them as CSV. The model owns the event list; the page hands each new event to the model
 * and then renews the count from the model's rows. The list runs oldest first, so the model turns
 * a table row into a list position whenever the view asks for a cell. The export reads the same
 * list directly and keeps the list's own order.
 */
#include "trend/event_page.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "trend/export_file.h"
#include "trend/trend_csv.h"

namespace {
// COLUMNS stands last so that its value is the number of real columns before it.
enum Column { TIME_COLUMN, KIND_COLUMN, TEXT_COLUMN, COLUMNS };
// Only marked for translation here; tr() looks the text up when the export runs.
const char *const CSV_FILTERS = QT_TRANSLATE_NOOP("EventPage", "CSV (*.csv);; All (*.*)");
} // namespace

// The list as rows, the newest on top.
class EventPage::Model : public QAbstractTableModel
{
public:
    explicit Model(QObject *parent)
        : QAbstractTableModel(parent)
    {
    }

    const EventList &list() const { return list_; }
    bool dropped() const { return dropped_; }

    void add(const EventEntry &entry)
    {
        // With capacity 0 the list counts as full while it is empty, and the removal below would
        // ask for row -1.
        if (list_.capacity() == 0)
            return;
        // The oldest entry leaves under its own removal notice, because a view must be told of
        // every change of rows. It is the last table row: row 2 when there are 3 entries.
        if (list_.full()) {
            const int last = rowCount() - 1;
            beginRemoveRows(QModelIndex(), last, last);
            list_.drop_oldest();
            endRemoveRows();
            dropped_ = true;
        }
        // The newest entry is the end of the list but row 0 of the table.
        beginInsertRows(QModelIndex(), 0, 0);
        list_.add(entry);
        endInsertRows();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A table's cells have no children, so a valid parent has no rows.
        return parent.isValid() ? 0 : int(list_.entries().size());
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : COLUMNS; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // Turns the order round: with 3 entries, rows 0, 1 and 2 read entries 2, 1 and 0.
        const EventEntry &entry = list_.entries()[list_.entries().size() - 1 - std::size_t(index.row())];
        // The tool tip repeats the cell, so that a text cut off by its column can still be read.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        switch (index.column()) {
        case TIME_COLUMN:
            return EventPage::time_text(entry.t_ms);
        case KIND_COLUMN:
            return event_kind_text(entry.kind);
        default:
            return entry.text;
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case TIME_COLUMN:
            return EventPage::tr("Time");
        case KIND_COLUMN:
            return EventPage::tr("Kind");
        default:
            return EventPage::tr("Event");
        }
    }

private:
    EventList list_;
    // Stays set after the first drop, as the list is incomplete from then on.
    bool dropped_ = false;
};

EventPage::EventPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tab_Events"));
    auto *page = new QVBoxLayout(this);
    page->setObjectName(QStringLiteral("events_verticalLayout"));
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(4);

    auto *controls = new QHBoxLayout;
    controls->setObjectName(QStringLiteral("events_controls_layout"));
    count_label_ = new QLabel(this);
    count_label_->setObjectName(QStringLiteral("events_count_label"));
    export_csv_button_ = new QPushButton(tr("Export CSV..."), this);
    export_csv_button_->setObjectName(QStringLiteral("events_export_csv_button"));
    controls->addWidget(count_label_);
    controls->addStretch(1);
    controls->addWidget(export_csv_button_);
    page->addLayout(controls);

    model_ = new Model(this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("events_tableView"));
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setWordWrap(false);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    // One fixed height for all rows spares the view from measuring each row's contents.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->horizontalHeader()->setStretchLastSection(true);
    // The sample has the shape of time_text(), so a longer format there needs a longer sample
    // here.
    view_->setColumnWidth(
        TIME_COLUMN, view_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + 12);
    view_->setColumnWidth(KIND_COLUMN, view_->fontMetrics().horizontalAdvance(tr("Operator")) + 16);
    page->addWidget(view_, 1);
    show_count();

    connect(export_csv_button_, &QPushButton::clicked, this, &EventPage::export_csv);
}

void EventPage::add_event(const EventEntry &entry)
{
    model_->add(entry);
    show_count();
}

const EventList &EventPage::events() const
{
    return model_->list();
}

QString EventPage::time_text(qint64 ms_since_epoch)
{
    return QDateTime::fromMSecsSinceEpoch(ms_since_epoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void EventPage::export_csv()
{
    // The contents are made after the dialog has closed, so events added while it was open are
    // exported too. Times carry their UTC offset here, unlike those in the table.
    export_to_file(this, tr("Export events"), tr(CSV_FILTERS), QIODevice::Text,
        [this]() -> std::optional<QByteArray> { return event_list_csv(model_->list(), local_iso_time_text).toUtf8(); });
}

void EventPage::show_count()
{
    const int count = model_->rowCount();
    count_label_->setText(model_->dropped() ? tr("The newest %n event(s); older ones dropped", nullptr, count)
                                            : tr("%n event(s)", nullptr, count));
}
