#pragma once

#include <memory>

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QString>

#include "commands/reply.h"
#include "link/answer_watch.h"
#include "link/cycle_run.h"
#include "link/supply_protocol.h"
#include "memory/secret_mask.h"

#include "ui_mainwindow.h"

class QFrame;
class QIODevice;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class MemTableDelegate;
class CyclePage;
class EventPage;
class Recorder;
class TrendTab;
namespace menu {
struct Procedure;
}

// The operator console's one window. It owns the form, the sockets to the
// supply and to its network module, the timers, the command queue and the
// parameter table's delegate. Every subsystem adds its methods to this class;
// each subsystem's folder defines them. What the window reads and does it
// tells with the signals below; the Trend, Events and Cycling pages hear of
// it through them alone (see setup_pages).
class Kestrane : public QMainWindow
{
    Q_OBJECT

public:
    explicit Kestrane(QWidget *parent = nullptr);
    ~Kestrane() override;

    // The supply of this run, from the command line: fills the address (and,
    // with a port from 1 to 65535, the port) field; File, Quit then leaves the
    // saved settings alone, so that this supply does not become the default.
    // File, Save still saves.
    void use_address_for_this_run(const QString &address, int port);

signals:
    // A readback's reply as its display shows it, and the number it shows.
    void reading_shown(Quantity quantity, const Readout &readout);
    // A status read's word; not ok when the reply held none.
    void status_read(const StatusWord &word);
    // The link came up, or went down (also at start: nothing is read yet),
    // over this transport ("TCP", "UDP").
    void link_changed(bool up, const QString &transport);
    // An operator action with its outcome, as the event list tells it.
    void action_recorded(const QString &text);
    // A cycling run started or ended, with the text of its event.
    void cycle_marked(bool started, const QString &text);
    // The operator's limits of the set-point.
    void current_limits_changed(double low, double high);
    // The supply stopped answering the poll's queries, or answers again.
    void answering_changed(bool answering);

private slots:
    void on_connect_button_clicked();
    void on_on_button_clicked();
    void on_off_button_clicked();
    void on_reset_button_clicked();
    void on_current_spin_valueChanged(double current_set);
    void on_setslewrate_button_clicked();
    void on_setcurrent_button_clicked();
    void on_stopramp_button_clicked();
    void on_ramp_checkBox_toggled(bool checked);
    void on_apply_ip_button_clicked();
    void on_apply_timing_button_clicked();
    void on_apply_limits_button_clicked();
    void on_read_mem_button_clicked();
    void on_write_mem_button_clicked();
    void on_clear_table_button_clicked();
    void on_save_mem_button_clicked();
    void on_load_mem_button_clicked();
    void on_set_pass_button_clicked();
    void read_current();
    void read_write_socket();
    void setTcpState();
    void close_Orvex();
    void save_Orvex();
    void about_Orvex();
    void on_reboot_button_clicked();
    void on_apply_tcp_udp_button_clicked();
    void on_apply_new_ip_button_clicked();
    void set_tcp_udp();
    void new_ip();
    void getMacAddress();
    void socket_error(QAbstractSocket::SocketError error);

private:
    friend class KestraneProbe; // the test suite's access: it reads and sets the inner state

    // Settings and operator limits
    void load_settings();

    // Link
    void connect_or_disconnect();
    void set_link_controls_enabled(bool enabled);
    // The link came up or went down: the readouts that showed its readings
    // look disabled after a drop, and the signal tells the pages.
    void record_link(bool up);
    // Waits for the answer to the probe: at least one byte within its time.
    // Runs the unconnected reaction for a link that ended without the socket's
    // state change saying so; nothing while the link is up or shown as down.
    void notice_link_end();
    void start_exchange(const QByteArray &command);
    QByteArray send_query(const QByteArray &command);

    // Poll cycle
    void run_tick();
    void run_command(int code);

