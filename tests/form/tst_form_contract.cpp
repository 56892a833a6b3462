// What the rest of the console relies on in the designer form: the memory
// table's rows as the core and the command-line client name them, the two
// protocol choices that exclude each other, and the slots the window binds by
// name. The form as shipped (places, captions, layouts) is tested in tst_form.

#include <QtTest>

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QMainWindow>
#include <QRadioButton>
#include <QTableWidget>

#include "form_fixture.h"
#include "memory/param_rows.h"
#include "ui_mainwindow.h"

namespace {
using formtest::Form;
using formtest::MarkingTranslator;
using formtest::ROW_NAMES;
} // namespace

// Receives the by-name bindings of the form.
class BindingProbe : public QMainWindow
{
    Q_OBJECT
public:
    // Each slot appends its own name, so the list records which slots ran, in order and with
    // repeats. A missing, doubled or misdirected connection therefore shows up as a different
    // list.
    QStringList fired;

public slots:
    // These names are the binding itself: setupUi() ends in connectSlotsByName(), which splits
    // on_<object name>_<signal> and connects the two. Renaming a slot here, or a widget in the
    // form, breaks the pair.
    void on_connect_button_clicked() { fired << QStringLiteral("on_connect_button_clicked"); }
    void on_apply_ip_button_clicked() { fired << QStringLiteral("on_apply_ip_button_clicked"); }
    void on_on_button_clicked() { fired << QStringLiteral("on_on_button_clicked"); }
    void on_off_button_clicked() { fired << QStringLiteral("on_off_button_clicked"); }
    void on_reset_button_clicked() { fired << QStringLiteral("on_reset_button_clicked"); }
    // The unused parameter has to stay, because the by-name lookup compares the slot's signature
    // with the signal's, here valueChanged(double).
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

class TestFormContract : public QObject
{
    Q_OBJECT

private slots:
    void table_rows_data();
    void table_rows();

    void radio_buttons_exclusive();

    void slots_bound_by_name_data();
    void slots_bound_by_name();
};

void TestFormContract::table_rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    // The same row number indexes ROW_NAMES here and PARAM_ROW_NAMES in the test, so both lists
    // need at least 31 entries, in the table's order.
    for (int row = 0; row < 31; ++row)
        QTest::addRow("row %d", row) << row << QString::fromUtf8(ROW_NAMES[row]);
}

void TestFormContract::table_rows()
{
    QFETCH(int, row);
    QFETCH(QString, name);

    Form form;
    QTableWidget *table = form.ui.tableWidget;
    QTableWidgetItem *header = table->verticalHeaderItem(row);
    // A failed QVERIFY returns from the test function, so the pointer is not dereferenced when the
    // header is absent.
    QVERIFY(header);
    QCOMPARE(header->text(), QString::number(row));
    QTableWidgetItem *field = table->item(row, 0);
    QVERIFY(field);
    QCOMPARE(field->text(), name);
    // Column 1 starts with no item at all, which is different from an item with empty text:
    // item(row, 1) is null until one is set.
    QCOMPARE(table->item(row, 1), nullptr);
    // The command-line client names the rows from the core's list.
    QCOMPARE(QString::fromUtf8(PARAM_ROW_NAMES[row]), name);

    // The retranslate step rewrites the names through the window's context.
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Texts are looked up at the moment retranslateUi() runs, so the translator must be installed
    // before it and can be removed straight after. Row 4 then has the header "#4" in place of "4".
    form.ui.retranslateUi(&form.window);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(table->item(row, 0)->text(), QLatin1Char('#') + name);
    QCOMPARE(table->verticalHeaderItem(row)->text(), QLatin1Char('#') + QString::number(row));
}

void TestFormContract::radio_buttons_exclusive()
{
    Form form;
    // Without a button group, radio buttons exclude each other only among children of one parent
    // widget. Moving one of them into another container would let both be checked.
    QCOMPARE(form.ui.tcp_radioButton->parentWidget(), form.ui.udp_radioButton->parentWidget());
    // Clicking one and then the other tests both directions, whichever button the form checks at
    // the start.
    form.ui.udp_radioButton->click();
    QVERIFY(form.ui.udp_radioButton->isChecked());
    QVERIFY(!form.ui.tcp_radioButton->isChecked());
    form.ui.tcp_radioButton->click();
    QVERIFY(form.ui.tcp_radioButton->isChecked());
    QVERIFY(!form.ui.udp_radioButton->isChecked());
}

void TestFormContract::slots_bound_by_name_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("slot");
    // The expected slot is built from the object name, so "on_button" gives
    // "on_on_button_clicked". A button added here needs a slot of that name in BindingProbe.
    for (const char *button : {"connect_button", "apply_ip_button", "on_button", "off_button", "reset_button",
             "setcurrent_button", "stopramp_button", "setslewrate_button", "apply_timing_button", "apply_limits_button",
             "clear_table_button", "read_mem_button", "write_mem_button", "set_pass_button", "save_mem_button",
             "load_mem_button", "apply_tcp_udp_button", "apply_new_ip_button", "reboot_button"})
        QTest::newRow(button) << QString::fromLatin1(button)
                              << QStringLiteral("on_%1_clicked").arg(QLatin1String(button));
    // The spin box and the check box are bound through signals other than clicked, so their slot
    // names are written out.
    QTest::newRow("current_spin") << "current_spin"
                                  << "on_current_spin_valueChanged";
    QTest::newRow("ramp_checkBox") << "ramp_checkBox"
                                   << "on_ramp_checkBox_toggled";
}

namespace {

// A Qt message handler is a plain function without a context argument, so the warnings are
// collected in a variable at namespace scope.
QStringList binding_warnings;

void collect_binding_warnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Other messages are dropped while this handler is installed, as it does not pass them on to
    // the previous one.
    if (type == QtWarningMsg && message.contains(QLatin1String("connectSlotsByName")))
        binding_warnings << message;
}

} // namespace

void TestFormContract::slots_bound_by_name()
{
    QFETCH(QString, widget);
    QFETCH(QString, slot);

    BindingProbe probe;
    Ui::MainWindow ui;
    binding_warnings.clear();
    // The handler covers setupUi() alone and is put back before the first check, so that test
    // failures are reported as usual.
    const QtMessageHandler previous = qInstallMessageHandler(collect_binding_warnings);
    ui.setupUi(&probe);
    qInstallMessageHandler(previous);
    // connectSlotsByName() warns about an on_... slot for which it finds no matching object and
    // signal. One such slot in the probe fails each data row, and the joined text shows which slot
    // it was.
    QCOMPARE(binding_warnings.join(QLatin1Char('\n')), QString());

    auto *target = probe.findChild<QWidget *>(widget);
    QVERIFY(target);
    // click() does nothing on a disabled button, so the widget is enabled first and the form's
    // initial state does not matter.
    target->setEnabled(true);
    // valueChanged is emitted only when the value really changes, hence a step from the present
    // value. The step needs room below the spin box's maximum.
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(target))
        spin->setValue(spin->value() + 1.0);
    else if (auto *button = qobject_cast<QAbstractButton *>(target))
        button->click();
    else
        QFAIL("no way to trigger this widget");
    // Comparing the whole list also fails when the right slot ran twice or another one ran with
    // it.
    QCOMPARE(probe.fired, QStringList{slot});
}

QTEST_MAIN(TestFormContract)
#include "tst_form_contract.moc"
