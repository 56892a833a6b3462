// A supply that stops answering while its link stays up: the Main page says
// so, keeps what was last read (stale, never values the supply did not send),
// the event list and the trend mark the silence, and the trend draws no line
// across it.
#include <QtTest>

#include <memory>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMap>

#include "app/label_color.h"
#include "link/command_codes.h"
#include "supply_bench.h"
#include "trend/event_page.h"
#include "trend/trend_tab.h"

namespace {
constexpr int PATIENCE_MS = 15000;
constexpr int CYCLE = 9;
const char *const READOUTS[] = {"voltage_display_label", "current_display_label", "on_off_label", "dc_link_label",
    "temp_label_S", "temp_label_M", "fault_label"};
// The labels whose background the status word colours.
const char *const STATUS_COLOURED[] = {"on_off_label", "fault_label", "dc_link_label", "temp_label_M", "temp_label_S"};

QLabel *label(Kestrane &w, const char *name)
{
    return kt::find<QLabel>(&w, name);
}

QMap<QString, QString> readout_texts(Kestrane &w)
{
    QMap<QString, QString> texts;
    for (const char *name : READOUTS)
        texts.insert(QString::fromLatin1(name), label(w, name)->text());
    return texts;
}

// The colour most of the label's inside has, as drawn.
QColor drawn_background(QLabel *l)
{
    return kt::drawn_look(l).background;
}

QStringList event_texts(KestraneProbe &probe)
{
    QStringList texts;
    for (const EventEntry &entry : probe.event_page()->events().entries())
        texts << entry.text;
    return texts;
}

QList<TrendEvent> answer_marks(KestraneProbe &probe)
{
    QList<TrendEvent> marks;
    for (const TrendEvent &event : probe.trend_tab()->store().events())
        if (event.kind == TrendEventKind::AnswerLost || event.kind == TrendEventKind::AnswerBack)
            marks << event;
    return marks;
}
} // namespace

class TestSilentSupply : public QObject
{
    Q_OBJECT

private slots:
    void notice_beside_the_form();
    void silent_supply_is_not_a_safe_one();
    void second_query_in_a_row_data();
    void second_query_in_a_row();
};

// The notice is the window's own, added above the form's Main page: the
// form's objects stay as they are, in their order.
void TestSilentSupply::notice_beside_the_form()
{
    const auto item_names = [](QLayout *layout, int from) {
        QStringList names;
        for (int i = from; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            names << (item->widget() ? item->widget()->objectName()
                    : item->layout() ? item->layout()->objectName()
                                     : QStringLiteral("spacer"));
        }
        return names;
    };
    QMainWindow plain;
    Ui::MainWindow form;
    form.setupUi(&plain);

    Kestrane window;
    auto *notice = kt::find<QLabel>(&window, "answer_notice_label");
    QVERIFY(notice);
    QCOMPARE(notice->parentWidget(), kt::find<QWidget>(&window, "Main"));
    auto *main_layout = kt::find<QLayout>(&window, "verticalLayout_10");
    QCOMPARE(main_layout->itemAt(0)->widget(), notice);
    // The form's own items follow the notice, in their order (the cycling run's banner comes after them).
    const QStringList specified = item_names(form.verticalLayout_10, 0);
    QCOMPARE(item_names(main_layout, 1).mid(0, specified.size()), specified);
    QVERIFY(notice->isHidden());
}

