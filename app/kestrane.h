#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QString>

#include "link/supply_protocol.h"

#include "ui_mainwindow.h"

class QIODevice;
class QProgressBar;
class QPushButton;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class MemTableDelegate;
class TrendTab;
struct ParsedNumber;
enum class TrendQuantity;

// The operator console's one window. It owns the form, the sockets to the
// supply and to its network module, the timers, the command queue and the
// parameter table's delegate. Every subsystem adds its methods to this class;
// each subsystem's folder defines them.
class Kestrane : public QMainWindow
{
    Q_OBJECT

public:
    explicit Kestrane(QWidget *parent = nullptr);
    ~Kestrane() override;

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
    void read_voltage();
    void read_temp_m();
    void read_temp_s();
    void read_dc_link();
    void read_version();
    void read_status();
    void send_acknowledged(const QByteArray &command);
    void output_on();
    void output_off();
    void reset_faults();
    void set_current();
    void stop_ramp();
    void write_slew_rate();
    void read_slew_rate();

    // Parameter memory
    void update_table_access();
    void read_mem_cell(int row);
    void write_mem_cell(int row);
    void send_password();
    void lock_table();
    void unlock_table();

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
    bool close_link_for_procedure();
    void config_exchange(const QByteArray &bytes, int settle_ms, QElapsedTimer &stopwatch);
    bool send_module_command(quint8 code, QProgressBar *bar);

    // Trend and logging
    void setup_trend_tab();
    void record_reading(TrendQuantity quantity, const ParsedNumber &reading);

    Ui::MainWindow ui;
    QLabel ip_status_label;
    QUdpSocket *udp_socket = nullptr;
    QTcpSocket *tcp_socket = nullptr;
    QAbstractSocket *socket = nullptr;
    QTcpSocket *config_socket = nullptr;
    QString current_set_text;
    QString device_identification;
    QTimer *poll_timer = nullptr;
    QTimer *tcp_udp_timer = nullptr;
    QTimer *new_ip_timer = nullptr;
    QList<int> command_queue;
    int mem_read_row = 0;
    int mem_write_row = 0;
    int refresh_ms = 50;
    bool poll_toggle = false;
    int tcp_udp_step = 0;
    int new_ip_step = 0;
    bool password_accepted = false;
    MemTableDelegate *mem_delegate = nullptr;
    int ans_wait_ms = supply::DEFAULT_REPLY_WAIT_MS;

    // Network module procedures: state that lives as long as the window.
    QElapsedTimer tcp_udp_stopwatch;
    int tcp_udp_progress = 0;
    int tcp_udp_wait_ticks = 0;
    QElapsedTimer new_ip_stopwatch;
    int new_ip_progress = 0;
    int new_ip_wait_ticks = 0;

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
};
