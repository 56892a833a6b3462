// The designer form of the main window: every object with its class and place,
// the captions, the initial states and the properties the rest of the console
// relies on.

#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>

#include "memory/param_rows.h"

#include "ui_mainwindow.h"

namespace {

// Qt's own upper bound for a widget dimension, so a maximum size holding this value means that the
// dimension has no limit.
constexpr int UNLIMITED = QWIDGETSIZE_MAX;

// One object of the form: its class and where it sits. `container` is the
// layout holding it (cell = index in a box layout, "row,column" in a grid), the
// widget a top layout is installed on (cell empty), the tab widget for pages,
// the menu for actions; `align` is the alignment the item was added with.
struct Placed
{
    // Serves as the test row's tag, as the key for the lookup and as an entry in the set of known
    // names, so it must be unique within the table.
    const char *name;
    // Compared with the run-time class name as a string, so a subclass or a base class of the
    // expected type does not match.
    const char *className;
    const char *container;
    const char *cell;
    // Held as a plain int so that it can be a test column; align_text() turns it back into flag
    // names for the comparison.
    int align;
};

// Zero is what a layout item reports when it was added without an alignment and fills its cell.
// Objects that sit in no layout are given the same value by place_of().
constexpr int NONE = 0;
constexpr int HCENTER = Qt::AlignHCenter;
constexpr int BOTTOM = Qt::AlignBottom;
constexpr int LEFT = Qt::AlignLeft;
constexpr int RIGHT = Qt::AlignRight;
// Two flags combined: AlignLeft is 0x01 and AlignBottom is 0x40, so the item must report exactly
// 0x41. LEFT or BOTTOM alone would not match it.
constexpr int LEFT_BOTTOM = Qt::AlignLeft | Qt::AlignBottom;

// The table is used in two directions. objects() checks that each entry exists where it says, and
// no_unlisted_objects() checks that the form holds no further named object, so a widget added to
// the form needs an entry here as well. Cell numbers count what shares the container: the menu's
// separator takes index 2, which is why actionQuit stands at 3.
const Placed FORM_OBJECTS[] = {
    {"MainWindow", "QMainWindow", "", "", NONE},
    {"centralwidget", "QWidget", "MainWindow", "central", NONE},
    {"verticalLayout_2", "QVBoxLayout", "centralwidget", "", NONE},
    {"tabWidget", "QTabWidget", "verticalLayout_2", "0", NONE},
    // Main
    {"Main", "QWidget", "tabWidget", "0", NONE},
    {"verticalLayout_10", "QVBoxLayout", "Main", "", NONE},
    {"widgetMainBody", "QWidget", "verticalLayout_10", "0", NONE},
    {"widgetMainFooter", "QWidget", "verticalLayout_10", "1", BOTTOM},
    {"horizontalLayout_4", "QHBoxLayout", "widgetMainBody", "", NONE},
    {"groupBox", "QGroupBox", "horizontalLayout_4", "0", NONE},
    {"verticalLayout_7", "QVBoxLayout", "groupBox", "", NONE},
    {"verticalLayout", "QVBoxLayout", "verticalLayout_7", "0", NONE},
    {"on_button", "QPushButton", "verticalLayout", "0", HCENTER},
    {"off_button", "QPushButton", "verticalLayout", "1", HCENTER},
    {"reset_button", "QPushButton", "verticalLayout", "2", HCENTER},
    {"reboot_button", "QPushButton", "verticalLayout", "3", HCENTER},
    {"connect_button", "QPushButton", "verticalLayout", "4", HCENTER},
    {"groupBox_2", "QGroupBox", "horizontalLayout_4", "1", NONE},
    {"verticalLayout_6", "QVBoxLayout", "groupBox_2", "", NONE},
    {"_2", "QVBoxLayout", "verticalLayout_6", "0", NONE},
    {"Voltage_label", "QLabel", "_2", "0", NONE},
    {"voltage_display_label", "QLabel", "_2", "1", NONE},
    {"line_4", "QFrame", "_2", "2", NONE},
    {"Current_label", "QLabel", "_2", "3", NONE},
    {"current_display_label", "QLabel", "_2", "4", NONE},
    {"groupBox_3", "QGroupBox", "horizontalLayout_4", "2", NONE},
    {"verticalLayout_8", "QVBoxLayout", "groupBox_3", "", NONE},
    {"_3", "QGridLayout", "verticalLayout_8", "0", NONE},
    {"state_output_label", "QLabel", "_3", "0,0", NONE},
    {"on_off_label", "QLabel", "_3", "0,1", NONE},
    {"dc_label", "QLabel", "_3", "1,0", NONE},
    {"dc_link_label", "QLabel", "_3", "1,1", NONE},
    {"temperature_label_2", "QLabel", "_3", "2,0", NONE},
    {"temp_label_S", "QLabel", "_3", "2,1", NONE},
    {"temperature_label", "QLabel", "_3", "3,0", NONE},
    {"temp_label_M", "QLabel", "_3", "3,1", NONE},
    {"Fault_label", "QLabel", "_3", "4,0", NONE},
    {"fault_label", "QLabel", "_3", "4,1", NONE},
    {"horizontalLayout_6", "QHBoxLayout", "widgetMainFooter", "", NONE},
    {"groupBox_4", "QGroupBox", "horizontalLayout_6", "0", NONE},
    {"verticalLayout_9", "QVBoxLayout", "groupBox_4", "", NONE},
    {"horizontalLayout_10", "QHBoxLayout", "verticalLayout_9", "0", NONE},
    {"label_4", "QLabel", "horizontalLayout_10", "0", NONE},
    {"current_spin", "QDoubleSpinBox", "horizontalLayout_10", "1", NONE},
    {"setcurrent_button", "QPushButton", "horizontalLayout_10", "2", NONE},
    {"stopramp_button", "QPushButton", "horizontalLayout_10", "3", NONE},
    {"ramp_checkBox", "QCheckBox", "horizontalLayout_10", "4", NONE},
    {"horizontalLayout", "QHBoxLayout", "verticalLayout_9", "1", NONE},
    {"label_2", "QLabel", "horizontalLayout", "0", NONE},
    {"slewrate_spin", "QDoubleSpinBox", "horizontalLayout", "1", NONE},
    {"setslewrate_button", "QPushButton", "horizontalLayout", "2", NONE},
    // Settings
    {"Settings", "QWidget", "tabWidget", "1", NONE},
    {"verticalLayout_11", "QVBoxLayout", "Settings", "", NONE},
    {"groupBox_5", "QGroupBox", "verticalLayout_11", "0", NONE},
    {"gridLayout_8", "QGridLayout", "groupBox_5", "", NONE},
    {"gridLayout_2", "QGridLayout", "gridLayout_8", "0,0", NONE},
    {"label_ip_address", "QLabel", "gridLayout_2", "0,0", NONE},
    {"ip_lineEdit", "QLineEdit", "gridLayout_2", "0,1", NONE},
    {"label_ip_address_2", "QLabel", "gridLayout_2", "1,0", NONE},
    {"ip_port_lineEdit", "QLineEdit", "gridLayout_2", "1,1", NONE},
    {"label_5", "QLabel", "gridLayout_2", "2,0", NONE},
    {"conn_type_label", "QLabel", "gridLayout_2", "2,1", HCENTER},
    {"apply_ip_button", "QPushButton", "gridLayout_2", "2,2", LEFT},
    {"groupBox_6", "QGroupBox", "verticalLayout_11", "1", NONE},
    {"gridLayout_9", "QGridLayout", "groupBox_6", "", NONE},
    {"gridLayout_3", "QGridLayout", "gridLayout_9", "0,0", NONE},
    {"label_refresh_time", "QLabel", "gridLayout_3", "0,0", NONE},
    {"refresh_lineEdit", "QLineEdit", "gridLayout_3", "0,1", NONE},
    {"label_ans_wait", "QLabel", "gridLayout_3", "1,0", NONE},
    {"ans_wait_lineEdit", "QLineEdit", "gridLayout_3", "1,1", NONE},
    {"apply_timing_button", "QPushButton", "gridLayout_3", "1,2", LEFT},
    {"groupBox_8", "QGroupBox", "verticalLayout_11", "2", NONE},
    {"gridLayout_10", "QGridLayout", "groupBox_8", "", NONE},
    {"gridLayout_4", "QGridLayout", "gridLayout_10", "0,0", NONE},
    {"label_refresh_time_3", "QLabel", "gridLayout_4", "0,0", NONE},
    {"max_current_lineEdit", "QLineEdit", "gridLayout_4", "0,1", NONE},
    {"label_refresh_time_2", "QLabel", "gridLayout_4", "1,0", NONE},
    {"min_current_lineEdit", "QLineEdit", "gridLayout_4", "1,1", NONE},
    {"apply_limits_button", "QPushButton", "gridLayout_4", "1,2", LEFT},
    // PS Mem
    {"PS_Mem", "QWidget", "tabWidget", "2", NONE},
    {"horizontalLayout_7", "QHBoxLayout", "PS_Mem", "", NONE},
    {"groupBox_7", "QGroupBox", "horizontalLayout_7", "0", NONE},
    {"horizontalLayout_5", "QHBoxLayout", "groupBox_7", "", NONE},
    {"widgetPsMemLeft", "QWidget", "horizontalLayout_5", "0", NONE},
    {"horizontalLayout_8", "QHBoxLayout", "widgetPsMemLeft", "", NONE},
    {"tableWidget", "QTableWidget", "horizontalLayout_8", "0", NONE},
    {"widgetPSMemRigth", "QWidget", "horizontalLayout_5", "1", NONE},
    {"verticalLayout_5", "QVBoxLayout", "widgetPSMemRigth", "", NONE},
    {"groupBox_9", "QGroupBox", "verticalLayout_5", "0", RIGHT},
    {"verticalLayout_12", "QVBoxLayout", "groupBox_9", "", NONE},
    {"verticalLayout_3", "QVBoxLayout", "verticalLayout_12", "0", NONE},
    {"save_mem_button", "QPushButton", "verticalLayout_3", "0", RIGHT},
    {"load_mem_button", "QPushButton", "verticalLayout_3", "1", RIGHT},
    {"clear_table_button", "QPushButton", "verticalLayout_3", "2", RIGHT},
    {"groupBox_10", "QGroupBox", "verticalLayout_5", "1", RIGHT},
    {"horizontalLayout_9", "QHBoxLayout", "groupBox_10", "", NONE},
    {"verticalLayout_4", "QVBoxLayout", "horizontalLayout_9", "0", NONE},
    {"horizontalLayout_3", "QHBoxLayout", "verticalLayout_4", "0", NONE},
    {"label_6", "QLabel", "horizontalLayout_3", "0", RIGHT},
    {"password_lineEdit", "QLineEdit", "horizontalLayout_3", "1", RIGHT},
    {"set_pass_button", "QPushButton", "verticalLayout_4", "1", RIGHT},
    {"read_mem_button", "QPushButton", "verticalLayout_4", "2", RIGHT},
    {"write_mem_button", "QPushButton", "verticalLayout_4", "3", RIGHT},
    // Tools
    {"tab", "QWidget", "tabWidget", "3", NONE},
    {"verticalLayout_13", "QVBoxLayout", "tab", "", NONE},
    {"groupBox_11", "QGroupBox", "verticalLayout_13", "0", BOTTOM},
    {"gridLayout", "QGridLayout", "groupBox_11", "", NONE},
    {"gridLayout_5", "QGridLayout", "gridLayout", "0,0", NONE},
    {"label_ip_address_3", "QLabel", "gridLayout_5", "0,0", LEFT_BOTTOM},
    {"horizontalLayout_2", "QHBoxLayout", "gridLayout_5", "0,1", NONE},
    {"tcp_radioButton", "QRadioButton", "horizontalLayout_2", "0", LEFT_BOTTOM},
    {"udp_radioButton", "QRadioButton", "horizontalLayout_2", "1", LEFT_BOTTOM},
    {"apply_tcp_udp_button", "QPushButton", "gridLayout_5", "1,0", LEFT},
    {"tcp_progressBar", "QProgressBar", "gridLayout_5", "1,1", NONE},
    {"groupBox_13", "QGroupBox", "verticalLayout_13", "1", BOTTOM},
    {"gridLayout_6", "QGridLayout", "groupBox_13", "", NONE},
    {"label_ip_address_4", "QLabel", "gridLayout_6", "1,0", LEFT},
    {"old_ip_lineEdit", "QLineEdit", "gridLayout_6", "1,1", NONE},
    {"label_ip_address_5", "QLabel", "gridLayout_6", "2,0", LEFT},
    {"new_ip_lineEdit", "QLineEdit", "gridLayout_6", "2,1", NONE},
    {"apply_new_ip_button", "QPushButton", "gridLayout_6", "3,0", LEFT},
    {"new_ip_progressBar", "QProgressBar", "gridLayout_6", "3,1", NONE},
    // Device Info
    {"tab_Info", "QWidget", "tabWidget", "4", NONE},
    {"gridLayout_7", "QGridLayout", "tab_Info", "", NONE},
    {"widget", "QWidget", "gridLayout_7", "0,0", BOTTOM},
    {"gridLayout_11", "QGridLayout", "widget", "", NONE},
    {"label_8", "QLabel", "gridLayout_11", "0,0", NONE},
    {"ps_version_label", "QLabel", "gridLayout_11", "0,1", NONE},
    {"label_3", "QLabel", "gridLayout_11", "1,0", NONE},
    {"firmware_version_label", "QLabel", "gridLayout_11", "1,1", NONE},
    {"label_7", "QLabel", "gridLayout_11", "2,0", NONE},
    {"MACaddres_label", "QLabel", "gridLayout_11", "2,1", NONE},
    // Menu bar and status bar
    {"menubar", "QMenuBar", "MainWindow", "menubar", NONE},
    {"menu_File", "QMenu", "menubar", "0", NONE},
    {"actionAbout", "QAction", "menu_File", "0", NONE},
    {"actionSave", "QAction", "menu_File", "1", NONE},
    {"actionQuit", "QAction", "menu_File", "3", NONE},
    {"statusbar", "QStatusBar", "MainWindow", "statusbar", NONE},
};

// Kept apart from the console's table on purpose: this is the expectation, so that a fault there shows.
const char *const ROW_NAMES[31] = {
    "Iset coeff. 0",
    "Iset coeff. 1",
    "Iset coeff. 2",
    "Iset coeff. 3",
    "Iset MAX",
    "Vread coeff. 0",
    "Vread coeff. 1",
    "Vread coeff. 2",
    "Vread coeff. 3",
    "Vdc coeff. 0",
    "Vdc coeff. 1",
    "Vdc coeff. 2",
    "Vdc coeff. 3",
    "Kp",
    "Ki",
    "Kd",
    "N.A.",
    "N.A.",
    "N. R. iteration",
    "Diagnostic iter.",
    "Max MOSFET temp. [\u00B0C]",
    "Max shunt temp. [\u00B0C]",
    "Serial number",
    "Undervoltage alarm",
    "N.A.",
    "N.A.",
    "Cal. date",
    "Identification",
    "Custom Model",
    "Ext. Int. Level ",
    "Slew rate [A/sec]",
};

// Installed while the form is retranslated: records the contexts asked for and
// marks every text it was asked to translate.
class MarkingTranslator : public QTranslator
{
public:
    // A QTranslator that has loaded no file reports itself as empty, and installTranslator() then
    // returns false. The tests verify that return value, so this override is what lets them run.
    bool isEmpty() const override { return false; }
    // The disambiguation and the plural count are ignored. "OFF" comes back as "#OFF", which tells
    // a text that went through the lookup from one that was set directly. The source is read as
    // UTF-8 because some captions contain a degree sign.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // translate() is const, so the set has to be mutable. Being a set, it keeps one entry for
        // a context however many texts are asked for in it.
        contexts.insert(QString::fromUtf8(context));
        return QLatin1Char('#') + QString::fromUtf8(sourceText);
    }
    mutable QSet<QString> contexts;
};

