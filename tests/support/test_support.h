#pragma once

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include "app/kestrane.h"

class QDialog;
class QFileDialog;

// Test access to the window's inner state, for fixtures and for what the
// form cannot show (the queue, the cursors, the working timing values).
class KestraneProbe
{
public:
    explicit KestraneProbe(Kestrane &window)
        : w(window)
    {
    }

    QList<int> queue() const { return w.command_queue; }
    void set_queue(const QList<int> &codes) { w.command_queue = codes; }
    bool poll_toggle() const { return w.poll_toggle; }
    void set_poll_toggle(bool on) { w.poll_toggle = on; }
    int mem_read_row() const { return w.mem_read_row; }
    void set_mem_read_row(int row) { w.mem_read_row = row; }
    int mem_write_row() const { return w.mem_write_row; }
    int refresh_ms() const { return w.refresh_ms; }
    int ans_wait_ms() const { return w.ans_wait_ms; }
    void set_ans_wait_ms(int ms) { w.ans_wait_ms = ms; }
    QTimer *poll_timer() const { return w.poll_timer; }
    QTimer *tcp_udp_timer() const { return w.tcp_udp_timer; }
    QTimer *new_ip_timer() const { return w.new_ip_timer; }
    bool password_accepted() const { return w.password_accepted; }
    QString device_identification() const { return w.device_identification; }
    QString current_set_text() const { return w.current_set_text; }
    QString relock_word() const { return w.relock_word; }
    QAbstractSocket *socket() const { return w.socket; }
    QAbstractSocket *tcp_socket() const;
    QAbstractSocket *udp_socket() const;
    QAbstractSocket *config_socket() const;
    int tcp_udp_step() const { return w.tcp_udp_step; }
    int new_ip_step() const { return w.new_ip_step; }
    QLabel *ip_status_label() const { return &w.ip_status_label; }
    MemTableDelegate *mem_delegate() const { return w.mem_delegate; }
    TrendTab *trend_tab() const { return w.trend_tab; }
    EventPage *event_page() const { return w.event_page; }
    bool delegate_link_up() const;
    bool delegate_full_access() const;

    // One poll tick, run by hand.
    void tick() { w.read_write_socket(); }
    // One command function, run as the tick would run it for this code.
    void run(int code) { w.run_command(code); }
    void read_current() { w.read_current(); }
    void close_orvex() { w.close_Orvex(); }
    // One step of the network module procedures, run as their timer would run it.
    void tcp_udp_tick() { w.set_tcp_udp(); }
    void new_ip_tick() { w.new_ip(); }
    void get_mac_address() { w.getMacAddress(); }

private:
    Kestrane &w;
};

namespace kt {

// Points the per-user settings store at a fresh temporary folder, so that no
// test ever reads or writes the real one. Called by KESTRANE_TEST_MAIN before
// the application object exists.
void isolate_settings_store();
// The folder that holds the isolated store, and the store's file.
QString settings_folder();
QString settings_file();
// Removes every key of the isolated store, then writes the given ones.
void seed_settings(const QVariantMap &values);
QVariantMap stored_settings();

// Finds a widget of the window by its object name.
template <class T> T *find(QObject *root, const char *name)
{
    return root->findChild<T *>(QString::fromLatin1(name));
}

struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

struct SeenFileDialog
{
    QString title;
    QString directory;
    QStringList name_filters;
    bool save = false;
};

// Answers the modal dialogs that the window opens, and records them.
// Message boxes are confirmed (OK, or Yes when asked to overwrite) after
// `hold_ms` (and `hold_while`); file dialogs take the next queued answer; a progress dialog is
// cancelled after `cancel_progress_ms` when that is set.
//
// A test declares the message boxes it expects by the watcher it makes: one
// made without a list answers any box (the test looks at boxes() itself); one
// made with a list answers only the boxes whose text begins with one of its
// texts (an empty list: none). Any other box fails the test at once, naming
// the box (see install_dialog_guard).
class DialogWatcher : public QObject
{
public:
    DialogWatcher();
    explicit DialogWatcher(const QStringList &expected_boxes);
    ~DialogWatcher() override;

    // Whether this watcher answers the box.
    bool expects(const QMessageBox *box) const;

    QList<SeenBox> boxes() const { return boxes_; }
    QList<SeenFileDialog> file_dialogs() const { return file_dialogs_; }
    void clear()
    {
        boxes_.clear();
        file_dialogs_.clear();
    }

    int hold_ms = 0;
    // Set: after `hold_ms` a box stays open while this is true, up to HOLD_WHILE_LIMIT_MS (a
    // condition that never comes leaves the test to fail on what it checks, never hangs it).
    std::function<bool()> hold_while;
    static constexpr int HOLD_WHILE_LIMIT_MS = 60000;
    int cancel_progress_ms = -1;
    std::function<void(QMessageBox *)> on_open;
    std::function<void(const SeenBox &)> on_close;
    // Called once for every other dialog (progress dialogs included) when it
    // shows; the callback reads it and may answer it.
    std::function<void(QDialog *)> on_dialog;

    // Next file dialog: choose this path (empty: cancel the dialog).
    void answer_file_dialog(const QString &path) { file_answers_.append(path); }
    bool box_open() const { return !open_.isEmpty(); }

private:
    void poll();

    bool any_box_ = true;
    QStringList expected_boxes_;
    QTimer timer_;
    QList<SeenBox> boxes_;
    QList<SeenFileDialog> file_dialogs_;
    QStringList file_answers_;
    QHash<QMessageBox *, qint64> open_;
    QSet<QObject *> handled_;
    qint64 progress_seen_ms_ = -1;
};

// Makes a modal dialog that nobody answers fail the running test at once
// instead of blocking it until the test runner's watchdog ends the program:
// a message box that no living DialogWatcher expects, a file dialog while no
// watcher lives, or another modal dialog (progress dialogs aside, they end by
// themselves) while no watcher has `on_dialog` set. The test fails with the
// dialog's title and text, and the dialog is closed (OK, or cancelled), so
// that the test goes on. Installed by KESTRANE_TEST_MAIN.
void install_dialog_guard();

// Fills address and port, presses CONNECT and returns once the connect
// procedure has finished (it blocks the thread while it runs). Stops the poll
// timer afterwards when `stop_polling` is set, so that a test can tick by hand.
void connect_window(Kestrane &window, const QString &address, quint16 port, bool stop_polling = false);

// The background colour that the indicator label shows.
QColor background(const QWidget *widget);

// A label as drawn, inside its frame: the colour most of it has (its
// background) and its darkest colour (the core of its text).
struct DrawnLook
{
    QColor background;
    QColor darkest;
};
DrawnLook drawn_look(QLabel *label);

// A program run to its end (code -1: it did not end normally within two minutes).
struct ProgramRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs a program as from a shell without a graphical session: no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM in its environment.
ProgramRun run_without_display(const QString &program, const QStringList &args);

} // namespace kt

// A QTEST_MAIN that isolates the settings store first and guards against
// dialogs that nobody answers.
#define KESTRANE_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        kt::isolate_settings_store();                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        kt::install_dialog_guard();                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
