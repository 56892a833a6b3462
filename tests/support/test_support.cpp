/*
 * Keeps window tests away from the user's settings and from dialogs that nobody answers. The
 * settings functions share one temporary folder, and isolate_settings_store has to run before the
 * others, since seeding clears the store it opens. Live watchers stand in a shared list: the guard
 * consults it when a dialog is shown and fails the test if none covers it, while the watchers poll
 * on a timer and answer what they cover. The remaining helpers drive a window, read its colours
 * and inner state, or run a program without a display.
 */
#include "test_support.h"

#include <algorithm>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "memory/mem_table_delegate.h"

namespace kt {

namespace {
// Made on the first call and kept until the process exits, when QTemporaryDir removes the folder
// with its contents.
QTemporaryDir *store_dir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrane-test-XXXXXX"));
    return &dir;
}
} // namespace

void isolate_settings_store()
{
    QTemporaryDir *dir = store_dir();
    // Has to come before the first QSettings object, because setPath does not affect objects that
    // already exist.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
    // No test ever reaches the default supply address: seed a loopback one.
    seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.0.1")}});
}

QString settings_folder()
{
    return store_dir()->path();
}

QString settings_file()
{
    return QSettings(QStringLiteral("Brelloc"), QStringLiteral("Kestrane")).fileName();
}

void seed_settings(const QVariantMap &values)
{
    QSettings store(QStringLiteral("Brelloc"), QStringLiteral("Kestrane"));
    // Checked before clear(), so in a build with assertions a call made ahead of
    // isolate_settings_store stops here instead of emptying another store.
    Q_ASSERT(store.fileName().startsWith(settings_folder()));
    store.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store.setValue(it.key(), it.value());
}

QVariantMap stored_settings()
{
    QSettings store(QStringLiteral("Brelloc"), QStringLiteral("Kestrane"));
    QVariantMap values;
    for (const QString &key : store.allKeys())
        values.insert(key, store.value(key));
    return values;
}

namespace {
// The watchers alive now, for the guard.
QList<const DialogWatcher *> &live_watchers()
{
    // Watchers add themselves when constructed and leave when destroyed, so the pointers stay
    // valid for the guard.
    static QList<const DialogWatcher *> watchers;
    return watchers;
}

// Confirms a box (OK, or Yes when asked to overwrite); cancels any other dialog.
void answer(QDialog *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        QAbstractButton *button = box->button(QMessageBox::Yes);
        if (!button)
            button = box->button(QMessageBox::Ok);
        // A box with neither Yes nor OK gets its default button, and one without a default is
        // simply accepted. Clicking, where possible, makes the box report a button just as it
        // would for a user.
        if (!button)
            button = box->defaultButton();
        if (button)
            button->click();
        else
            box->accept();
        return;
    }
    dialog->reject();
}

// Installed on the application, it sees the events of other objects and swallows none. What it
// lets pass depends on the kind of dialog: a message box needs a watcher whose expects() accepts
// it, a file dialog needs some live watcher, and another modal dialog needs a watcher with
// on_dialog set. Progress dialogs and non-modal ones pass without a watcher.
class DialogGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && dialog->isWindow())
                check(dialog);
        return false;
    }

private:
    static void check(QDialog *dialog)
    {
        const QList<const DialogWatcher *> &watchers = live_watchers();
        QString what;
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            if (std::any_of(
                    watchers.begin(), watchers.end(), [box](const DialogWatcher *w) { return w->expects(box); }))
                return;
            what = QStringLiteral("message box \"%1\": \"%2\"").arg(box->windowTitle(), box->text());
        } else if (qobject_cast<QFileDialog *>(dialog)) {
            if (!watchers.isEmpty())
                return;
            what = QStringLiteral("file dialog \"%1\"").arg(dialog->windowTitle());
        } else {
            if (qobject_cast<QProgressDialog *>(dialog) || !dialog->isModal()
                || std::any_of(
                    watchers.begin(), watchers.end(), [](const DialogWatcher *w) { return bool(w->on_dialog); }))
                return;
            what = QStringLiteral("dialog \"%1\"").arg(dialog->windowTitle());
        }
        // qFail records the failure and returns; it cannot leave the test function, so the dialog
        // still has to be closed or its exec() would block the run.
        QTest::qFail(qPrintable(QStringLiteral("unexpected %1").arg(what)), __FILE__, __LINE__);
        // Closed from the dialog's own loop, which starts after this event.
        QTimer::singleShot(0, dialog, [dialog] { answer(dialog); });
    }
};
} // namespace