// Gives for example "Expanding/Expanding stretch 155/65" for the tab widget. The two names are
// passed in one arg() call and fill %1 and %2 together; the two later calls then fill %3 and %4 in
// turn, so the order of the calls matters.
QString describe_size_policy(const QSizePolicy &p)
{
    const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QStringLiteral("%1/%2 stretch %3/%4")
        .arg(QLatin1String(e.valueToKey(p.horizontalPolicy())), QLatin1String(e.valueToKey(p.verticalPolicy())))
        .arg(p.horizontalStretch())
        .arg(p.verticalStretch());
}

// Expected values arrive as plain ints, while a value read from a property may carry the enum's
// own type. If the variant offers no conversion to int, its storage is read as an int, so this may
// be used just for enum and flag types that have the size of an int, as describe() does.
int enum_value(const QVariant &v)
{
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : *static_cast<const int *>(v.constData());
}

// A readable form of a property value, so that a mismatch shows what differs.
QString describe(const QMetaProperty &mp, const QVariant &v)
{
    // Flags have to be tested first, because Qt counts a flag type as an enum type too. A
    // combination such as AlignRight with AlignVCenter has no single key, so valueToKey() could
    // not name it, whereas valueToKeys() joins the names.
    if (mp.isFlagType())
        return QString::fromLatin1(mp.enumerator().valueToKeys(enum_value(v)));
    if (mp.isEnumType())
        return QString::fromLatin1(mp.enumerator().valueToKey(enum_value(v)));
    // From here the variant's own type decides the format, so the expected value must be stored
    // with the same type as the property: a QSize for a size, a double for a spin box limit.
    switch (v.userType()) {
    case QMetaType::QSize:
        return QStringLiteral("%1 x %2").arg(v.toSize().width()).arg(v.toSize().height());
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSizePolicy:
        return describe_size_policy(v.value<QSizePolicy>());
    // Fonts are compared by family, point size, weight and boldness. Other attributes, such as the
    // style hint, do not take part, so a difference there does not fail a row.
    case QMetaType::QFont: {
        const auto f = v.value<QFont>();
        return QStringLiteral("%1 %2pt weight %3 bold %4")
            .arg(f.family())
            .arg(f.pointSize())
            .arg(f.weight())
            .arg(f.bold());
    }
    // Ten significant digits are enough for the limits and steps of the spin boxes and drop
    // rounding noise in the last binary places; 20.0 is shown as "20".
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 10);
    // The quotes make an empty string visible in a failure message and show leading or trailing
    // blanks.
    case QMetaType::QString:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    // Covers bool and int, which print as "true" or "1". A type that QVariant cannot turn into
    // text yields an empty string, so a property of such a type needs its own case above to be
    // compared by value.
    default:
        return v.toString();
    }
}

