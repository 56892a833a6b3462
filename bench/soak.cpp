// Runs the console against the simulator on loopback for a long time at the
// shortest tick, with memory read and write runs and link drops on a schedule,
// and reports resident memory and open file descriptors minute by minute, the
// minute from which the memory levels off and its slope once the Trend page's
// pieces are all there (see soak_verdict.h).
// Usage: kestrane-soak [--minutes N] [--short]   (default 60; scripts/soak.sh
// builds and runs it). Runs shorter than soak::MIN_JUDGED_MINUTES are refused
// (exit 2) unless --short is given: they end before the memory has levelled
// off, and are then run without the memory verdict.

#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTimer>

#include "bench_measure.h"
#include "link/command_codes.h"
#include "sim_host.h"
#include "soak_verdict.h"
#include "test_support.h"
#include "trend/trend_tab.h"
#include "trend_history.h"

namespace {

const QString ADDRESS = QStringLiteral("127.0.90.1");
constexpr quint16 PORT = 10001;
// The shortest refresh the console takes: one poll tick every 10 ms.
constexpr int REFRESH_MS = 20;
constexpr qint64 READ_EVERY_MS = 30000;
constexpr qint64 WRITE_EVERY_MS = 45000;
constexpr qint64 DROP_EVERY_MS = 60000;
constexpr qint64 SAMPLE_EVERY_MS = 60000;
// An open cell that the write runs change, so that each run can be checked
// in the simulator's memory.
constexpr int MARKED_ROW = 13;

using soak::Sample;
static_assert(DROP_EVERY_MS == 60000 / soak::DROPS_PER_MINUTE, "the memory verdict counts on the drops' schedule");

long rss_at(const QList<Sample> &samples, int minute)
{
    for (const Sample &s : samples)
        if (s.minute == minute)
            return s.rss_kb;
    return samples.isEmpty() ? -1 : samples.last().rss_kb;
}

class Soak
{
public:
    Soak(sim::Host &host, Kestrane &window, qint64 duration_ms)
        : host_(host)
        , window_(window)
        , probe_(window)
        , duration_ms_(duration_ms)
    {
    }

    void start()
    {
        kt::connect_window(window_, ADDRESS, PORT);
        if (!link_up()) {
            std::fprintf(stderr, "soak: the console did not connect to %s:%u\n", qPrintable(ADDRESS), PORT);
            QApplication::exit(1);
            return;
        }
        // The Trend page over an hour of history that is full from the start
        // (so that it must stay flat), logging every current readback.
        TrendTab &tab = *probe_.trend_tab();
        tab.store().clear();
        kb::feed_history(tab.store(), tab.now_ms());
        kt::find<QTabWidget>(&window_, "tabWidget")->setCurrentWidget(&tab);
        kt::find<QComboBox>(&window_, "trend_window_comboBox")->setCurrentIndex(2);
        kt::find<QLineEdit>(&window_, "trend_log_file_lineEdit")
            ->setText(log_dir_.filePath(QStringLiteral("soak-log.csv")));
        kt::find<QPushButton>(&window_, "trend_log_button")->click();
        if (!tab.log().is_open()) {
            std::fprintf(stderr, "soak: the log did not start\n");
            QApplication::exit(1);
            return;
        }
        clock_.start();
        std::printf("connected; refresh %d ms (tick %d ms), running %lld min; Trend page shown over 1 h of history, "
                    "logging on\n",
            REFRESH_MS, probe_.refresh_ms(), static_cast<long long>(duration_ms_ / 60000));
        samples_.append(Sample{0, kb::resident_kb(), kb::open_descriptors()});
        std::printf("  start: VmRSS %ld kB, %d open fds\n", samples_.first().rss_kb, samples_.first().fds);
        std::fflush(stdout);
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start(250);
    }

    bool failed() const { return failures_ > 0; }

private:
    bool link_up() const { return probe_.socket()->state() == QAbstractSocket::ConnectedState; }

    // Counts the supply lines since the last call and forgets them, so that
    // the wire record does not grow through the run.
    void count_wire()
    {
        for (const QByteArray &line : host_.lines()) {
            if (line == "MRI")
                ++current_reads_;
            else if (line.startsWith("MRG:"))
                ++cell_reads_;
            else if (line.startsWith("MWG:"))
                ++cell_writes_;
            else if (line.startsWith("PASSWORD:"))
                ++password_lines_;
            ++lines_;
        }
        host_.clear_wire();
    }