    // Readbacks, status, switching, set-point
    // Shows a readback's reply in its readout (disabled while it shows no number) and tells of it.
    void show_reading(QLabel *readout_label, Quantity quantity, const Readout &readout);
    // Sends a readback's query and shows its reply in its readout, by the facts of its row.
    void read_readback(QLabel *readout_label, Quantity quantity);
    void read_voltage();
    void read_temp_m();
    void read_temp_s();
    void read_dc_link();
    void read_version();
    void read_status();
    // The acknowledgement as shown, or a null string when none came.
    QString send_acknowledged(const QByteArray &command);
    void output_on();
    void output_off();
    void reset_faults();
    void set_current();
    void stop_ramp();
    void write_slew_rate();
    void read_slew_rate();
    // The slew-rate exchange alone: the rate read, or not ok when none was.
    ParsedNumber query_slew_rate();
    // The set-point and slew-rate fields keep a number typed outside their limits as typed.
    void setup_typed_fields();
    // A press on SET CURRENT or SET SLEW RATE while its field holds a number
    // outside the limits: a box says so, the field takes the nearest limit,
    // and nothing is queued.
    bool typed_setpoint_refused();
    bool typed_slew_rate_refused();

    // Parameter memory
    void setup_mem_table();
    void set_table_link_up(bool up);
    void update_table_access();
    void read_mem_cell(int row);
    enum class CellWrite { Skipped, Written, Refused, NoReply };
    CellWrite write_mem_cell(int row);
    void send_password();
    void lock_table();
    void unlock_table();

    // Magnet cycling: the run's codes ride on the command queue, one exchange
    // per tick; the poll's own readbacks feed it.
    void start_cycle();
    void abort_cycle(const QString &why);
    // After every tick: queues the run's next exchange when it has one, and
    // finishes a run that has ended.
    void queue_cycle_step();
    void run_cycle_step();
    void feed_cycle_current(const ParsedNumber &reading);
    void feed_cycle_status(const StatusWord &word);
    void cycle_link_down();
    // Quit while a run goes on: the ramp is stopped and the slew rate restored first.
    void end_cycle_before_quit();
    void finish_cycle();
    void remove_cycle_codes();
    // The Main page's banner: a run under way (leg, cycle, Abort), or the
    // reason a run stopped early; hidden otherwise. Tied to the Cycling page's
    // current limits here as well.
    void setup_cycle_display();
    void show_run_banner();
    void show_run_end(bool reached, const QString &reason);

    // Parameter compare with a file
    void setup_compare_button();
    void compare_mem_with_file();
    bool read_param_file(const QString &title, QString *path, QMap<int, QString> *rows);
    // The value column, a null string for a cell without an item.
    QStringList mem_table_values() const;

    // Network module
    bool procedure_running() const;
    // Whether the new IP address field holds a dotted IPv4 address; a box says so when not.
    bool new_ip_address_valid();
    // What the event list calls the two module procedures.
    QString protocol_action() const;
    QString ip_change_action() const;
    bool close_link_for_procedure();
    void config_exchange(const QByteArray &bytes, int settle_ms, QElapsedTimer &stopwatch);
    // Where a menu procedure's run stands besides its step: the bar's count
    // and the ticks of its final wait.
    struct MenuRun
    {
        int progress = 0;
        int wait_ticks = 0;
    };
    // What one of the two procedures runs with.
    struct MenuSession
    {
        int &step;
        MenuRun &run;
        QTimer *timer;
        QProgressBar *bar;
        QLineEdit *host; // the field with the module's address
        QString (Kestrane::*action)() const; // what the event list calls the procedure
    };
    // Runs the procedure's step that `session.step` names: one per tick.
    void run_menu_step(const menu::Procedure &procedure, const MenuSession &session);
    bool send_module_command(quint8 code, QProgressBar *bar);

    // The Trend, Events and Cycling pages: made, and tied to the window's
    // signals, in this one place.
    void setup_pages();

    // Whether the supply answers: the Main page's notice while it does not,
    // and the look of the readouts, live or stale (app/answer_notice.cpp).
    void setup_answer_notice();
    // A poll query's outcome: answered when its reply parsed.
    void record_answer(bool answered);
    // A readout that shows what was just read, or that keeps what it showed
    // (dimmed, its tool tip telling when it was last read).
    void show_fresh(QLabel *readout);
    void show_stale(QLabel *readout);
    // The colours that the status word gives, on the neutral background while
    // no current word stands behind them (see set_label_color_stale).
    void show_status_colors_stale(bool stale);
    // Every readout stale, every status colour gone: the link is down, or the
    // supply does not answer.
    void show_all_stale();