// A height of 0 is Qt's default minimum, so this expects a limit on the width alone.
QSize width_only_min(int w)
{
    return {w, 0};
}
// The counterpart for the maximum: the height keeps Qt's "no limit" value, which a widget reports
// when its form sets just a maximum width.
QSize width_only_max(int w)
{
    return {w, UNLIMITED};
}
// The stretch factors default to 0, as in a new QSizePolicy, so a row that leaves them out also
// checks that the form sets none.
QVariant policy(QSizePolicy::Policy h, QSizePolicy::Policy v, int hs = 0, int vs = 0)
{
    QSizePolicy p(h, v);
    p.setHorizontalStretch(hs);
    p.setVerticalStretch(vs);
    return QVariant::fromValue(p);
}

} // namespace

// Receives the by-name bindings of the form.
class BindingProbe : public QMainWindow
{
    Q_OBJECT
public:
    // Names are appended in the order of the calls and never removed, so a slot that is connected
    // twice shows up as two entries.
    QStringList fired;

public slots:
    // The slot names follow Qt's pattern on_<object name>_<signal>, by which setupUi() connects
    // them to the children of the window it is given. Renaming either the object in the form or
    // the slot breaks the pair. Each slot records its own name and does nothing else.
    void on_connect_button_clicked() { fired << QStringLiteral("on_connect_button_clicked"); }
    void on_apply_ip_button_clicked() { fired << QStringLiteral("on_apply_ip_button_clicked"); }
    // The doubled "on" is right: the object is called on_button, and the prefix on_ comes before
    // it.
    void on_on_button_clicked() { fired << QStringLiteral("on_on_button_clicked"); }
    void on_off_button_clicked() { fired << QStringLiteral("on_off_button_clicked"); }
    void on_reset_button_clicked() { fired << QStringLiteral("on_reset_button_clicked"); }
    // The parameter type is part of the match. With a double the slot is bound to the spin box's
    // valueChanged(double) and not to a signal that carries text.
    void on_current_spin_valueChanged(double) { fired << QStringLiteral("on_current_spin_valueChanged"); }
    void on_setcurrent_button_clicked() { fired << QStringLiteral("on_setcurrent_button_clicked"); }
    void on_stopramp_button_clicked() { fired << QStringLiteral("on_stopramp_button_clicked"); }
    void on_ramp_checkBox_toggled(bool) { fired << QStringLiteral("on_ramp_checkBox_toggled"); }
    void on_setslewrate_button_clicked() { fired << QStringLiteral("on_setslewrate_button_clicked"); }
    void on_apply_timing_button_clicked() { fired << QStringLiteral("on_apply_timing_button_clicked"); }
    void on_apply_limits_button_clicked() { fired << QStringLiteral("on_apply_limits_button_clicked"); }
    void on_clear_table_button_clicked() { fired << QStringLiteral("on_clear_table_button_clicked"); }
    void on_read_mem_button_clicked() { fired << QStringLiteral("on_read_mem_button_clicked"); }
    void on_write_mem_button_clicked() { fired << QStringLiteral("on_write_mem_button_clicked"); }
    void on_set_pass_button_clicked() { fired << QStringLiteral("on_set_pass_button_clicked"); }
    void on_save_mem_button_clicked() { fired << QStringLiteral("on_save_mem_button_clicked"); }
    void on_load_mem_button_clicked() { fired << QStringLiteral("on_load_mem_button_clicked"); }
    void on_apply_tcp_udp_button_clicked() { fired << QStringLiteral("on_apply_tcp_udp_button_clicked"); }
    void on_apply_new_ip_button_clicked() { fired << QStringLiteral("on_apply_new_ip_button_clicked"); }
    void on_reboot_button_clicked() { fired << QStringLiteral("on_reboot_button_clicked"); }
};

// Qt Test calls the private slots as tests, and a function named like a test with _data added
// fills the rows for which that test is repeated. Each test run builds its own window, so a click
// or a retranslation in one row cannot affect the next. What outlives a window, namely the
// installed translator, the working directory and the message handler, is put back by the test
// that changes it.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void objects_data();
    void objects();
    void no_unlisted_objects();

    void captions_data();
    void captions();
    // Both tests share one list of captions, so a caption added for the plain check is checked for
    // translation too.
    void translated_captions_data() { captions_data(); }
    void translated_captions();

    void properties_data();
    void properties();

    void layouts_data();
    void layouts();

    void spacers_data();
    void spacers();
    void no_unlisted_spacers();

    void tabs_data();
    void tabs();

    void table_rows_data();
    void table_rows();
    void table_headers();

    void menu_entries_data();
    void menu_entries();

    void status_bar_palette_data();
    void status_bar_palette();
    void status_bar_inherited_roles_data();
    void status_bar_inherited_roles();

    void fixed_size_data();
    void fixed_size();

    void window_icon_data();
    void window_icon();

    void radio_buttons_exclusive();

    void slots_bound_by_name_data();
    void slots_bound_by_name();
};

namespace {

// The window owns the widgets and layouts that setupUi() creates, and ui holds bare pointers to
// them. Nothing taken from ui may be used after the Form has gone out of scope.
struct Form
{
    Form() { ui.setupUi(&window); }
    QMainWindow window;
    Ui::MainWindow ui;
};

// Returns the first object with the name and reports through count how many there are, so the
// caller decides whether duplicates matter. count is written in every case and must not be null.
QObject *find_unique(QMainWindow &window, const QString &name, int *count)
{
    // findChildren() looks at descendants and never returns the window itself, so the window's own
    // name is handled here. Any child that shares the name is added to the count: one such child
    // gives 2.
    if (name == window.objectName()) {
        *count = 1 + window.findChildren<QObject *>(name).size();
        return &window;
    }
    const QList<QObject *> found = window.findChildren<QObject *>(name);
    *count = found.size();
    // value(0) yields null for an empty list, where at(0) or first() would be invalid. Callers
    // must test the count or the pointer before using the result.
    return found.value(0);
}

// The index is the item's position in the layout's internal list. In a grid this says nothing
// about where the item is shown, so it is translated to "row,column"; an item in row 1, column 2
// gives "1,2".
QString cell_in(QLayout *layout, int index)
{
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // Qt returns the spans together with the position. They are not part of the result, so an
        // item that spans several cells is described by its top left one.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return QStringLiteral("%1,%2").arg(row).arg(column);
    }
    return QString::number(index);
}

// Finds the layout item of `obj` among all layouts of the window.
bool find_layout_item(QMainWindow &window, QObject *obj, QLayout **layout, int *index)
{
    // Nested layouts are found as well, because findChildren() searches recursively. layout and
    // index are written just when the function returns true.
    for (QLayout *candidate : window.findChildren<QLayout *>()) {
        if (candidate == window.layout()) // the main window's own layout has no items to walk
            continue;
        for (int i = 0; i < candidate->count(); ++i) {
            QLayoutItem *item = candidate->itemAt(i);
            // A layout item holds a widget, a nested layout or a spacer, and the accessors for the
            // other kinds return null. Testing both accessors lets one search serve widgets and
            // nested layouts; spacers are no QObjects and are located in spacers() instead.
            if ((item->widget() && item->widget() == obj) || (item->layout() && item->layout() == obj)) {
                *layout = candidate;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

// The default state, with empty strings and no alignment, is the expected result for the main
// window itself. It is also what place_of() returns when it finds no place, and then the
// comparison with a named container fails.
struct Place
{
    QString container;
    QString cell;
    int align = 0;
};

// The order of the cases matters: the special places come first and the general search through the
// layouts last. Central widget, menu bar and status bar are held by the main window's internal
// layout, which find_layout_item() leaves out.
Place place_of(QMainWindow &window, QObject *obj)
{
    Place place;
    if (obj == &window)
        return place;
    if (obj == window.centralWidget())
        return {window.objectName(), QStringLiteral("central"), 0};
    if (obj == window.menuWidget())
        return {window.objectName(), QStringLiteral("menubar"), 0};
    if (obj == window.statusBar())
        return {window.objectName(), QStringLiteral("statusbar"), 0};
    // A menu is not an item of any layout. It hangs in the menu bar through its menuAction(), so
    // its cell is the index of that action among the actions of the bar; the menu itself is passed
    // over as a holder.
    if (auto *menu = qobject_cast<QMenu *>(obj)) {
        const QList<QWidget *> holders = menu->menuAction()->associatedWidgets();
        for (QWidget *holder : holders) {
            if (holder != menu)
                return {holder->objectName(), QString::number(holder->actions().indexOf(menu->menuAction())), 0};
        }
        return place;
    }
    // An action is a child of the window, so its parent does not say where it appears. The menu to
    // which it was added does. The index counts separators too.
    if (auto *action = qobject_cast<QAction *>(obj)) {
        for (QWidget *holder : action->associatedWidgets()) {
            if (qobject_cast<QMenu *>(holder))
                return {holder->objectName(), QString::number(holder->actions().indexOf(action)), 0};
        }
        return place;
    }
    // This has to come before the layout search. A tab page sits in the stacked layout inside the
    // tab widget, and the search would report that internal layout instead of the tab widget.
    // indexOf() is -1 for a widget that is not a page.
    if (auto *widget = qobject_cast<QWidget *>(obj)) {
        for (QTabWidget *tabs : window.findChildren<QTabWidget *>()) {
            const int page = tabs->indexOf(widget);
            if (page >= 0)
                return {tabs->objectName(), QString::number(page), 0};
        }
    }
    // A layout whose parent is not another layout is installed directly on a widget, and it has no
    // cell there. Nested layouts skip this block and are found as items of their parent layout
    // below.
    if (auto *layout = qobject_cast<QLayout *>(obj)) {
        if (!qobject_cast<QLayout *>(layout->parent())) {
            QWidget *owner = layout->parentWidget();
            if (owner && owner->layout() == layout)
                return {owner->objectName(), QString(), 0};
        }
    }
    QLayout *holder = nullptr;
    int index = -1;
    // The alignment belongs to the item in its holder, not to the widget, so it is read from the
    // item. An alignment property of the widget, such as that of a label's text, is a different
    // value and is checked in properties().
    if (find_layout_item(window, obj, &holder, &index))
        return {holder->objectName(), cell_in(holder, index), int(holder->itemAt(index)->alignment())};
    return place;
}

// Comparing names instead of numbers makes a failure readable, since the message then shows the
// flags that differ.
QString align_text(int align)
{
    return QString::fromLatin1(QMetaEnum::fromType<Qt::Alignment>().valueToKeys(align));
}

} // namespace

void TestForm::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("align");
    for (const Placed &p : FORM_OBJECTS) {
        // The object's name is the tag of the row, so a failure names the object at once and one
        // object can be run alone from the command line.
        QTest::newRow(p.name) << QString::fromLatin1(p.name) << QString::fromLatin1(p.className)
                              << QString::fromLatin1(p.container) << QString::fromLatin1(p.cell) << p.align;
    }
}

// Takes one table row through find_unique() and place_of(). A failed QCOMPARE leaves the function,
// so the checks run from existence to class to place.
void TestForm::objects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, container);
    QFETCH(QString, cell);
    QFETCH(int, align);

    Form form;
    int count = 0;
    QObject *obj = find_unique(form.window, name, &count);
    // Must stand before any use of obj: a missing object gives count 0 and a null pointer, and the
    // test ends here. A count of 2 means that the name is used twice, which would make lookups by
    // name ambiguous.
    QCOMPARE(count, 1);
    QCOMPARE(QString::fromLatin1(obj->metaObject()->className()), className);
    // The container of an action in the table is its menu, so its ownership by the window needs a
    // check of its own.
    if (qobject_cast<QAction *>(obj))
        QCOMPARE(obj->parent(), &form.window);

    const Place place = place_of(form.window, obj);
    QCOMPARE(place.container, container);
    QCOMPARE(place.cell, cell);
    QCOMPARE(align_text(place.align), align_text(align));
}

