#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A hostile supply of the test's own on loopback: it answers every line it
// receives with the same bytes (or those that `answer_to` gives for the
// line), one byte at a time, `gap_ms` apart. It runs
// on a thread of its own with blocking socket calls, so that a client in
// the test's thread or in another process can talk to it.
class BytePeer
{
public:
    BytePeer(const QHostAddress &address, quint16 port, const QByteArray &answer, int gap_ms)
        : BytePeer(
            address, port, [answer](const QByteArray &) { return answer; }, gap_ms)
    {
    }
    BytePeer(
        const QHostAddress &address, quint16 port, std::function<QByteArray(const QByteArray &)> answer_to, int gap_ms)
        : address_(address)
        , port_(port)
        , answer_to_(std::move(answer_to))
        , gap_ms_(gap_ms)
    {
    }
    ~BytePeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    BytePeer(const BytePeer &) = delete;
    BytePeer &operator=(const BytePeer &) = delete;

    // Listens; false when the port cannot be taken.
    bool start()
    {
        std::promise<bool> listening;
        std::future<bool> ready = listening.get_future();
        thread_ = std::thread([this, &listening] { serve(&listening); });
        return ready.get();
    }

    // The lines received so far, without their line ends.
    QList<QByteArray> lines() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void serve(std::promise<bool> *listening)
    {
        QTcpServer server;
        const bool ok = server.listen(address_, port_);
        listening->set_value(ok);
        if (!ok)
            return;
        while (!stop_) {
            if (!server.waitForNewConnection(20))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            // Each byte leaves on its own, as from a serial line.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QByteArray input;
            while (!stop_ && socket->state() == QAbstractSocket::ConnectedState) {
                // Waiting for its bytes to leave may have taken in the next line already.
                if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(20))
                    continue;
                input += socket->readAll();
                for (int end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
                    QByteArray line = input.left(end);
                    input.remove(0, end + 1);
                    if (line.endsWith('\r'))
                        line.chop(1);
                    {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        lines_ << line;
                    }
                    for (const char byte : answer_to_(line)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
                        socket->write(&byte, 1);
                        socket->waitForBytesWritten(1000);
                    }
                }
            }
        }
    }

    const QHostAddress address_;
    const quint16 port_;
    const std::function<QByteArray(const QByteArray &)> answer_to_;
    const int gap_ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<QByteArray> lines_;
};