void install_dialog_guard()
{
    // Needs the application object, which owns the guard. The static pointer keeps a second call
    // from adding a second filter, which would report the same dialog twice.
    static DialogGuard *guard = nullptr;
    if (guard)
        return;
    guard = new DialogGuard(qApp);
    qApp->installEventFilter(guard);
}

// The timer also fires inside a dialog's own exec() loop, which is how a test blocked in such a
// call still gets its dialog answered.
DialogWatcher::DialogWatcher()
{
    live_watchers().append(this);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

// With an empty list no box is expected, so the guard fails the test for a box unless another live
// watcher accepts it.
DialogWatcher::DialogWatcher(const QStringList &expected_boxes)
    : DialogWatcher()
{
    any_box_ = false;
    expected_boxes_ = expected_boxes;
}

DialogWatcher::~DialogWatcher()
{
    live_watchers().removeAll(this);
}

bool DialogWatcher::expects(const QMessageBox *box) const
{
    if (any_box_)
        return true;
    const QString text = box->text();
    // Compares the start of the text, case-sensitively: "On the list" accepts "On the list, and
    // more" but not "Not on the list".
    return std::any_of(expected_boxes_.begin(), expected_boxes_.end(),
        [&text](const QString &expected) { return text.startsWith(expected); });
}

// Makes one pass over the visible top-level windows and handles each by its kind, the more
// specific types before plain QDialog. With on_dialog set, a progress dialog first goes to that
// callback, and only a later pass considers cancelling it.
void DialogWatcher::poll()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(top)) {
            // A box this watcher does not expect is the guard's.
            if (!expects(box))
                continue;
            if (!open_.contains(box)) {
                // The time of the first sighting starts the hold, and on_open runs once for each
                // opening.
                open_.insert(box, now);
                if (on_open)
                    on_open(box);
            }
            const qint64 held_ms = now - open_.value(box);
            // With hold_ms at 50, a box first seen at 1000 stays open until a pass at 1050 or
            // later. After that hold_while can keep it open longer, but only up to
            // HOLD_WHILE_LIMIT_MS, so a condition that never ends cannot hang the test.
            if (held_ms < hold_ms || (hold_while && held_ms < HOLD_WHILE_LIMIT_MS && hold_while()))
                continue;
            // Copied while the box is still open, since on_close gets it after the answer.
            const SeenBox seen{box->windowTitle(), box->text(), box->icon()};
            boxes_.append(seen);
            open_.remove(box);
            answer(box);
            if (on_close)
                on_close(seen);
            continue;
        }
        if (auto *dialog = qobject_cast<QFileDialog *>(top)) {
            if (handled_.contains(dialog))
                continue;
            handled_.insert(dialog);
            // A later dialog may be allocated at the same address; a leftover entry would make it
            // look already handled, and nobody would answer it.
            QObject::connect(dialog, &QObject::destroyed, this, [this, dialog] { handled_.remove(dialog); });
            file_dialogs_.append({dialog->windowTitle(), dialog->directory().absolutePath(), dialog->nameFilters(),
                dialog->acceptMode() == QFileDialog::AcceptSave});
            // Each file dialog uses up one answer, in order. An empty answer, or none left,
            // cancels: with one path queued, the first dialog takes it and the second is rejected.
            const QString answer = file_answers_.isEmpty() ? QString() : file_answers_.takeFirst();
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(answer);
                // selectFile leaves the name field alone while it has the focus.
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(answer);
                // Accepted from the dialog's own loop, so that the box it may open
                // then (asking before it replaces a file) is answered as well.
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
            }
            continue;
        }
        if (auto *dialog = qobject_cast<QDialog *>(top); dialog && on_dialog && !handled_.contains(dialog)) {
            handled_.insert(dialog);
            QObject::connect(dialog, &QObject::destroyed, this, [this, dialog] { handled_.remove(dialog); });
            on_dialog(dialog);
            continue;
        }
        if (auto *progress = qobject_cast<QProgressDialog *>(top)) {
            if (cancel_progress_ms < 0)
                continue;
            // A negative value means no wait is running. With cancel_progress_ms at 200, a dialog
            // first seen at 1000 is cancelled by the first pass at 1200 or later, and the reset
            // then gives the next dialog a full wait of its own.
            if (progress_seen_ms_ < 0)
                progress_seen_ms_ = now;
            if (now - progress_seen_ms_ >= cancel_progress_ms) {
                progress->cancel();
                progress_seen_ms_ = -1;
            }
        }
    }
    // Forget boxes that closed by themselves.
    for (auto it = open_.begin(); it != open_.end();) {
        // Looks the pointer up among the live widgets before following it, because the box may
        // already be deleted.
        if (!QApplication::topLevelWidgets().contains(it.key()) || !it.key()->isVisible())
            it = open_.erase(it);
        else
            ++it;
    }
}

