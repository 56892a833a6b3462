#pragma once

#include <QColor>
#include <QSet>
#include <QStyledItemDelegate>

#include "memory/param_rows.h"

// Background of the rows that the operator may edit.
inline const QColor COLOR_EDITABLE(198, 239, 206);
// Background of the rows that differ from the parameter file last compared.
inline const QColor COLOR_DIFFERENT(255, 176, 64);

// Item delegate of the parameter table: opens editors only on the value
// column of rows the current access level allows, and marks those rows. Rows
// found to differ from a parameter file are marked in a colour of their own,
// over the editable one.
class MemTableDelegate : public QStyledItemDelegate
{
public:
    explicit MemTableDelegate(QObject *parent = nullptr);
    ~MemTableDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    bool link_up = false;
    bool full_access = false;
    QSet<int> differing_rows;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
