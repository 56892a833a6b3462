/*
 * Edits a set of alarm levels as text, with one row per quantity and one column per level. The
 * constructor fills the fields from levels_, and accept() parses them into a fresh set that
 * replaces levels_ only when every row has passed. Both directions pick a level by its column
 * through level_ref, so the two arrays, that switch and the grid columns must keep one order.
 */
#include "hall/levels_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// These go into object names and so stay untranslated, while the titles below pass through tr()
// wherever they are shown.
const char *const LEVEL_KEYS[] = {"alarm_low", "warn_low", "warn_high", "alarm_high"};
const char *const LEVEL_TITLES[] = {"Alarm low", "Warning low", "Warning high", "Alarm high"};

// The reference lets one lookup serve both reading in the constructor and writing in accept(). Any
// index other than 0 to 2 lands on alarm_high, so callers keep i within 0 to 3.
std::optional<double> &level_ref(QuantityLevels &l, int i)
{
    switch (i) {
    case 0:
        return l.alarm_low;
    case 1:
        return l.warn_low;
    case 2:
        return l.warn_high;
    default:
        return l.alarm_high;
    }
}
} // namespace

QString LevelsDialog::field_name(Quantity quantity, int level)
{
    return QStringLiteral("level_%1_%2").arg(quantity_key(quantity), QLatin1String(LEVEL_KEYS[level]));
}

LevelsDialog::LevelsDialog(const HallLevels &levels, QWidget *parent)
    : QDialog(parent)
    , levels_(levels)
{
    setObjectName(QStringLiteral("levels_dialog"));
    setWindowTitle(tr("Alarm levels"));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    for (int i = 0; i < 4; ++i)
        grid->addWidget(new QLabel(tr(LEVEL_TITLES[i]), this), 0, i + 1);
    // Row 0 holds the titles and column 0 the names, so q = 2 with i = 1 goes to row 3, column 2.
    for (int q = 0; q < QUANTITY_COUNT; ++q) {
        const auto quantity = static_cast<Quantity>(q);
        grid->addWidget(new QLabel(quantity_name(quantity), this), q + 1, 0);
        for (int i = 0; i < 4; ++i) {
            auto *field = new QLineEdit(this);
            field->setObjectName(field_name(quantity, i));
            field->setPlaceholderText(tr("off"));
            field->setText(level_text(level_ref(levels_.at(static_cast<size_t>(q)), i)));
            fields_.at(static_cast<size_t>(q)).at(static_cast<size_t>(i)) = field;
            grid->addWidget(field, q + 1, i + 1);
        }
    }
    layout->addLayout(grid);
    problem_label_ = new QLabel(this);
    problem_label_->setObjectName(QStringLiteral("levels_problem_label"));
    problem_label_->setWordWrap(true);
    layout->addWidget(problem_label_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &LevelsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LevelsDialog::reject);
    layout->addWidget(buttons);
}

void LevelsDialog::accept()
{
    // Parsing into a local means a bad field returns with levels_ untouched, and a Cancel after
    // that still leaves the levels the dialog was opened with.
    HallLevels read;
    for (int q = 0; q < QUANTITY_COUNT; ++q) {
        const auto quantity = static_cast<Quantity>(q);
        QuantityLevels &l = read.at(static_cast<size_t>(q));
        for (int i = 0; i < 4; ++i) {
            const QLineEdit *field = fields_.at(static_cast<size_t>(q)).at(static_cast<size_t>(i));
            if (!parse_level(field->text(), &level_ref(l, i))) {
                problem_label_->setText(tr("%1, %2: \"%3\" is not a number")
                                            .arg(quantity_name(quantity), tr(LEVEL_TITLES[i]), field->text()));
                return;
            }
        }
        // The order of a row can be judged only once its four fields are parsed. The first problem
        // ends the check, so the label names one at a time.
        const QString problem = levels_problem(l);
        if (!problem.isEmpty()) {
            problem_label_->setText(quantity_name(quantity) + QStringLiteral(": ") + problem);
            return;
        }
    }
    levels_ = read;
    QDialog::accept();
}