    // Operator actions for the event list.
    void record_action(const QString &action, const QString &outcome);
    // What a reply tells of an action's outcome: its text, or that none came.
    QString reply_outcome(const QString &reply) const;
    // Memory runs: the end of a write run, and a cell of either run done.
    void record_mem_read(int row);
    void record_mem_write(int row, CellWrite outcome);
    void finish_mem_write_run();

    // The form's widgets, as the designer made them.
    Ui::MainWindow ui;
    // The status bar's right end: the supply's address, or the transport and identification.
    QLabel ip_status_label;
    // The two ways to the supply's port: over UDP, and over TCP (tried first).
    QUdpSocket *udp_socket = nullptr;
    QTcpSocket *tcp_socket = nullptr;
    // The one of the two that the link runs on.
    QAbstractSocket *socket = nullptr;
    // The link to the network module's menu port, for its two procedures.
    QTcpSocket *config_socket = nullptr;
    // The set-point as the next SET CURRENT sends it, in the supply's decimals.
    QString current_set_text;
    // What the supply holds in its identification cell (empty until read).
    QString device_identification;
    // The poll's tick: each runs one exchange with the supply.
    QTimer *poll_timer = nullptr;
    // The ticks of the network module's two procedures: the protocol change and the address change.
    QTimer *tcp_udp_timer = nullptr;
    QTimer *new_ip_timer = nullptr;
    // The exchanges waiting for their tick, as command codes, first one next.
    QList<int> command_queue;
    // The parameter cells that a memory read run and a write run take next.
    int mem_read_row = 0;
    int mem_write_row = 0;
    // The poll's tick: half the refresh setting, since every other tick reads the current.
    int refresh_ms = 50;
    // The next tick reads the current (the ticks between run the queue).
    bool poll_toggle = false;
    // The steps of the network module's two procedures under way (0 when idle).
    int tcp_udp_step = 0;
    int new_ip_step = 0;
    // The supply took the password: full access, the table's locked cells open as well.
    bool password_accepted = false;
    // File, Quit saves the settings; not while the address came from the command line for this run.
    bool save_on_quit = true;
    // The parameter table's editing: value cells open only as far as the access allows.
    MemTableDelegate *mem_delegate = nullptr;
    // How long the supply's reply may take to begin; a setting.
    int ans_wait_ms = supply::DEFAULT_REPLY_WAIT_MS;

    // Network module procedures: the runs besides their steps.
    MenuRun tcp_udp_run;
    MenuRun new_ip_run;

    // The poll tick is not re-entrant: set while a tick runs its command.
    bool tick_running = false;
    // The window shows the link as up (the connected reaction ran last).
    bool link_shown_up = false;
    // The active socket reported an error that ends the link.
    bool link_error = false;
    // Word sent as the password to give up full access; a setting.
    QString relock_word;

    // Added to the form's widgets at start: the parameter compare button in
    // the "Display Mem" group and the "Trend" tab after "Device Info".
    QPushButton *compare_mem_button = nullptr;
    TrendTab *trend_tab = nullptr;
    // The continuous log of the readings and events, whichever page is shown.
    Recorder *recorder = nullptr;
    // The "Events" tab after "Trend", and the tally of the memory runs under way for it.
    EventPage *event_page = nullptr;
    struct MemRunTally
    {
        int done = 0;
        QList<int> refused;
        QList<int> silent;
    };
    MemRunTally mem_read_tally;
    MemRunTally mem_write_tally;
    // The "Cycling" tab after "Events", the run under way (none when idle) and its clock.
    CyclePage *cycle_page = nullptr;
    std::unique_ptr<cycle::Run> cycle_run;
    QElapsedTimer cycle_clock;
    // The last set-point the run under way sent (none before its first ramp).
    std::optional<double> cycle_last_setpoint;
    // The Main page's banner of the run, added at start below the form's widgets.
    QFrame *run_banner = nullptr;
    QLabel *run_banner_label = nullptr;
    QPushButton *run_banner_abort_button = nullptr;
    QPushButton *run_banner_dismiss_button = nullptr;
    // The passwords sent this session, so that no record ever holds one.
    SecretMask sent_passwords;
    // Whether the supply answers the poll, the Main page's notice while it
    // does not, and when each readout last showed a reading (ms since the epoch).
    AnswerWatch answer_watch;
    QLabel *answer_notice_label = nullptr;
    // The status colours stand on the neutral background (none given yet at start).
    bool status_colors_stale = true;
    QHash<const QLabel *, qint64> readout_read_ms;
};
