// The least a program can do for one supply's status: plain POSIX sockets,
// no Qt, the same lines as "kestrane-cli status" with the same waits (the
// probe's second, up to 20 waits of 50 ms per reply), each reply printed as
// it came. The baseline of the command-line benchmark.
// Usage: kestrane-minimal-status ADDRESS PORT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

void drain(int fd)
{
    char buffer[4096];
    while (readable(fd, 0) && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
}

bool send_line(int fd, const char *line)
{
    const size_t size = std::strlen(line);
    return ::send(fd, line, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Up to 20 waits of 50 ms, to the CR.
std::string reply(int fd)
{
    std::string text;
    char buffer[4096];
    for (int wait = 0; wait < 20; ++wait) {
        if (!readable(fd, 50)) {
            if (!text.empty())
                break;
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.find('\r') != std::string::npos)
            break;
    }
    return text.substr(0, text.find('\r'));
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
        return 2;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &peer.sin_addr) != 1)
        return 2;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0)
        return 3;
    if (!send_line(fd, "TEST\r\n") || !readable(fd, 1000))
        return 3;
    for (const char *line : {"MST\r\n", "MRI\r\n", "MRV\r\n", "MRP\r\n", "MRT\r\n", "MRTS\r\n", "MVER\r\n"}) {
        drain(fd);
        if (!send_line(fd, line))
            return 3;
        std::printf("%s\n", reply(fd).c_str());
    }
    ::close(fd);
    return 0;
}