// The other direction of objects(): it starts from the objects that exist and reports those that
// the table does not know.
void TestForm::no_unlisted_objects()
{
    Form form;
    QSet<QString> listed;
    for (const Placed &p : FORM_OBJECTS)
        listed.insert(QString::fromLatin1(p.name));

    // Objects below the toolkit's own helpers (tab bar buttons and the like)
    // and the main window's internal layout are not part of the form.
    QStringList unlisted;
    for (QObject *obj : form.window.findChildren<QObject *>()) {
        if (obj == form.window.layout())
            continue;
        QObject *parent = obj->parent();
        // An object counts as part of the form if its parent is the window or a listed object. Tab
        // pages are children of the tab widget's internal stack and not of tabWidget itself, so an
        // additional page is caught by the page count in tabs() instead. The parent is never null
        // here, because the search returns descendants of the window.
        const bool under_form = parent == &form.window || listed.contains(parent->objectName());
        const QString name = obj->objectName();
        // Objects without a name, such as the menu's separator, cannot be listed and are skipped;
        // names beginning with qt_ belong to Qt's own helpers.
        if (under_form && !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !listed.contains(name))
            unlisted << name;
    }
    // The names are joined and compared with an empty string so that a failure lists all of them,
    // not just their number.
    QCOMPARE(unlisted.join(QLatin1String(", ")), QString());
}

void TestForm::captions_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");
    // Object and property form the tag, as in "on_button.text", so an object may occur more than
    // once as long as the property differs.
    const auto add = [](const char *object, const char *property, const QString &text) {
        QTest::addRow("%s.%s", object, property) << QString::fromLatin1(object) << QByteArray(property) << text;
    };
    const auto text = [&](const char *object, const char *caption) { add(object, "text", QString::fromUtf8(caption)); };
    // Group boxes and menus keep their caption in the title property, buttons, labels and actions
    // in text. The property name is part of the row, so both kinds go through the same test.
    const auto title
        = [&](const char *object, const char *caption) { add(object, "title", QString::fromUtf8(caption)); };

    // The form leaves the title empty, and the row holds that fixed, also after a retranslation.
    add("MainWindow", "windowTitle", QString());
    // Main
    title("groupBox", "Switches");
    text("on_button", "ON");
    text("off_button", "OFF");
    text("reset_button", "RESET");
    text("reboot_button", "REBOOT");
    text("connect_button", "CONNECT");
    title("groupBox_2", "Output States");
    text("Voltage_label", "Voltage [V]");
    text("voltage_display_label", "0");
    text("Current_label", "Current [A]");
    text("current_display_label", "0");
    title("groupBox_3", "Global States");
    text("state_output_label", "Output :");
    text("on_off_label", "OFF");
    text("dc_label", "DC_Link [V]:");
    text("dc_link_label", "0.0");
    text("temperature_label_2", "Temp S [\u00B0C]:");
    text("temp_label_S", "0.0");
    text("temperature_label", "Temp M [\u00B0C]:");
    text("temp_label_M", "0.0");
    text("Fault_label", "Fault:");
    text("fault_label", "No");
    title("groupBox_4", "Current Set");
    text("label_4", "Current [A]");
    text("setcurrent_button", "SET CURRENT");
    text("stopramp_button", "STOP RAMP");
    text("ramp_checkBox", "Ramp");
    text("label_2", "Slew Rate [A/s]");
    text("setslewrate_button", "SET SLEW RATE");
    // Settings
    title("groupBox_5", "Ethernet");
    text("label_ip_address", "IP Address/Port :");
    text("label_ip_address_2", "Port :");
    text("label_5", "Connection type :");
    text("conn_type_label", "None");
    text("apply_ip_button", "Connect");
    title("groupBox_6", "Rx Tx Speed");
    // Captions are compared character by character. The two blanks in this one and the leading
    // blank in that of label_ip_address_3 are part of the expectation and must not be tidied up
    // here alone.
    text("label_refresh_time", "Refresh  [msec]:");
    text("label_ans_wait", "Time-out [msec]:");
    text("apply_timing_button", "Apply");
    title("groupBox_8", "Output Current Limits");
    text("label_refresh_time_3", "Max Set Current [A]:");
    text("label_refresh_time_2", "Min Set Current [A]:");
    text("apply_limits_button", "Apply");
    // PS Mem
    title("groupBox_7", "Power Supply Memory Menagement");
    title("groupBox_9", "Display Mem");
    text("save_mem_button", "Save to File");
    text("load_mem_button", "Load from File");
    text("clear_table_button", "Clear");
    title("groupBox_10", "Mem");
    text("label_6", "Pass.:");
    text("set_pass_button", "Set Password");
    text("read_mem_button", "Read from Mem");
    text("write_mem_button", "Write to Mem");
    // Tools
    title("groupBox_11", "TCP/IP  UDP");
    text("label_ip_address_3", " Set communication protocol:");
    text("tcp_radioButton", "TCP/IP");
    text("udp_radioButton", "UDP");
    text("apply_tcp_udp_button", "Apply");
    // The bar's visible text is made from this format, with %p standing for the percentage. The
    // format is what the form translates, so it is checked here, while the resulting "0%" is
    // checked in properties_data().
    add("tcp_progressBar", "format", QStringLiteral("%p%"));
    title("groupBox_13", "IP Address");
    text("label_ip_address_4", "Old IP address:");
    text("label_ip_address_5", "New IP address:");
    text("apply_new_ip_button", "Apply");
    add("new_ip_progressBar", "format", QStringLiteral("%p%"));
    // Device Info
    text("label_8", "ORVEX Model:");
    text("ps_version_label", "");
    text("label_3", "DSP Communication Firmware Version:");
    text("firmware_version_label", "0.0");
    text("label_7", "Host's MAC address:");
    text("MACaddres_label", "00-00-00-00-00-00");
    // Menu
    title("menu_File", "&File");
    text("actionAbout", "About");
    text("actionSave", "Save");
    // The ampersand marks the keyboard mnemonic and is part of the text property, although the
    // menu does not draw it as a character.
    text("actionQuit", "&Quit");
}

void TestForm::captions()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    Form form;
    int count = 0;
    QObject *obj = find_unique(form.window, object, &count);
    // Ends the test before a null pointer is used. That the name is unique is left to objects(),
    // so the count is not looked at here.
    QVERIFY(obj);
    const QVariant value = obj->property(property.constData());
    // property() returns an invalid variant for a name that the object does not have. Without this
    // check a misspelt property would turn into an empty string and pass wherever an empty caption
    // is expected.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), text);
}

