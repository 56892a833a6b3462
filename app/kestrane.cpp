#include "app/kestrane.h"

#include <QApplication>
#include <QIcon>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "app/label_color.h"

// The icon of a window started where there is no Logo_Icon.png (from the
// desktop menu, say): the installed one of the icon theme, else the built-in
// one. (Outside any namespace: Q_INIT_RESOURCE names a global function.)
static QIcon fallback_window_icon()
{
    Q_INIT_RESOURCE(resources);
    return QIcon::fromTheme(QStringLiteral("kestrane"), QIcon(QStringLiteral(":/icons/kestrane.png")));
}

Kestrane::Kestrane(QWidget *parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
    // The form's icon is read from the working folder; without the file (or
    // with one that holds no image) it has nothing to draw.
    if (windowIcon().availableSizes().isEmpty())
        setWindowIcon(fallback_window_icon());

    setup_mem_table();

    setPalette(QApplication::palette());
    if (QStyle *window_style = QStyleFactory::create(QApplication::style()->objectName())) {
        window_style->setParent(this);
        setStyle(window_style);
    }

    setWindowTitle(tr("Kestrane"));

    load_settings();

    udp_socket = new QUdpSocket(this);
    tcp_socket = new QTcpSocket(this);
    socket = new QTcpSocket(this); // never connected: reports the unconnected state until the first connect
    config_socket = new QTcpSocket(this);
    poll_timer = new QTimer(this);
    tcp_udp_timer = new QTimer(this);
    new_ip_timer = new QTimer(this);
    poll_toggle = false;
    mem_read_row = 0;
    mem_write_row = 0;

    on_apply_limits_button_clicked();

    current_set_text = QStringLiteral("0");
    password_accepted = false;
    tcp_udp_step = 0;
    new_ip_step = 0;

    connect(poll_timer, &QTimer::timeout, this, &Kestrane::read_write_socket);
    connect(ui.actionQuit, &QAction::triggered, this, &Kestrane::close_Orvex);
    connect(ui.actionSave, &QAction::triggered, this, &Kestrane::save_Orvex);
    connect(ui.actionAbout, &QAction::triggered, this, &Kestrane::about_Orvex);
    connect(tcp_udp_timer, &QTimer::timeout, this, &Kestrane::set_tcp_udp);
    connect(new_ip_timer, &QTimer::timeout, this, &Kestrane::new_ip);
    connect(tcp_socket, &QAbstractSocket::errorOccurred, this, &Kestrane::socket_error);
    connect(udp_socket, &QAbstractSocket::errorOccurred, this, &Kestrane::socket_error);

    ip_status_label.setAutoFillBackground(true);
    set_label_color(&ip_status_label, COLOR_YELLOW);
    ui.statusbar->addPermanentWidget(&ip_status_label, 0);
    ip_status_label.setText(ui.ip_lineEdit->text());

    on_ramp_checkBox_toggled(ui.ramp_checkBox->isChecked());

    setup_compare_button();
    setup_pages();
    setup_typed_fields();
    setup_cycle_display();
}

Kestrane::~Kestrane()
{
    // The sockets outlive the members (the base deletes its children last) and
    // report their closing: the window must not hear of it any more.
    tcp_socket->disconnect(this);
    udp_socket->disconnect(this);
}

void Kestrane::close_Orvex()
{
    end_cycle_before_quit();
    socket = nullptr;
    config_socket = nullptr;
    poll_timer->stop();
    if (save_on_quit)
        save_Orvex();
    close();
}