// Output on at 7.5 A, then the supply falls silent for a while and comes back.
void TestSilentSupply::silent_supply_is_not_a_safe_one()
{
    SupplyBench b(SupplyBench::options_at(QStringLiteral("127.0.212.1")));
    b.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.window));
    QVERIFY(b.connect(false));
    // A missing reply costs 20 waits; keep them short.
    b.probe.set_ans_wait_ms(10);
    auto *notice = kt::find<QLabel>(&b.window, "answer_notice_label");
    QVERIFY(notice);
    QVERIFY(notice->isHidden());

    kt::find<QCheckBox>(&b.window, "ramp_checkBox")->setChecked(false);
    b.button("on_button")->click();
    kt::find<QDoubleSpinBox>(&b.window, "current_spin")->setValue(7.5);
    b.button("setcurrent_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(label(b.window, "on_off_label")->text() == QLatin1String("ON")
            && label(b.window, "current_display_label")->text().toDouble() > 7.45,
        PATIENCE_MS);
    // Every readout read once more at the current.
    QTest::qWait(500);
    QCOMPARE(drawn_background(label(b.window, "on_off_label")), COLOR_GREEN);
    const QMap<QString, QString> before = readout_texts(b.window);
    QVERIFY2(before.value("dc_link_label") != QLatin1String("0.0"), qPrintable(before.value("dc_link_label")));
    const QString link_text = b.probe.ip_status_label()->text();

    b.host.set_silent(true);
    const int lines_at_silence = b.host.lines().size();
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isHidden(), PATIENCE_MS);
    QVERIFY(notice->isVisible());
    QVERIFY2(
        notice->text().startsWith(QStringLiteral("The supply has not answered since ")), qPrintable(notice->text()));
    // The poll goes on asking; the link stays as it was.
    QTRY_VERIFY_WITH_TIMEOUT(b.host.lines().size() >= lines_at_silence + 4, PATIENCE_MS);
    QVERIFY(b.connected());
    QCOMPARE(b.probe.ip_status_label()->text(), link_text);
    QCOMPARE(kt::background(b.probe.ip_status_label()), COLOR_GREEN);

    // Nothing the supply did not send: the last texts, every one stale, and
    // no status colour left behind them.
    QTRY_VERIFY_WITH_TIMEOUT(!label(b.window, "dc_link_label")->isEnabled(), PATIENCE_MS);
    // The current and the voltage go blank once their own queries have gone unanswered (on a slow
    // machine the voltage's may come a poll round after the notice).
    QTRY_VERIFY_WITH_TIMEOUT(label(b.window, "current_display_label")->text().isEmpty()
            && label(b.window, "voltage_display_label")->text().isEmpty(),
        PATIENCE_MS);
    QTest::qWait(300);
    QMap<QString, QString> during = readout_texts(b.window);
    // The current and the voltage show what their rules make of no reply.
    QCOMPARE(during.take("current_display_label"), QString());
    QCOMPARE(during.take("voltage_display_label"), QString());
    QMap<QString, QString> expected = before;
    expected.remove("current_display_label");
    expected.remove("voltage_display_label");
    QCOMPARE(during, expected);
    QCOMPARE(during.value("on_off_label"), QStringLiteral("ON"));
    for (const char *name : READOUTS)
        QVERIFY2(!label(b.window, name)->isEnabled(), name);
    const QColor neutral = b.window.palette().color(QPalette::Window);
    for (const char *name : STATUS_COLOURED)
        QVERIFY2(drawn_background(label(b.window, name)) == neutral, name);
    QVERIFY2(label(b.window, "on_off_label")->toolTip().startsWith(QStringLiteral("Last read at ")),
        qPrintable(label(b.window, "on_off_label")->toolTip()));

    // The output is on as far as anyone knows: the memory write still refuses.
    {
        kt::DialogWatcher watcher({QStringLiteral("Power Supply is ON")});
        b.button("write_mem_button")->click();
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().at(0).title, QStringLiteral("Orvex"));
    }

    QCOMPARE(event_texts(b.probe).filter(QStringLiteral("supply stopped answering")).size(), 1);
    QCOMPARE(answer_marks(b.probe).size(), 1);
    QCOMPARE(answer_marks(b.probe).at(0).kind, TrendEventKind::AnswerLost);
    QTest::qWait(1000);

    b.host.set_silent(false);
    QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), PATIENCE_MS);
    QTRY_VERIFY_WITH_TIMEOUT(label(b.window, "dc_link_label")->isEnabled(), PATIENCE_MS);
    QTRY_VERIFY_WITH_TIMEOUT(label(b.window, "on_off_label")->isEnabled(), PATIENCE_MS);
    QCOMPARE(drawn_background(label(b.window, "on_off_label")), COLOR_GREEN);
    QCOMPARE(event_texts(b.probe).filter(QStringLiteral("supply answering again")).size(), 1);
    const QList<TrendEvent> marks = answer_marks(b.probe);
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks.at(1).kind, TrendEventKind::AnswerBack);
    // Both marks stand on the plot's time axis.
    TrendTab *trend = b.probe.trend_tab();
    trend->redraw();
    QCOMPARE(trend->event_mark_texts().filter(QStringLiteral("supply stopped answering")).size(), 1);
    QCOMPARE(trend->event_mark_texts().filter(QStringLiteral("supply answering again")).size(), 1);

    // No curve runs across the silence: every piece lies before the stop's
    // mark or after it, and readings came on both sides.
    const auto read_since_back = [&] {
        for (Quantity q : ALL_TREND_QUANTITIES)
            if (trend->store().points(q).empty() || trend->store().points(q).back().t_ms <= marks.at(1).t_ms)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read_since_back(), PATIENCE_MS);
    const qint64 stop_ms = marks.at(0).t_ms;
    for (Quantity q : ALL_TREND_QUANTITIES) {
        int before_stop = 0, after_stop = 0;
        for (const QVector<QPointF> &piece : trend_segments(trend->store(), q, 0, trend->store().latest_ms(), 100000)) {
            QVERIFY2(piece.first().x() > double(stop_ms) || piece.last().x() < double(stop_ms),
                qPrintable(QStringLiteral("quantity %1").arg(int(q))));
            (piece.last().x() < double(stop_ms) ? before_stop : after_stop) += 1;
        }
        QVERIFY2(before_stop > 0 && after_stop > 0, qPrintable(QStringLiteral("quantity %1").arg(int(q))));
    }
}