void TestForm::translated_captions()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    // The form is built before the translator is installed, so its captions start out unmarked.
    // Any mark found later must come from the explicit call of retranslateUi().
    Form form;
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    translator.contexts.clear(); // installing asks the application for its own texts
    form.ui.retranslateUi(&form.window);
    // The contexts are copied before the translator is removed, because removing one also
    // announces a language change, and lookups made for that must not enter the result. The
    // captions keep their marks, since a bare QMainWindow does not retranslate itself.
    QStringList contexts = translator.contexts.values();
    QCoreApplication::removeTranslator(&translator);

    int count = 0;
    QObject *obj = find_unique(form.window, object, &count);
    QVERIFY(obj);
    // Empty captions are set without a lookup; every other one goes through
    // the window's translation context.
    QCOMPARE(obj->property(property.constData()).toString(), text.isEmpty() ? QString() : QLatin1Char('#') + text);
    // The order of values() from a set is not fixed. Sorting keeps the message the same from run
    // to run if a second context ever appears.
    contexts.sort();
    QCOMPARE(contexts.join(QLatin1Char(' ')), QStringLiteral("MainWindow"));
}

void TestForm::properties_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    // The expected value travels as a QVariant so that sizes, flags, fonts and numbers fit into
    // one column. Enum and flag values are passed as int and get their names in describe().
    const auto add = [](const char *object, const char *property, const QVariant &expected) {
        QTest::addRow("%s.%s", object, property) << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    // Expects a fixed width with a free height: width("label_4", 105) adds one row for a minimum
    // of 105 x 0 and one for a maximum of 105 by the unlimited value.
    const auto width = [&](const char *object, int w) {
        add(object, "minimumSize", width_only_min(w));
        add(object, "maximumSize", width_only_max(w));
    };
    // The look shared by the status labels. autoFillBackground matters most: without it the label
    // does not fill itself with its palette's background, and a colour given to it that way would
    // not show.
    const auto indicator = [&](const char *object) {
        add(object, "autoFillBackground", true);
        add(object, "frameShape", int(QFrame::Panel));
        add(object, "frameShadow", int(QFrame::Raised));
    };
    const int right_v = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left_v = int(Qt::AlignLeft | Qt::AlignVCenter);
    using P = QSizePolicy;

    // Main window
    add("MainWindow", "size", QSize(640, 480));
    // Minimum and maximum are equal, which is what pins the window to one size. fixed_size()
    // checks the effect on a window that is shown.
    add("MainWindow", "minimumSize", QSize(640, 480));
    add("MainWindow", "maximumSize", QSize(640, 480));
    add("MainWindow", "sizePolicy", policy(P::Expanding, P::Expanding));
    // The last two numbers are the horizontal and vertical stretch, not pixels.
    add("tabWidget", "sizePolicy", policy(P::Expanding, P::Expanding, 155, 65));
    add("tabWidget", "currentIndex", 0);
    add("Main", "sizePolicy", policy(P::Expanding, P::Expanding));

    // Controls that follow the link state, and the two that never do
    for (const char *name : {"on_button", "off_button", "reset_button", "reboot_button", "setcurrent_button",
             "stopramp_button", "setslewrate_button", "apply_timing_button", "apply_limits_button", "set_pass_button",
             "read_mem_button", "write_mem_button"})
        add(name, "enabled", false);
    add("connect_button", "enabled", true);
    add("save_mem_button", "enabled", true);

    // Main: switches and displays
    add("connect_button", "sizePolicy", policy(P::Expanding, P::Preferred));
    // Limits the height to 25 pixels and leaves the width free, the reverse of the width() helper.
    add("connect_button", "maximumSize", QSize(UNLIMITED, 25));
    add("Voltage_label", "alignment", int(Qt::AlignCenter));
    add("Current_label", "alignment", int(Qt::AlignCenter));
    for (const char *name : {"voltage_display_label", "current_display_label"}) {
        // On Qt 5's weight scale 75 is QFont::Bold, so the call of setBold() below agrees with it.
        // describe() prints the weight and the bold flag, and both have to match.
        QFont font(QStringLiteral("Arial"), 12, 75);
        font.setBold(true);
        add(name, "font", font);
        add(name, "autoFillBackground", true);
        add(name, "frameShape", int(QFrame::Box));
        add(name, "frameShadow", int(QFrame::Plain));
        add(name, "lineWidth", 1);
        add(name, "midLineWidth", 0);
        add(name, "textFormat", int(Qt::AutoText));
        add(name, "alignment", right_v);
        add(name, "scaledContents", false);
        add(name, "openExternalLinks", false);
    }
    add("line_4", "frameShape", int(QFrame::HLine));
    add("line_4", "frameShadow", int(QFrame::Sunken));
    for (const char *name : {"on_off_label", "dc_link_label", "temp_label_S", "temp_label_M", "fault_label"}) {
        add(name, "sizePolicy", policy(P::Fixed, P::Preferred));
        add(name, "minimumSize", QSize(46, 22));
        indicator(name);
    }

    // Main: set-point and slew rate
    width("label_4", 105);
    width("current_spin", 100);
    // Four decimals mean that the box rounds its value to steps of 0.0001, although one click on
    // an arrow moves it by 1.
    add("current_spin", "decimals", 4);
    add("current_spin", "minimum", -20.0);
    add("current_spin", "maximum", 20.0);
    add("current_spin", "singleStep", 1.0);
    // Starting at 0 inside the range from -20 to 20 also serves slots_bound_by_name(), which adds
    // 1.0 and needs the value to change. At the upper limit the box would keep its value and emit
    // nothing.
    add("current_spin", "value", 0.0);
    add("setcurrent_button", "sizePolicy", policy(P::Fixed, P::Fixed));
    width("setcurrent_button", 120);
    // The box starts ticked, so the first click unticks it; it is that change which emits
    // toggled().
    add("ramp_checkBox", "checked", true);
    width("label_2", 105);
    width("slewrate_spin", 100);
    // With no decimals the box holds whole numbers from 0 to 100.
    add("slewrate_spin", "decimals", 0);
    add("slewrate_spin", "minimum", 0.0);
    add("slewrate_spin", "maximum", 100.0);
    add("slewrate_spin", "singleStep", 1.0);
    width("setslewrate_button", 120);

    // Settings
    add("groupBox_5", "alignment", left_v);
    for (const char *name : {"label_ip_address", "label_ip_address_2", "label_5", "label_refresh_time",
             "label_ans_wait", "label_refresh_time_3", "label_refresh_time_2"})
        add(name, "alignment", right_v);
    add("label_ip_address", "sizePolicy", policy(P::Preferred, P::Preferred));
    add("label_ip_address_2", "sizePolicy", policy(P::Preferred, P::Preferred));
    add("ip_lineEdit", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("ip_lineEdit", "minimumSize", QSize(100, 0));
    add("ip_port_lineEdit", "sizePolicy", policy(P::Ignored, P::Fixed));
    add("refresh_lineEdit", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("refresh_lineEdit", "minimumSize", QSize(100, 0));
    add("ans_wait_lineEdit", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("ans_wait_lineEdit", "minimumSize", QSize(100, 0));
    add("max_current_lineEdit", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("min_current_lineEdit", "sizePolicy", policy(P::Fixed, P::Fixed));
    for (const char *name : {"ip_lineEdit", "ip_port_lineEdit", "refresh_lineEdit", "ans_wait_lineEdit",
             "max_current_lineEdit", "min_current_lineEdit"}) {
        add(name, "text", QString());
        // An empty mask means that the field itself imposes no format, so it accepts free text.
        add(name, "inputMask", QString());
    }
    add("apply_ip_button", "sizePolicy", policy(P::Preferred, P::Fixed));
    add("apply_ip_button", "maximumSize", QSize(UNLIMITED, 25));
    for (const char *name : {"apply_timing_button", "apply_limits_button"}) {
        add(name, "sizePolicy", policy(P::Preferred, P::Preferred));
        add(name, "maximumSize", QSize(UNLIMITED, 25));
    }

    // PS Mem
    add("widgetPsMemLeft", "sizePolicy", policy(P::Expanding, P::Expanding));
    add("widgetPsMemLeft", "maximumSize", QSize(UNLIMITED, UNLIMITED));
    add("tableWidget", "sizePolicy", policy(P::Expanding, P::Expanding));
    add("tableWidget", "maximumSize", QSize(UNLIMITED, UNLIMITED));
    add("tableWidget", "alternatingRowColors", true);
    add("tableWidget", "sortingEnabled", false);
    // Must agree with the length of ROW_NAMES and with the loop in table_rows_data(), which reads
    // one name for each row.
    add("tableWidget", "rowCount", 31);
    add("tableWidget", "columnCount", 2);
    add("widgetPSMemRigth", "sizePolicy", policy(P::Minimum, P::Fixed));
    add("widgetPSMemRigth", "minimumSize", QSize(138, 0));
    add("groupBox_9", "sizePolicy", policy(P::Minimum, P::Fixed));
    add("groupBox_10", "sizePolicy", policy(P::Minimum, P::Minimum));
    add("save_mem_button", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("load_mem_button", "sizePolicy", policy(P::Fixed, P::Fixed));
    add("clear_table_button", "sizePolicy", policy(P::Fixed, P::Fixed, 23, 23));
    for (const char *name : {"save_mem_button", "load_mem_button", "clear_table_button"})
        width(name, 130);
    width("label_6", 40);
    width("password_lineEdit", 80);
    add("password_lineEdit", "acceptDrops", false);
    // Hides the typed characters on screen; text() still returns the real password.
    add("password_lineEdit", "echoMode", int(QLineEdit::Password));
    add("password_lineEdit", "inputMask", QString());
    for (const char *name : {"set_pass_button", "read_mem_button", "write_mem_button"}) {
        width(name, 130);
        add(name, "styleSheet", QString());
    }
    add("write_mem_button", "checkable", false);
    add("write_mem_button", "autoDefault", false);
    add("write_mem_button", "default", false);
    add("write_mem_button", "flat", false);

    // Tools
    add("groupBox_11", "alignment", left_v);
    add("label_ip_address_3", "sizePolicy", policy(P::Expanding, P::Preferred));
    add("label_ip_address_3", "alignment", right_v);
    // Right-to-left direction puts the round indicator on the right of its caption. The captions
    // themselves are not affected.
    add("tcp_radioButton", "layoutDirection", int(Qt::RightToLeft));
    add("tcp_radioButton", "checked", true);
    add("udp_radioButton", "layoutDirection", int(Qt::RightToLeft));
    add("udp_radioButton", "checked", false);
    for (const char *name : {"apply_tcp_udp_button", "apply_new_ip_button"}) {
        add(name, "sizePolicy", policy(P::Expanding, P::Fixed));
        add(name, "maximumSize", QSize(UNLIMITED, 25));
    }
    for (const char *name : {"tcp_progressBar", "new_ip_progressBar"}) {
        add(name, "sizePolicy", policy(P::Expanding, P::Fixed));
        add(name, "minimum", 0);
        add(name, "maximum", 100);
        add(name, "value", 0);
        // The text follows from the other values: the format "%p%" at 0 in the range 0 to 100
        // gives "0%". A bar whose value was never set stands below its minimum and has an empty
        // text, so this row also shows that the form sets the value.
        add(name, "text", QStringLiteral("0%"));
    }
    for (const char *name : {"label_ip_address_4", "label_ip_address_5"}) {
        add(name, "sizePolicy", policy(P::Expanding, P::Preferred));
        add(name, "alignment", right_v);
    }

    // Device Info
    for (const char *name : {"label_8", "label_3", "label_7"})
        width(name, 300);
    for (const char *name : {"ps_version_label", "firmware_version_label", "MACaddres_label"}) {
        add(name, "sizePolicy", policy(P::Fixed, P::Fixed));
        add(name, "minimumSize", QSize(150, 25));
        // With the minimum of 150 x 25 above, the width is fixed at 150, while the height may grow
        // beyond 25.
        add(name, "maximumSize", QSize(150, UNLIMITED));
        indicator(name);
        add(name, "alignment", int(Qt::AlignCenter));
    }

    // Menu bar and status bar
    add("menubar", "geometry", QRect(0, 0, 640, 23));
    add("statusbar", "autoFillBackground", false);
}

void TestForm::properties()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    Form form;
    int count = 0;
    QObject *obj = find_unique(form.window, object, &count);
    QVERIFY(obj);
    const int index = obj->metaObject()->indexOfProperty(property.constData());
    // An unknown property gives the index -1, and the message then names it. The lookup uses the
    // class description, so dynamic properties set on the object are not found.
    QVERIFY2(index >= 0, property.constData());
    const QMetaProperty mp = obj->metaObject()->property(index);
    // Both values go through the same property description. A frame shape read as an enum and one
    // expected as an int therefore both become "Panel", and a failure shows names instead of
    // numbers.
    QCOMPARE(describe(mp, mp.read(obj)), describe(mp, expected));
}

void TestForm::layouts_data()
{
    // margins: left, top, right, bottom; -1 stands for the style's default
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QList<int>>("margins");
    QTest::addColumn<int>("constraint");
    // A value of -1 is not compared literally; layouts() replaces it with the value the style
    // gives, so the expectations hold under any style.
    const int style_spacing = -1;
    const QList<int> style_margins{-1, -1, -1, -1};
    const QList<int> none{0, 0, 0, 0};
    const auto add = [](const char *name, int spacing, const QList<int> &margins, QLayout::SizeConstraint c) {
        QTest::newRow(name) << QString::fromLatin1(name) << spacing << margins << int(c);
    };
    add("verticalLayout_7", style_spacing, style_margins, QLayout::SetMinimumSize);
    add("verticalLayout", style_spacing, none, QLayout::SetMinimumSize);
    add("verticalLayout_6", style_spacing, style_margins, QLayout::SetMaximumSize);
    add("_2", style_spacing, none, QLayout::SetMinimumSize);
    add("verticalLayout_8", style_spacing, style_margins, QLayout::SetMaximumSize);
    add("_3", style_spacing, none, QLayout::SetMaximumSize);
    add("horizontalLayout_4", style_spacing, style_margins, QLayout::SetDefaultConstraint);
    add("horizontalLayout_6", style_spacing, style_margins, QLayout::SetDefaultConstraint);
    add("verticalLayout_11", 0, {9, 9, 9, 9}, QLayout::SetDefaultConstraint);
    for (const char *outer : {"gridLayout_8", "gridLayout_9", "gridLayout_10"})
        add(outer, 0, none, QLayout::SetDefaultConstraint);
    for (const char *inner : {"gridLayout_2", "gridLayout_3", "gridLayout_4"})
        add(inner, 6, none, QLayout::SetDefaultConstraint);
    // Mixed margins: left and right come from the style, top and bottom are 9.
    add("horizontalLayout_7", 0, {-1, 9, -1, 9}, QLayout::SetDefaultConstraint);
    add("horizontalLayout_5", 18, style_margins, QLayout::SetDefaultConstraint);
    add("horizontalLayout_8", 0, none, QLayout::SetDefaultConstraint);
    add("verticalLayout_5", 12, {0, 0, 0, 10}, QLayout::SetDefaultConstraint);
    add("verticalLayout_12", 0, none, QLayout::SetDefaultConstraint);
    add("horizontalLayout_9", 0, none, QLayout::SetDefaultConstraint);
    add("verticalLayout_4", 6, none, QLayout::SetDefaultConstraint);
    add("gridLayout_11", style_spacing, style_margins, QLayout::SetDefaultConstraint);
}

void TestForm::layouts()
{
    QFETCH(QString, name);
    QFETCH(int, spacing);
    QFETCH(QList<int>, margins);
    QFETCH(int, constraint);

    Form form;
    auto *layout = form.window.findChild<QLayout *>(name);
    QVERIFY(layout);
    // For a nested layout this climbs through the parent layouts to the widget that carries them.
    // The style is asked on behalf of that widget, as the layout does itself.
    QWidget *owner = layout->parentWidget();
    QVERIFY(owner);
    QStyle *style = owner->style();

    // A layout without a spacing of its own takes the style's.
    const int expected_spacing = spacing >= 0
        ? spacing
        : (qobject_cast<QLayout *>(layout->parent())
                ? qobject_cast<QLayout *>(layout->parent())->spacing()
                : style->pixelMetric(qobject_cast<QVBoxLayout *>(layout) ? QStyle::PM_LayoutVerticalSpacing
                                                                         : QStyle::PM_LayoutHorizontalSpacing,
                    nullptr, owner));
    // An explicit spacing is expected as it stands. Otherwise a nested layout takes over its
    // parent layout's spacing, so "verticalLayout" must equal verticalLayout_7, and a top layout
    // asks the style: the vertical metric for a QVBoxLayout, the horizontal one for the rest.
    QCOMPARE(layout->spacing(), expected_spacing);

    // The order left, top, right, bottom is that of the margins column, because the loop below
    // uses one index for both lists.
    const QStyle::PixelMetric metrics[4] = {QStyle::PM_LayoutLeftMargin, QStyle::PM_LayoutTopMargin,
        QStyle::PM_LayoutRightMargin, QStyle::PM_LayoutBottomMargin};
    QList<int> expected_margins;
    for (int side = 0; side < 4; ++side)
        expected_margins << (margins[side] >= 0 ? margins[side] : style->pixelMetric(metrics[side], nullptr, owner));
    const QMargins m = layout->contentsMargins();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    QCOMPARE((QList<int>{m.left(), m.top(), m.right(), m.bottom()}), expected_margins);

    const QMetaEnum constraints = QMetaEnum::fromType<QLayout::SizeConstraint>();
    QCOMPARE(QString::fromLatin1(constraints.valueToKey(layout->sizeConstraint())),
        QString::fromLatin1(constraints.valueToKey(constraint)));
}

namespace {

// Spacer items are no QObjects, so they have no object name and findChildren() cannot see them.
// This map supplies the names from the form's members. A new spacer must be added here and in
// spacers_data(). The pointers belong to the form's layouts and are valid as long as the form
// lives.
QHash<QString, QSpacerItem *> spacers_of(const Ui::MainWindow &ui)
{
    return {
        {QStringLiteral("setpoint_row_spacer"), ui.setpoint_row_spacer},
        {QStringLiteral("slewrate_row_spacer"), ui.slewrate_row_spacer},
        {QStringLiteral("horizontalSpacer"), ui.horizontalSpacer},
        {QStringLiteral("horizontalSpacer_2"), ui.horizontalSpacer_2},
        {QStringLiteral("horizontalSpacer_3"), ui.horizontalSpacer_3},
        {QStringLiteral("horizontalSpacer_4"), ui.horizontalSpacer_4},
        {QStringLiteral("horizontalSpacer_5"), ui.horizontalSpacer_5},
        {QStringLiteral("horizontalSpacer_6"), ui.horizontalSpacer_6},
    };
}

} // namespace

void TestForm::spacers_data()
{
    QTest::addColumn<QString>("spacer");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QSize>("hint");
    // The cell follows the other items of the row: horizontalLayout_10 holds the objects listed at
    // 0 to 4, so the spacer is item 5 and takes up the space to their right.
    QTest::newRow("set-point row") << "setpoint_row_spacer"
                                   << "horizontalLayout_10"
                                   << "5" << QSize(40, 20);
    QTest::newRow("slew-rate row") << "slewrate_row_spacer"
                                   << "horizontalLayout"
                                   << "3" << QSize(40, 20);
    QTest::newRow("settings tab") << "horizontalSpacer"
                                  << "verticalLayout_11"
                                  << "3" << QSize(20, 40);
    QTest::newRow("memory buttons") << "horizontalSpacer_2"
                                    << "verticalLayout_5"
                                    << "2" << QSize(20, 40);
    // This spacer and the next share a grid, so their cells are given as row and column: the third
    // column beside the two address fields.
    QTest::newRow("old address") << "horizontalSpacer_3"
                                 << "gridLayout_6"
                                 << "1,2" << QSize(219, 14);
    QTest::newRow("new address") << "horizontalSpacer_4"
                                 << "gridLayout_6"
                                 << "2,2" << QSize(219, 14);
    QTest::newRow("tools tab") << "horizontalSpacer_5"
                               << "verticalLayout_13"
                               << "2" << QSize(20, 40);
    QTest::newRow("device info tab") << "horizontalSpacer_6"
                                     << "gridLayout_7"
                                     << "1,0" << QSize(20, 40);
}

void TestForm::spacers()
{
    QFETCH(QString, spacer);
    QFETCH(QString, layout);
    QFETCH(QString, cell);
    QFETCH(QSize, hint);

    Form form;
    // value() gives null for a name that the map lacks, and the next line turns that into a
    // failure instead of a crash.
    QSpacerItem *item = spacers_of(form.ui).value(spacer);
    QVERIFY(item);
    auto *holder = form.window.findChild<QLayout *>(layout);
    QVERIFY(holder);
    // Searches the expected layout alone. A spacer that was moved to another layout gives -1, even
    // though it still exists in the form.
    const int index = holder->indexOf(item);
    QVERIFY(index >= 0);
    QCOMPARE(cell_in(holder, index), cell);
    QCOMPARE(item->sizeHint(), hint);
    // The expected policy is the same for each spacer in the table, including those in vertical
    // layouts, so it is no column. QSpacerItem takes its two policies as horizontal, then
    // vertical.
    QCOMPARE(describe_size_policy(item->sizePolicy()),
        describe_size_policy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum)));
}

// Walks through the named layouts and reports spacers that spacers_of() does not contain, so that
// a spacer added to the form cannot go without a row.
void TestForm::no_unlisted_spacers()
{
    Form form;
    const QList<QSpacerItem *> listed = spacers_of(form.ui).values();
    QStringList unlisted;
    for (QLayout *layout : form.window.findChildren<QLayout *>()) {
        // the main window's own layout and the toolkit's layouts inside its widgets
        if (layout == form.window.layout() || layout->objectName().isEmpty())
            continue;
        for (int i = 0; i < layout->count(); ++i) {
            // spacerItem() is null for items that hold a widget or a nested layout. An unlisted
            // spacer is reported by its place, for example "gridLayout_7[1,0]", because it has no
            // name to show.
            QSpacerItem *item = layout->itemAt(i)->spacerItem();
            if (item && !listed.contains(item))
                unlisted << QStringLiteral("%1[%2]").arg(layout->objectName(), cell_in(layout, i));
        }
    }
    QCOMPARE(unlisted.join(QLatin1String(", ")), QString());
}

void TestForm::tabs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Main"
                       << "Main";
    QTest::newRow("1") << 1 << "Settings"
                       << "Settings";
    QTest::newRow("2") << 2 << "PS_Mem"
                       << "PS Mem";
    QTest::newRow("3") << 3 << "tab"
                       << "Tools";
    QTest::newRow("4") << 4 << "tab_Info"
                       << "Device Info";
}

void TestForm::tabs()
{
    QFETCH(int, index);
    QFETCH(QString, page);
    QFETCH(QString, text);

    Form form;
    // Checked first, since widget(index) returns null for a page that does not exist. It also
    // makes an additional page fail, which the search for unlisted objects does not see.
    QCOMPARE(form.ui.tabWidget->count(), 5);
    QCOMPARE(form.ui.tabWidget->widget(index)->objectName(), page);
    QCOMPARE(form.ui.tabWidget->tabText(index), text);
    // currentWidget() is compared in each row, but the expectation is the same: the form opens on
    // its first page.
    QCOMPARE(form.ui.tabWidget->currentWidget(), form.ui.Main);
}

void TestForm::table_rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    for (int row = 0; row < 31; ++row)
        QTest::addRow("row %d", row) << row << QString::fromUtf8(ROW_NAMES[row]);
}

