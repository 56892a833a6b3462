/*
 * Compares the parameter table with a file the operator picks: the rows that differ go to the
 * table's delegate for marking and are listed in a message. The button that starts this is built
 * in code, placed right after the load button, and copies that button's enabled state through an
 * event filter. The delegate must exist before the button is used, since the comparison writes
 * into it directly.
 */
#include "app/kestrane.h"

#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidgetItem>

#include "memory/mem_table_delegate.h"
#include "memory/param_file.h"

namespace {
constexpr int NAME_COLUMN = 0;

// Keeps one widget enabled exactly when another one is: it follows the
// other's own enabled state, the parent they share does the rest.
class EnabledFollower : public QObject
{
public:
    // The object is a child of the follower and is deleted with it, so nobody has to keep a
    // pointer to it.
    EnabledFollower(QWidget *leader, QWidget *follower)
        : QObject(follower)
        , leader_(leader)
        , follower_(follower)
    {
        leader_->installEventFilter(this);
        // No event reports the state the leader already has, so it is copied once here.
        follow();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == leader_ && event->type() == QEvent::EnabledChange)
            follow();
        // The event is only watched; false lets it go on to the leader.
        return false;
    }

private:
    // Asking relative to the parent leaves a disabled parent out of the answer, so the follower is
    // not switched off in its own right when only the parent is.
    void follow() { follower_->setEnabled(leader_->isEnabledTo(leader_->parentWidget())); }

    QWidget *leader_;
    QWidget *follower_;
};

QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}
} // namespace

void Kestrane::setup_compare_button()
{
    QPushButton *load = ui.load_mem_button;
    compare_mem_button = new QPushButton(tr("Compare with File"), load->parentWidget());
    compare_mem_button->setObjectName(QStringLiteral("compare_mem_button"));
    // Sized as its neighbours; where the system font is wide the text is cut, the tip tells.
    compare_mem_button->setToolTip(tr("Compare the table with a parameter file and mark the rows that differ"));
    compare_mem_button->setSizePolicy(load->sizePolicy());
    compare_mem_button->setMinimumSize(load->minimumSize());
    compare_mem_button->setMaximumSize(load->maximumSize());
    ui.verticalLayout_3->insertWidget(ui.verticalLayout_3->indexOf(load) + 1, compare_mem_button, 0, Qt::AlignRight);
    QWidget::setTabOrder(load, compare_mem_button);
    new EnabledFollower(load, compare_mem_button);
    connect(compare_mem_button, &QPushButton::clicked, this, &Kestrane::compare_mem_with_file);
}

void Kestrane::compare_mem_with_file()
{
    QString path;
    QMap<int, QString> rows;
    // Leaving here keeps the marks of an earlier comparison, as they are cleared only once a file
    // has been read.
    if (!read_param_file(tr("Choose a parameter file to compare"), &path, &rows))
        return;

    QTableWidget *table = ui.tableWidget;
    const QList<param_file::Difference> found = param_file::differences(mem_table_values(), rows);

    // Marked through the delegate only: the table's items stay as they are.
    mem_delegate->differing_rows.clear();
    for (const param_file::Difference &difference : found)
        mem_delegate->differing_rows.insert(difference.row);
    // Changing the set alters no model data, so the view has to be told to repaint. This comes
    // before the check for an empty result, so that old marks vanish on a match too.
    table->viewport()->update();

    const QString file = QDir::toNativeSeparators(path);
    if (found.isEmpty()) {
        QMessageBox::information(
            this, tr("Kestrane"), tr("The table matches the parameter file %1.").arg(file), QMessageBox::Ok);
        return;
    }
    QStringList lines;
    for (const param_file::Difference &difference : found) {
        const QTableWidgetItem *name = table->item(difference.row, NAME_COLUMN);
        const QString table_value = difference.table_value.isEmpty() ? tr("(empty)") : quoted(difference.table_value);
        // Presence is tested first, because a row that the file lacks also has an empty
        // file_value.
        const QString file_value = !difference.in_file ? tr("(not in the file)")
            : difference.file_value.isEmpty()          ? tr("(empty)")
                                                       : quoted(difference.file_value);
        // All four texts go into one arg() call, which fills the places in a single pass: a "%1"
        // inside a cell's value stays as it is. The row is made a string for that reason.
        lines.append(tr("Row %1, %2: table %3, file %4")
                         .arg(QString::number(difference.row), name ? name->text().trimmed() : QString(), table_value,
                             file_value));
    }
    QMessageBox::information(this, tr("Kestrane"),
        tr("The table differs from the parameter file %1 in these rows:").arg(file) + QStringLiteral("\n\n")
            + lines.join(QLatin1Char('\n')),
        QMessageBox::Ok);
}