    void step()
    {
        const qint64 now = clock_.elapsed();
        count_wire();

        if (now >= next_sample_) {
            next_sample_ += SAMPLE_EVERY_MS;
            const Sample sample{static_cast<int>(now / 60000), kb::resident_kb(), kb::open_descriptors()};
            samples_.append(sample);
            std::printf("  minute %2d: VmRSS %ld kB, %d open fds, %ld lines (%ld current reads, %ld cell reads, "
                        "%ld cell writes), link %s\n",
                sample.minute, sample.rss_kb, sample.fds, lines_, current_reads_, cell_reads_, cell_writes_,
                link_up() ? "up" : "down");
            std::fflush(stdout);
        }
        if (now >= duration_ms_) {
            timer_.stop();
            report();
            QApplication::exit(failures_ > 0 ? 1 : 0);
            return;
        }

        if (now >= next_drop_) {
            next_drop_ += DROP_EVERY_MS;
            host_.drop_client();
            ++drops_;
            reconnecting_ = true;
        }
        if (reconnecting_ && probe_.socket()->state() == QAbstractSocket::UnconnectedState) {
            kt::find<QPushButton>(&window_, "connect_button")->click();
            if (link_up()) {
                ++reconnects_;
                reconnecting_ = false;
            }
        }
        if (now >= next_read_ && link_up()) {
            next_read_ += READ_EVERY_MS;
            kt::find<QPushButton>(&window_, "read_mem_button")->click();
            ++read_runs_;
        }
        if (now >= next_write_ && link_up() && !writing_) {
            next_write_ += WRITE_EVERY_MS;
            writing_ = true;
        }
        if (writing_ && link_up())
            advance_write();
        if (now >= next_check_ && checking_) {
            checking_ = false;
            if (host_.state().cells.value(MARKED_ROW) == marked_value_)
                ++writes_verified_;
            else
                std::printf("  write run %d: cell %d holds \"%s\", not \"%s\"\n", write_runs_, MARKED_ROW,
                    qPrintable(host_.state().cells.value(MARKED_ROW)), qPrintable(marked_value_));
        }
    }

    // A write run needs full access: the simulator's password goes through
    // the password field and "Set Password"; a link drop locks again.
    void advance_write()
    {
        if (probe_.queue().contains(CMD_PASSWORD))
            return;
        if (!probe_.password_accepted()) {
            // Asked again after an exchange that a drop cut short.
            auto *button = kt::find<QPushButton>(&window_, "set_pass_button");
            if (button->text() == QLatin1String("Set Password")) {
                kt::find<QLineEdit>(&window_, "password_lineEdit")->setText(host_.options().password);
                button->click();
            }
            return;
        }
        // Wait for the table to be complete, so that the run writes every row.
        if (probe_.queue().contains(CMD_READ_MEM))
            return;
        auto *table = kt::find<QTableWidget>(&window_, "tableWidget");
        marked_value_ = QString::number(0.5 + (write_runs_ + 1) / 1000.0, 'f', 3);
        table->setItem(MARKED_ROW, 1, new QTableWidgetItem(marked_value_));
        kt::find<QPushButton>(&window_, "write_mem_button")->click();
        ++write_runs_;
        writing_ = false;
        checking_ = true;
        // 32 codes at one every other tick, with a generous margin.
        next_check_ = clock_.elapsed() + 10000;
    }