void TestForm::table_rows()
{
    QFETCH(int, row);
    QFETCH(QString, name);

    Form form;
    QTableWidget *table = form.ui.tableWidget;
    QTableWidgetItem *header = table->verticalHeaderItem(row);
    QVERIFY(header);
    // The rows are numbered from 0 through header items set by the form. A table without such
    // items would show Qt's own numbers, which begin at 1.
    QCOMPARE(header->text(), QString::number(row));
    QTableWidgetItem *field = table->item(row, 0);
    QVERIFY(field);
    QCOMPARE(field->text(), name);
    // The value column has no items at all at the start, so item(row, 1) is null until one is set.
    // Code that reads a value has to allow for that.
    QCOMPARE(table->item(row, 1), nullptr);
    // The command-line client names the rows from the core's list.
    QCOMPARE(QString::fromUtf8(PARAM_ROW_NAMES[row]), name);

    // The retranslate step rewrites the names through the window's context.
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    form.ui.retranslateUi(&form.window);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(table->item(row, 0)->text(), QLatin1Char('#') + name);
    // The row numbers are translatable texts too, so row 0 becomes "#0" after the retranslation.
    QCOMPARE(table->verticalHeaderItem(row)->text(), QLatin1Char('#') + QString::number(row));
}

void TestForm::table_headers()
{
    Form form;
    QTableWidget *table = form.ui.tableWidget;
    QVERIFY(table->horizontalHeaderItem(0));
    QVERIFY(table->horizontalHeaderItem(1));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Field"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    QCOMPARE(table->horizontalHeader()->minimumSectionSize(), 23);
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 150);
    // The last column takes up the width that is left, so the default section size of 150 shows
    // its effect on the first one.
    QCOMPARE(table->horizontalHeader()->stretchLastSection(), true);
    QCOMPARE(table->verticalHeader()->stretchLastSection(), false);
}

