#pragma once

#include <QWidget>

#include "trend/event_list.h"

class QLabel;
class QPushButton;
class QTableView;

// The "Events" page: the event list, newest first, with the time, the kind
// (link, fault, operator) and what happened, and its export as a CSV file.
class EventPage : public QWidget
{
    Q_OBJECT

public:
    explicit EventPage(QWidget *parent = nullptr);

    void add_event(const EventEntry &entry);
    const EventList &events() const;

    // The time as the page shows it, in the machine's time zone.
    static QString time_text(qint64 ms_since_epoch);

private:
    class Model;

    void export_csv();
    void show_count();

    Model *model_ = nullptr;
    QTableView *view_ = nullptr;
    QLabel *count_label_ = nullptr;
    QPushButton *export_csv_button_ = nullptr;
};
