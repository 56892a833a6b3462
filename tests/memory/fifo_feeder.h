#pragma once

#include <atomic>
#include <thread>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO that feeds a parameter line to whoever opens it for reading. A reader
// that should have refused the FIFO without opening it would otherwise block
// in its open() until a writer comes, for ever: here a writer comes within
// milliseconds, the reader gets a valid file and the test fails at once,
// saying that the FIFO was opened.
class FifoFeeder
{
public:
    // Makes the FIFO at `path`; made() tells whether that worked.
    explicit FifoFeeder(const QString &path)
        : path_(QFile::encodeName(path))
        , made_(::mkfifo(path_.constData(), 0600) == 0)
    {
        if (made_)
            feeder_ = std::thread([this] { feed(); });
    }
    ~FifoFeeder()
    {
        stop_ = true;
        if (feeder_.joinable())
            feeder_.join();
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

    bool made() const { return made_; }
    // Whether anyone opened the FIFO for reading (and was fed).
    bool opened() const { return opened_; }

private:
    void feed()
    {
        static const char line[] = "13:0.5\n";
        while (!stop_) {
            // Succeeds only while a reader has the FIFO open or waits in its open().
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened_ = true;
                (void)!::write(fd, line, sizeof line - 1);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const QByteArray path_;
    const bool made_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread feeder_;
};