    void report()
    {
        // Descriptors are compared from the first minute on, after the first
        // reconnect has settled; memory from the start.
        const Sample &start = samples_.first();
        const Sample &first = samples_.size() > 1 ? samples_.at(1) : start;
        const Sample &last = samples_.last();
        const int fd_growth = last.fds - first.fds;
        const int minutes = last.minute;
        const int early_end = qMin(10, minutes);
        const soak::MemoryVerdict memory = soak::judge_memory(samples_);
        const int level_minute = soak::levels_off_minute(samples_);
        std::printf("\nSoak of %lld min at refresh %d ms against the simulator on %s\n",
            static_cast<long long>(duration_ms_ / 60000), REFRESH_MS, qPrintable(ADDRESS));
        std::printf("  %-8s %12s %10s\n", "minute", "VmRSS kB", "open fds");
        for (const Sample &s : samples_)
            std::printf("  %-8d %12ld %10d\n", s.minute, s.rss_kb, s.fds);
        std::printf("  growth over the first minutes, 0 to %d: VmRSS %+ld kB\n", early_end,
            rss_at(samples_, early_end) - start.rss_kb);
        std::printf("  growth, minute 0 to %d: VmRSS %+ld kB; open fds, minute %d to %d: %+d\n", minutes,
            last.rss_kb - start.rss_kb, first.minute, minutes, fd_growth);
        std::printf(
            "  levels off at minute %d (no later minute more than %ld kB above it)\n", level_minute, soak::LEVEL_KB);
        if (memory.judged) {
            std::printf("  slope, minutes %d to %d (least squares): %+.2f MB/h (bound %.1f MB/h)\n", memory.from,
                memory.to, memory.slope_mb_per_h, soak::SLOPE_BOUND_MB_PER_H);
        }
        std::printf("  supply lines %ld: %ld current reads, %ld cell reads, %ld cell writes, %ld password lines\n",
            lines_, current_reads_, cell_reads_, cell_writes_, password_lines_);
        std::printf("  read runs %d, write runs %d (%d found in the simulator's memory), link drops %d, "
                    "reconnects %d, message boxes %d\n",
            read_runs_, write_runs_, writes_verified_, drops_, reconnects_, int(watcher_.boxes().size()));
        for (const kt::SeenBox &box : watcher_.boxes())
            std::printf("    box \"%s\": %s\n", qPrintable(box.title), qPrintable(box.text));

        TrendTab &tab = *probe_.trend_tab();
        std::size_t points = 0;
        for (Quantity q : ALL_TREND_QUANTITIES)
            points += tab.store().points(q).size();
        const qint64 rows = tab.log().rows_written();
        std::printf("  trend: %zu points kept, %zu events; log: %lld rows for %ld current reads, %s\n", points,
            tab.store().events().size(), static_cast<long long>(rows), current_reads_,
            tab.log().is_open() ? "still logging" : "NOT logging");
        // Every current read gets a row, but the few cut off by a link drop.
        if (!tab.log().is_open() || rows > current_reads_ || rows < current_reads_ - 2L * (drops_ + 1)) {
            std::printf("  FAIL: the log missed current readbacks\n");
            ++failures_;
        }

        // Flat: no descriptor more at the end than after the first minute,
        // and no real growth of memory once the Trend page's pieces are all
        // there. The minutes before fill them, and caches and pools, and are
        // reported, not judged.
        if (fd_growth > 0) {
            std::printf("  FAIL: open file descriptors grew\n");
            ++failures_;
        }
        if (!memory.judged) {
            std::printf("  memory not judged: the run ends before minute %d, %d minutes after the Trend page's "
                        "pieces are all there (minute %d)\n",
                soak::MIN_JUDGED_MINUTES, soak::SLOPE_MIN_MINUTES, soak::SETTLED_MINUTE);
        } else if (memory.grows) {
            std::printf("  FAIL: resident memory grows by %.2f MB/h from minute %d on (bound %.1f MB/h)\n",
                memory.slope_mb_per_h, memory.from, soak::SLOPE_BOUND_MB_PER_H);
            ++failures_;
        }
        if (reconnects_ < drops_ - (reconnecting_ ? 1 : 0) || drops_ == 0 || write_runs_ == 0
            || writes_verified_ < write_runs_ - 1) {
            std::printf("  FAIL: the schedule did not run as planned\n");
            ++failures_;
        }
        std::printf("soak: %s\n", failures_ > 0 ? "FAILED" : memory.judged ? "flat" : "no failure (memory not judged)");
    }

    sim::Host &host_;
    Kestrane &window_;
    KestraneProbe probe_;
    kt::DialogWatcher watcher_;
    QTemporaryDir log_dir_;
    QTimer timer_;
    QElapsedTimer clock_;
    const qint64 duration_ms_;
    qint64 next_read_ = READ_EVERY_MS;
    qint64 next_write_ = WRITE_EVERY_MS;
    qint64 next_drop_ = DROP_EVERY_MS;
    qint64 next_sample_ = SAMPLE_EVERY_MS;
    qint64 next_check_ = 0;
    bool reconnecting_ = false;
    bool writing_ = false;
    bool checking_ = false;
    QString marked_value_;
    QList<Sample> samples_;
    long lines_ = 0;
    long current_reads_ = 0;
    long cell_reads_ = 0;
    long cell_writes_ = 0;
    long password_lines_ = 0;
    int read_runs_ = 0;
    int write_runs_ = 0;
    int writes_verified_ = 0;
    int drops_ = 0;
    int reconnects_ = 0;
    int failures_ = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    kt::isolate_settings_store();
    kt::seed_settings({{QStringLiteral("ip_address"), ADDRESS}, {QStringLiteral("ip_port"), QString::number(PORT)},
        {QStringLiteral("refresh"), QString::number(REFRESH_MS)}});
    QApplication app(argc, argv);
    int minutes = 60;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--minutes"));
    if (at >= 0 && at + 1 < args.size())
        minutes = qMax(1, args.at(at + 1).toInt());
    if (minutes < soak::MIN_JUDGED_MINUTES && !args.contains(QStringLiteral("--short"))) {
        std::fprintf(stderr,
            "soak: a run of %d min ends before its memory is judged: memory grows until the Trend page's pieces "
            "are all there (minute %d) and is judged over %d minutes after that; give --minutes %d or more, or "
            "--short for a run without the memory verdict\n",
            minutes, soak::SETTLED_MINUTE, soak::SLOPE_MIN_MINUTES, soak::MIN_JUDGED_MINUTES);
        return 2;
    }

    sim::Options options;
    options.address = QHostAddress(ADDRESS);
    options.port = PORT;
    options.module = false;
    sim::Host host(options);
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "soak: simulator: %s\n", qPrintable(error));
        return 1;
    }

    Kestrane window;
    window.show();
    Soak soak(host, window, minutes * 60000LL);
    QTimer::singleShot(0, [&soak] { soak.start(); });
    const int code = app.exec();
    return code != 0 || soak.failed() ? 1 : 0;
}