void connect_window(Kestrane &window, const QString &address, quint16 port, bool stop_polling)
{
    find<QLineEdit>(&window, "ip_lineEdit")->setText(address);
    find<QLineEdit>(&window, "ip_port_lineEdit")->setText(QString::number(port));
    find<QPushButton>(&window, "connect_button")->click();
    // click() runs directly connected handlers before it returns, so a poll timer they start can
    // be stopped here.
    if (stop_polling)
        ::KestraneProbe(window).poll_timer()->stop();
}

QColor background(const QWidget *widget)
{
    return widget->palette().color(widget->backgroundRole());
}

// Judges a label by its rendered pixels, not its palette: the most frequent colour is normally the
// background, and the darkest belongs to the text if that is dark on light.
DrawnLook drawn_look(QLabel *label)
{
    const QImage image = label->grab().toImage().copy(label->contentsRect());
    QMap<QRgb, int> counts;
    // Starting from white with a strict comparison, an all-white label gives white.
    QColor darkest(Qt::white);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++counts[c.rgb()];
            if (c.lightness() < darkest.lightness())
                darkest = c;
        }
    QRgb most = 0;
    int most_count = -1;
    // The map is walked in ascending colour value and only a higher count wins, so a tie gives the
    // same answer on each run: with 50 black and 50 white pixels, black is kept.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most_count) {
            most = it.key();
            most_count = it.value();
        }
    return {QColor(most), darkest};
}

ProgramRun run_without_display(const QString &program, const QStringList &args)
{
    // The platform variable goes too; otherwise a platform chosen for the tests would be inherited
    // and hide how the program behaves without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun run;
    // A failed start, a timeout and a crash all return the untouched ProgramRun, without output. A
    // program still running is killed when the QProcess goes out of scope.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = p.exitCode();
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

} // namespace kt

// Handed out as the base class, like the two below, so a test can check the state of each socket
// in the same way.
QAbstractSocket *KestraneProbe::tcp_socket() const
{
    return w.tcp_socket;
}

QAbstractSocket *KestraneProbe::udp_socket() const
{
    return w.udp_socket;
}

QAbstractSocket *KestraneProbe::config_socket() const
{
    return w.config_socket;
}

bool KestraneProbe::delegate_link_up() const
{
    // Needs a window whose delegate already exists, as the pointer is followed directly.
    return w.mem_delegate->link_up;
}

bool KestraneProbe::delegate_full_access() const
{
    return w.mem_delegate->full_access;
}