void TestForm::menu_entries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("separator");
    QTest::newRow("About") << 0 << "actionAbout"
                           << "About" << false;
    QTest::newRow("Save") << 1 << "actionSave"
                          << "Save" << false;
    // The separator occupies an index of its own but has neither a name nor a text, hence the
    // empty strings.
    QTest::newRow("separator") << 2 << ""
                               << "" << true;
    QTest::newRow("Quit") << 3 << "actionQuit"
                          << "&Quit" << false;
}

void TestForm::menu_entries()
{
    QFETCH(int, index);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(bool, separator);

    Form form;
    QCOMPARE(form.window.menuBar(), form.ui.menubar);
    // Comparing the whole list also shows that the bar holds this one menu and nothing else.
    QCOMPARE(form.ui.menubar->actions(), QList<QAction *>{form.ui.menu_File->menuAction()});
    const QList<QAction *> entries = form.ui.menu_File->actions();
    QCOMPARE(entries.size(), 4);
    QAction *entry = entries.at(index);
    QCOMPARE(entry->isSeparator(), separator);
    QCOMPARE(entry->objectName(), action);
    QCOMPARE(entry->text(), text);
    // The mnemonic in "&Quit" is not a shortcut, so the key sequence must be empty for Quit as
    // well.
    QCOMPARE(entry->shortcut(), QKeySequence());
    // A QAction without a tool tip of its own derives one from its text, with the mnemonic mark
    // removed: "&Quit" gives "Quit". The text is copied first because remove() changes the string
    // it is called on.
    QCOMPARE(entry->toolTip(), separator ? QString() : QString(text).remove(QLatin1Char('&')));
}

namespace {

const QColor TEAL(209, 228, 228);
const QColor TEAL_LIGHT(232, 241, 241);
const QColor TEAL_DARK(104, 114, 114);
const QColor TEAL_MID(139, 152, 152);

// Two colours are enough for the three colour groups, because Active and Inactive are expected to
// look the same.
struct RoleColours
{
    QPalette::ColorRole role;
    QColor normal;
    QColor disabled;
};

const RoleColours STATUS_BAR_ROLES[] = {
    {QPalette::WindowText, Qt::black, TEAL_DARK},
    {QPalette::Button, TEAL, TEAL},
    {QPalette::Light, Qt::white, Qt::white},
    {QPalette::Midlight, TEAL_LIGHT, TEAL_LIGHT},
    {QPalette::Dark, TEAL_DARK, TEAL_DARK},
    {QPalette::Mid, TEAL_MID, TEAL_MID},
    {QPalette::Text, Qt::black, TEAL_DARK},
    {QPalette::BrightText, Qt::white, Qt::white},
    {QPalette::ButtonText, Qt::black, TEAL_DARK},
    {QPalette::Base, Qt::white, TEAL},
    {QPalette::Window, TEAL, TEAL},
    {QPalette::Shadow, Qt::black, Qt::black},
    {QPalette::AlternateBase, TEAL_LIGHT, TEAL},
};

} // namespace

