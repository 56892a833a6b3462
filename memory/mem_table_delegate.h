#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Background of the rows that the operator may edit.
inline const QColor COLOR_EDITABLE(198, 239, 206);

// Rows whose values may be edited and written without the access password.
inline constexpr int OPEN_ROWS[] = {13, 14, 15, 27, 29, 30};

bool is_row_open(int row, bool full);

// Item delegate of the parameter table: opens editors only on the value
// column of rows the current access level allows, and marks those rows.
class MemTableDelegate : public QStyledItemDelegate
{
public:
    explicit MemTableDelegate(QObject *parent = nullptr);
    ~MemTableDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    bool link_up = false;
    bool full_access = false;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
