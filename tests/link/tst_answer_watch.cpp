#include <QtTest>

#include "link/answer_watch.h"

Q_DECLARE_METATYPE(AnswerWatch::Change)

namespace {
// A run of poll queries, one character each, a second apart from t = 1000 ms:
// 'a' answered, '-' without an answer, '|' a reset (a new link) at that time.
struct Fed
{
    QString changes; // per query: '.' none, 'S' stopped, 'R' resumed; '|' for a reset
    QString states; // per query: 'y' answering after it, 'n' not
    QList<qint64> since; // silent_since_ms() after each query that leaves the supply not answering
};

Fed feed(const QString &run)
{
    AnswerWatch watch;
    Fed fed;
    for (int i = 0; i < run.size(); ++i) {
        const qint64 t = 1000 + 1000 * qint64(i);
        if (run.at(i) == QLatin1Char('|')) {
            watch.reset();
            fed.changes += QLatin1Char('|');
            fed.states += watch.answering() ? QLatin1Char('y') : QLatin1Char('n');
            continue;
        }
        switch (watch.record(run.at(i) == QLatin1Char('a'), t)) {
        case AnswerWatch::Change::None:
            fed.changes += QLatin1Char('.');
            break;
        case AnswerWatch::Change::Stopped:
            fed.changes += QLatin1Char('S');
            break;
        case AnswerWatch::Change::Resumed:
            fed.changes += QLatin1Char('R');
            break;
        }
        fed.states += watch.answering() ? QLatin1Char('y') : QLatin1Char('n');
        if (!watch.answering())
            fed.since << watch.silent_since_ms();
        else if (watch.silent_since_ms() != -1)
            fed.since << -2; // marks a watch that names a time while answering
    }
    return fed;
}
} // namespace

class TestAnswerWatch : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void fresh_watch();
};

void TestAnswerWatch::runs_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QList<qint64>>("since");

    QTest::newRow("always answered") << "aaaa"
                                     << "...."
                                     << "yyyy" << QList<qint64>{};
    QTest::newRow("one lost reply is not silence") << "aa-aa-a"
                                                   << "......."
                                                   << "yyyyyyy" << QList<qint64>{};
    QTest::newRow("the second miss in a row") << "aa--"
                                              << "...S"
                                              << "yyyn" << QList<qint64>{2000};
    QTest::newRow("silence goes on") << "a-----"
                                     << "..S..."
                                     << "yynnnn" << QList<qint64>{1000, 1000, 1000, 1000};
    QTest::newRow("an answer ends it") << "a--a"
                                       << "..SR"
                                       << "yyny" << QList<qint64>{1000};
    QTest::newRow("a miss after the return is one miss") << "a--a-a"
                                                         << "..SR.."
                                                         << "yynyyy" << QList<qint64>{1000};
    QTest::newRow("silent again, since the new answer") << "a--aa--"
                                                        << "..SR..S"
                                                        << "yynyyyn" << QList<qint64>{1000, 5000};
    QTest::newRow("silent from the start: since the first miss") << "---"
                                                                 << ".S."
                                                                 << "ynn" << QList<qint64>{1000, 1000};
    QTest::newRow("misses across a reset do not add up") << "a-|-a"
                                                         << "..|.."
                                                         << "yyyyy" << QList<qint64>{};
    QTest::newRow("a reset ends silence without a return") << "a--|--"
                                                           << "..S|.S"
                                                           << "yyny yn" << QList<qint64>{1000, 5000};
}

void TestAnswerWatch::runs()
{
    QFETCH(QString, run);
    QFETCH(QString, changes);
    QFETCH(QString, states);
    QFETCH(QList<qint64>, since);
    states.remove(QLatin1Char(' '));

    const Fed fed = feed(run);
    QCOMPARE(fed.changes, changes);
    QCOMPARE(fed.states, states);
    QCOMPARE(fed.since, since);
}

void TestAnswerWatch::fresh_watch()
{
    AnswerWatch watch;
    QVERIFY(watch.answering());
    QCOMPARE(watch.silent_since_ms(), qint64(-1));
    QCOMPARE(watch.last_answer_ms(), qint64(-1));
    QCOMPARE(watch.record(true, 42), AnswerWatch::Change::None);
    QCOMPARE(watch.last_answer_ms(), qint64(42));
    // Misses do not move the last answer.
    watch.record(false, 50);
    watch.record(false, 60);
    QCOMPARE(watch.last_answer_ms(), qint64(42));
    watch.reset();
    QCOMPARE(watch.last_answer_ms(), qint64(-1));
    QVERIFY(watch.answering());
}

QTEST_APPLESS_MAIN(TestAnswerWatch)
#include "tst_answer_watch.moc"