void TestForm::status_bar_palette_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("style");
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
    // With 13 roles in the table and the placeholder row below, each group contributes 14 rows,
    // which makes 42 in all.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const RoleColours &rc : STATUS_BAR_ROLES) {
            QTest::addRow("%s %s", groups.valueToKey(group), roles.valueToKey(rc.role))
                << int(group) << int(rc.role) << (group == QPalette::Disabled ? rc.disabled : rc.normal)
                << int(Qt::SolidPattern);
        }
        // The placeholder colour stands outside the table because it is the same in the three
        // groups and its brush has no pattern. Such a brush still stores its colour,
        // half-transparent black, which can therefore be compared.
        QTest::addRow("%s PlaceholderText", groups.valueToKey(group))
            << int(group) << int(QPalette::PlaceholderText) << QColor(0, 0, 0, 128) << int(Qt::NoBrush);
    }
}

void TestForm::status_bar_palette()
{
    QFETCH(int, group);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    QFETCH(int, style);

    Form form;
    QCOMPARE(form.window.statusBar(), form.ui.statusbar);
    const QPalette palette = form.ui.statusbar->palette();
    // resolve() is a bit mask with one bit for each role that was set explicitly. Button is role
    // 1, so its bit is 1 << 1 = 2. Without this check a colour that merely happens to be inherited
    // with the right value would pass.
    QVERIFY(palette.resolve() & (1u << role));
    // The reference points into the local palette, so that copy has to stay alive until the
    // comparisons are done.
    const QBrush &brush = palette.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role));
    // The HexArgb form includes the alpha channel, which the default name() leaves out. The
    // placeholder colour reads "#80000000" and would otherwise look like opaque black.
    QCOMPARE(brush.color().name(QColor::HexArgb), colour.name(QColor::HexArgb));
    QCOMPARE(int(brush.style()), style);
}

void TestForm::status_bar_inherited_roles_data()
{
    QTest::addColumn<int>("role");
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText, QPalette::Link,
             QPalette::LinkVisited, QPalette::ToolTipBase, QPalette::ToolTipText})
        QTest::newRow(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(role)) << int(role);
}

void TestForm::status_bar_inherited_roles()
{
    QFETCH(int, role);

    Form form;
    const QPalette own = form.ui.statusbar->palette();
    // The opposite of the check in status_bar_palette(): the bit must be clear, so the form does
    // not fix this role. The zero is unsigned because QCOMPARE wants both sides to have the same
    // type.
    QCOMPARE(own.resolve() & (1u << role), 0u);
    const QPalette inherited = form.window.palette();
    // With its bit clear, the role has to follow the window's palette in each of the three groups.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(own.brush(group, QPalette::ColorRole(role)), inherited.brush(group, QPalette::ColorRole(role)));
}

void TestForm::fixed_size_data()
{
    QTest::addColumn<QSize>("requested");
    // The four requests exceed or undercut the fixed size in both dimensions or change just one of
    // them, so that a limit missing on a single side shows up.
    QTest::newRow("larger") << QSize(1024, 768);
    QTest::newRow("smaller") << QSize(320, 240);
    QTest::newRow("wider only") << QSize(900, 480);
    QTest::newRow("taller only") << QSize(640, 700);
}

void TestForm::fixed_size()
{
    QFETCH(QSize, requested);

    Form form;
    form.window.show();
    // Waits until the window system has really shown the window, so that the request below reaches
    // a live window and not one still being set up.
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    form.window.resize(requested);
    // Lets pending resize events run before the size is read.
    QCoreApplication::processEvents();
    QCOMPARE(form.window.size(), QSize(640, 480));
    QCOMPARE(form.window.minimumSize(), form.window.maximumSize());
}

void TestForm::window_icon_data()
{
    QTest::addColumn<bool>("file_in_working_directory");
    QTest::newRow("icon file present") << true;
    QTest::newRow("icon file missing") << false;
}

void TestForm::window_icon()
{
    QFETCH(bool, file_in_working_directory);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Without the file the form must still build; the icon then offers no sizes and yields a null
    // pixmap, as checked at the end.
    if (file_in_working_directory) {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(QColor(30, 250, 30));
        QVERIFY(image.save(dir.filePath(QStringLiteral("Logo_Icon.png"))));
    }

    const QString previous = QDir::currentPath();
    // The working directory has to be changed before the form is built, because the form looks for
    // the icon file there during setupUi().
    QVERIFY(QDir::setCurrent(dir.path()));
    QIcon icon;
    {
        // The inner block destroys the form while the copied icon lives on, so what is checked
        // below does not depend on the window.
        Form form;
        icon = form.window.windowIcon();
    }
    // Restored before the icon is checked, so that a failed check does not leave later tests in a
    // directory that QTemporaryDir is about to delete.
    QVERIFY(QDir::setCurrent(previous));

    // The icon keeps the file's absolute path, so it still draws after the
    // working directory has changed; without the file there is nothing to draw.
    const QPixmap pixmap = icon.pixmap(QSize(24, 24));
    QCOMPARE(pixmap.isNull(), !file_in_working_directory);
    if (file_in_working_directory) {
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(24, 24)});
        // The image is filled with one colour, so a single pixel in its middle is enough to tell
        // that it was this file that was loaded.
        QCOMPARE(pixmap.toImage().pixelColor(12, 12), QColor(30, 250, 30));
    } else {
        QCOMPARE(icon.availableSizes(), QList<QSize>{});
    }
}

void TestForm::radio_buttons_exclusive()
{
    Form form;
    // Radio buttons exclude each other automatically when they have the same parent widget and no
    // button group. Moving one of them into a container of its own would end that, so the common
    // parent is checked first.
    QCOMPARE(form.ui.tcp_radioButton->parentWidget(), form.ui.udp_radioButton->parentWidget());
    form.ui.udp_radioButton->click();
    QVERIFY(form.ui.udp_radioButton->isChecked());
    QVERIFY(!form.ui.tcp_radioButton->isChecked());
    form.ui.tcp_radioButton->click();
    QVERIFY(form.ui.tcp_radioButton->isChecked());
    QVERIFY(!form.ui.udp_radioButton->isChecked());
}

void TestForm::slots_bound_by_name_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("slot");
    for (const char *button : {"connect_button", "apply_ip_button", "on_button", "off_button", "reset_button",
             "setcurrent_button", "stopramp_button", "setslewrate_button", "apply_timing_button", "apply_limits_button",
             "clear_table_button", "read_mem_button", "write_mem_button", "set_pass_button", "save_mem_button",
             "load_mem_button", "apply_tcp_udp_button", "apply_new_ip_button", "reboot_button"})
        QTest::newRow(button) << QString::fromLatin1(button)
                              << QStringLiteral("on_%1_clicked").arg(QLatin1String(button));
    // The spin box and the check box have rows of their own because they are bound by signals
    // other than clicked().
    QTest::newRow("current_spin") << "current_spin"
                                  << "on_current_spin_valueChanged";
    QTest::newRow("ramp_checkBox") << "ramp_checkBox"
                                   << "on_ramp_checkBox_toggled";
}

namespace {

// At namespace level because Qt's message handler is a plain function pointer and cannot carry a
// reference to a local list.
QStringList binding_warnings;

// Keeps the warnings that Qt gives when a slot's name matches no object or signal. While this
// handler is installed, other messages are dropped.
void collect_binding_warnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("connectSlotsByName")))
        binding_warnings << message;
}

} // namespace

void TestForm::slots_bound_by_name()
{
    QFETCH(QString, widget);
    QFETCH(QString, slot);

    // The probe takes the place of the bare window of Form, because Qt looks for the slots on the
    // object that is passed to setupUi().
    BindingProbe probe;
    Ui::MainWindow ui;
    // The list is shared by the rows of the test, so leftovers from an earlier row have to go
    // first.
    binding_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_binding_warnings);
    ui.setupUi(&probe);
    // The previous handler is put back at once, before any check can leave the function, so that
    // failures and later messages go through Qt Test again.
    qInstallMessageHandler(previous);
    // The probe declares all the slots, so one renamed object in the form gives a warning here and
    // fails each row, not just its own.
    QCOMPARE(binding_warnings.join(QLatin1Char('\n')), QString());

    auto *target = probe.findChild<QWidget *>(widget);
    QVERIFY(target);
    // Many of the buttons start disabled, and click() does nothing on a disabled button.
    target->setEnabled(true);
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(target))
        spin->setValue(spin->value() + 1.0);
    else if (auto *button = qobject_cast<QAbstractButton *>(target))
        button->click();
    else
        QFAIL("no way to trigger this widget");
    // Compares the whole list: exactly one call of the expected slot. It also shows that setting
    // up the form fires no slot and that one widget does not trigger the slot of another.
    QCOMPARE(probe.fired, QStringList{slot});
}

// Creates the QApplication, which has to exist before any widget is built, and then runs the tests
// of the class.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
