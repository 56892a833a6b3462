#include <QtTest>

#include "bench/soak_verdict.h"

Q_DECLARE_METATYPE(soak::Sample)

// The soak run's memory verdict on recorded and made-up minute series: memory
// that climbs while the Trend page gathers its pieces and then stays flat is
// not growth, memory that keeps growing after that is, and a run too short to
// see the difference is not judged.
class TestSoakVerdict : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void shortest_judged_run_sees_the_level();
};

namespace {

// The hour of the soak run recorded in bench/results/soak.txt: resident
// memory in kB at the start and at the end of each minute.
const long RECORDED_HOUR[] = {38192, 40416, 40624, 40812, 40960, 41056, 41256, 41272, 41520, 41588, 41668, 41704, 41800,
    41920, 42108, 42248, 42396, 42548, 42640, 42804, 42900, 42972, 43164, 43296, 43404, 43544, 43660, 43772, 43932,
    44056, 44180, 44304, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428,
    44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428, 44428};

// The recorded minutes 0 to `minutes`, with `leak_kb_per_min` more every
// minute from minute `leak_from` on.
QList<soak::Sample> recorded(int minutes, double leak_kb_per_min = 0, int leak_from = 0)
{
    QList<soak::Sample> samples;
    for (int m = 0; m <= minutes; ++m) {
        const long leak = m > leak_from ? static_cast<long>(leak_kb_per_min * (m - leak_from)) : 0;
        samples.append(soak::Sample{m, RECORDED_HOUR[m] + leak, 14});
    }
    return samples;
}

} // namespace

void TestSoakVerdict::verdict_data()
{
    QTest::addColumn<QList<soak::Sample>>("samples");
    QTest::addColumn<bool>("judged");
    QTest::addColumn<bool>("grows");
    // The climb to minute 32 is the plot's pieces; after it, nothing.
    QTest::newRow("the recorded hour") << recorded(60) << true << false;
    // Its first 20 minutes climb at about 7 MB/h all along: too short to tell.
    QTest::newRow("its first 20 minutes") << recorded(20) << false << false;
    QTest::newRow("its first 42 minutes") << recorded(42) << false << false;
    QTest::newRow("its first 43 minutes") << recorded(43) << true << false;
    // 1.5 MB/h (25.6 kB a minute) more once the pieces are all there.
    QTest::newRow("a leak after the climb") << recorded(60, 25.6, 32) << true << true;
    QTest::newRow("a leak all along") << recorded(60, 40, 0) << true << true;
    // Half the bound is noise the verdict lets pass.
    QTest::newRow("a growth below the bound") << recorded(60, 8.5, 32) << true << false;
}

void TestSoakVerdict::verdict()
{
    QFETCH(QList<soak::Sample>, samples);
    QFETCH(bool, judged);
    QFETCH(bool, grows);
    const soak::MemoryVerdict verdict = soak::judge_memory(samples);
    QCOMPARE(verdict.judged, judged);
    QCOMPARE(verdict.grows, grows);
    if (judged) {
        QCOMPARE(verdict.from, soak::SETTLED_MINUTE);
        QCOMPARE(verdict.to, samples.last().minute);
    }
}

// The run judges only after the level the recorded hour reached, and the
// shortest run it judges goes on for the minimum after it.
void TestSoakVerdict::shortest_judged_run_sees_the_level()
{
    const QList<soak::Sample> hour = recorded(60);
    QCOMPARE(soak::levels_off_minute(hour), 31);
    QVERIFY(soak::levels_off_minute(hour) < soak::SETTLED_MINUTE);
    QCOMPARE(soak::MIN_JUDGED_MINUTES, soak::SETTLED_MINUTE + soak::SLOPE_MIN_MINUTES);
    QVERIFY(qAbs(soak::judge_memory(hour).slope_mb_per_h) < 0.01);
    // Judged from the middle, as before, the recorded hour's 20 minutes
    // looked like a leak of several MB/h.
    QVERIFY(soak::slope_mb_per_hour(recorded(20), 10) > soak::SLOPE_BOUND_MB_PER_H);
}

QTEST_GUILESS_MAIN(TestSoakVerdict)
#include "tst_soak_verdict.moc"