void TestSilentSupply::second_query_in_a_row_data()
{
    QTest::addColumn<QList<QByteArray>>("withheld"); // command words answered with nothing
    QTest::addColumn<QList<QPair<QByteArray, QByteArray>>>("garbled"); // command words answered with no value
    QTest::addColumn<bool>("noticed");

    using Replies = QList<QPair<QByteArray, QByteArray>>;
    QTest::newRow("every query") << QList<QByteArray>{"MST", "MRI", "MRP", "MRT", "MRTS", "MRV"} << Replies{} << true;
    QTest::newRow("status and current") << QList<QByteArray>{"MST", "MRI"} << Replies{} << true;
    QTest::newRow("the current alone: never two in a row") << QList<QByteArray>{"MRI"} << Replies{} << false;
    QTest::newRow("the temperatures alone") << QList<QByteArray>{"MRT", "MRTS"} << Replies{} << false;
    QTest::newRow("replies that do not parse count as none")
        << QList<QByteArray>{} << Replies{{"MST", "#MST:zz\r"}, {"MRI", "#MRI:abc\r\n"}} << true;
}

// The notice comes with the second poll query in a row that got no reply
// that parses, not before, and goes with the next one that parses.
void TestSilentSupply::second_query_in_a_row()
{
    QFETCH(QList<QByteArray>, withheld);
    using Replies = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(Replies, garbled);
    QFETCH(bool, noticed);

    SupplyBench b(SupplyBench::options_at(QStringLiteral("127.0.212.2")));
    QVERIFY(b.connect());
    b.probe.set_ans_wait_ms(10);
    b.settle();
    for (int i = 0; i < CYCLE; ++i)
        b.probe.tick();
    auto *notice = kt::find<QLabel>(&b.window, "answer_notice_label");
    QVERIFY(notice->isHidden());

    b.settle();
    QSet<QByteArray> failing;
    for (const QByteArray &word : withheld) {
        b.host.set_reply(word, QByteArray());
        failing.insert(word);
    }
    for (const auto &reply : garbled) {
        b.host.set_reply(reply.first, reply.second);
        failing.insert(reply.first);
    }
    for (int i = 0; i < 3 * CYCLE && notice->isHidden(); ++i)
        b.probe.tick();
    QCOMPARE(!notice->isHidden(), noticed);
    if (!noticed)
        return;
    // It came with the second failing query in a row, as the supply received
    // them, and no earlier.
    // From then on nothing shown is current: every readout is stale at once.
    for (const char *name : READOUTS)
        QVERIFY2(!label(b.window, name)->isEnabled(), name);
    QTRY_VERIFY(b.host.lines().size() >= 2);
    const QList<QByteArray> lines = b.host.lines();
    const int n = lines.size();
    QVERIFY2(failing.contains(lines.at(n - 1)) && failing.contains(lines.at(n - 2)), lines.join(' ').constData());
    for (int i = 1; i < n - 1; ++i)
        QVERIFY2(!(failing.contains(lines.at(i - 1)) && failing.contains(lines.at(i))), lines.join(' ').constData());
    QCOMPARE(event_texts(b.probe).filter(QStringLiteral("supply stopped answering")).size(), 1);

    b.host.clear_replies();
    b.probe.tick();
    QVERIFY(notice->isHidden());
    QCOMPARE(event_texts(b.probe).filter(QStringLiteral("supply answering again")).size(), 1);
}

KESTRANE_TEST_MAIN(TestSilentSupply)
#include "tst_silent_supply.moc"
