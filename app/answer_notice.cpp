#include "app/kestrane.h"

#include <QDateTime>
#include <QFont>
#include <QVBoxLayout>

#include "app/label_color.h"

namespace {
QString clock_text(qint64 ms_since_epoch)
{
    return QDateTime::fromMSecsSinceEpoch(ms_since_epoch).toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

// The notice stands above everything else on the Main page, hidden while the
// supply answers. The link itself stays as it is: a silent supply keeps its
// socket connected.
void Kestrane::setup_answer_notice()
{
    answer_notice_label = new QLabel(ui.Main);
    answer_notice_label->setObjectName(QStringLiteral("answer_notice_label"));
    answer_notice_label->setAutoFillBackground(true);
    answer_notice_label->setWordWrap(true);
    answer_notice_label->setAlignment(Qt::AlignCenter);
    answer_notice_label->setMargin(4);
    answer_notice_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QFont bold = answer_notice_label->font();
    bold.setBold(true);
    answer_notice_label->setFont(bold);
    set_label_color(answer_notice_label, COLOR_RED);
    answer_notice_label->hide();
    ui.verticalLayout_10->insertWidget(0, answer_notice_label);

    connect(this, &Kestrane::link_changed, this, [this](bool up) {
        // A new link, or none: nothing is known of the answers on it yet.
        answer_watch.reset();
        answer_notice_label->hide();
        if (up)
            return;
        show_all_stale();
    });
}

void Kestrane::show_all_stale()
{
    for (QLabel *readout : {ui.voltage_display_label, ui.current_display_label, ui.on_off_label, ui.dc_link_label,
             ui.temp_label_S, ui.temp_label_M, ui.fault_label})
        show_stale(readout);
    show_status_colors_stale(true);
}

void Kestrane::record_answer(bool answered)
{
    const AnswerWatch::Change change = answer_watch.record(answered, QDateTime::currentMSecsSinceEpoch());
    if (change == AnswerWatch::Change::None)
        return;
    const bool answering = change == AnswerWatch::Change::Resumed;
    if (answering) {
        answer_notice_label->hide();
    } else {
        // Nothing shown is current any more, also what was read just before:
        // each readout comes back with its own next reading.
        show_all_stale();
        answer_notice_label->setText(tr("The supply has not answered since %1. The values shown are the last it sent.")
                                         .arg(clock_text(answer_watch.silent_since_ms())));
        answer_notice_label->show();
    }
    emit answering_changed(answering);
}

void Kestrane::show_status_colors_stale(bool stale)
{
    // Every status read comes here: the labels' looks only when they change.
    if (stale == status_colors_stale)
        return;
    status_colors_stale = stale;
    for (QLabel *label : {ui.on_off_label, ui.fault_label, ui.dc_link_label, ui.temp_label_M, ui.temp_label_S})
        set_label_color_stale(label, stale);
}

void Kestrane::show_fresh(QLabel *readout)
{
    readout_read_ms.insert(readout, QDateTime::currentMSecsSinceEpoch());
    if (!readout->isEnabled())
        readout->setEnabled(true);
    if (!readout->toolTip().isEmpty())
        readout->setToolTip(QString());
}

void Kestrane::show_stale(QLabel *readout)
{
    readout->setEnabled(false);
    const auto read = readout_read_ms.constFind(readout);
    readout->setToolTip(
        read == readout_read_ms.constEnd() ? tr("Not read yet") : tr("Last read at %1").arg(clock_text(*read)));
}
