/*
 * Decides for each cell of the parameter table whether an editor opens and which background it
 * gets. Both follow from the public fields, which are read afresh on each call, so a changed field
 * shows only once the view repaints.
 */
#include "memory/mem_table_delegate.h"

#include <QBrush>
#include <QPalette>

MemTableDelegate::MemTableDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

MemTableDelegate::~MemTableDelegate() = default;

QWidget *MemTableDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A null editor keeps the cell closed to typing.
    if (index.column() != PARAM_VALUE_COLUMN || !link_up || !is_row_open(index.row(), full_access))
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void MemTableDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class fills in the model's own look first; called later, it could overwrite the
    // colours set below.
    QStyledItemDelegate::initStyleOption(option, index);
    QColor background;
    if (differing_rows.contains(index.row()))
        background = COLOR_DIFFERENT;
    else if (link_up && is_row_open(index.row(), full_access))
        background = COLOR_EDITABLE;
    else
        return;
    option->backgroundBrush = QBrush(background);
    // Both backgrounds are fixed light colours, so the text is made black, selected or not, to
    // stay readable under a dark theme.
    option->palette.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::black));
    option->palette.setBrush(QPalette::All, QPalette::HighlightedText, QBrush(Qt::black));
}
