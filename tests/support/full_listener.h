#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QString>

namespace kt {

// A TCP listener whose queue of connections is full: the system drops the
// SYNs of a new connection until `free_after_ms`, when the queued one is
// taken, and the client's next SYN gets through.
class FullListener
{
public:
    FullListener(const QString &address, quint16 port, int free_after_ms)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, qPrintable(address), &at.sin_addr);
        const auto *where = reinterpret_cast<const sockaddr *>(&at);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The connections of a run before may still linger on the port.
        const int reuse = 1;
        ok_ = listener_ >= 0 && filler_ >= 0
            && ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0
            && ::bind(listener_, where, sizeof at) == 0 && ::listen(listener_, 0) == 0
            && ::connect(filler_, where, sizeof at) == 0;
        if (ok_)
            freeing_ = std::thread([this, free_after_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(free_after_ms));
                const int taken = ::accept(listener_, nullptr, nullptr);
                if (taken >= 0)
                    ::close(taken);
            });
    }
    ~FullListener()
    {
        if (freeing_.joinable())
            freeing_.join();
        for (int fd : {filler_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
    bool ok() const { return ok_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    bool ok_ = false;
    std::thread freeing_;
};

} // namespace kt
