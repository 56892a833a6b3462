/*
 * Decides whether a text has the form of a host name and finds the IPv4 address behind one within
 * a time limit. look_up_host settles numeric addresses, malformed names and names under .invalid
 * at once, and starts a thread only for the rest. That thread runs the system's blocking resolver
 * and leaves its result in a Shared block, where the caller waits for `done`. Both sides hold the
 * block by shared pointer, so the caller can give up while the thread goes on.
 */
#include "link/host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <QCoreApplication>
#include <QRegularExpression>

#include "commands/translation.h"

namespace {
const Translation tr{"HostLookup"};

// What the lookup's thread hands back; shared, so that a lookup that
// outlives its wait writes into memory of its own.
struct Shared
{
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    quint32 ipv4 = 0; // host order; 0 when none
    QString error;
};

// Runs on the detached thread. The result is collected in locals and the mutex is taken only to
// publish it: holding it during getaddrinfo would keep the waiting caller from returning at its
// time limit.
void resolve(const std::shared_ptr<Shared> &shared, const QByteArray &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(name.constData(), nullptr, &hints, &found);
    quint32 ipv4 = 0;
    QString error;
    if (rc != 0) {
        error = QString::fromLocal8Bit(gai_strerror(rc));
    } else {
        // Stops at the first IPv4 address that is not zero, since 0 stands for "none". ntohl gives
        // the host order that QHostAddress takes.
        for (const addrinfo *a = found; a && !ipv4; a = a->ai_next)
            if (a->ai_family == AF_INET)
                ipv4 = ntohl(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(found);
        if (!ipv4)
            error = tr("no IPv4 address");
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->ipv4 = ipv4;
    shared->error = error;
    // Set under the mutex together with the results, so a waiter that sees `done` also sees the
    // address and the error.
    shared->done = true;
    shared->done_changed.notify_all();
}
} // namespace

bool is_host_name(const QString &text)
{
    // One character, or two ends with up to 61 between them, which makes 63 at most. \z is used
    // because $ would also match before a final line break.
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // The length is taken after the final dot is dropped, so that dot does not count towards the
    // 253.
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return false;
    return !digits.match(labels.last()).hasMatch();
}

HostLookup look_up_host(const QString &address, int limit_ms)
{
    HostLookup lookup;
    const QString text = address.trimmed();
    const QHostAddress numeric(text);
    // Numeric addresses of either family pass here, IPv6 too; the IPv4 limit applies to looked-up
    // names only.
    if (!numeric.isNull()) {
        lookup.address = numeric;
        return lookup;
    }
    if (!is_host_name(text)) {
        lookup.error = tr("\"%1\" is neither an IP address nor a host name").arg(address);
        return lookup;
    }
    QString lower = text.toLower();
    if (lower.endsWith(QLatin1Char('.')))
        lower.chop(1);
    // The lower-cased copy without its final dot makes "Q2.INVALID." match as well. The dot in the
    // suffix keeps a name such as "notinvalid" out.
    if (lower == QLatin1String("invalid") || lower.endsWith(QLatin1String(".invalid"))) {
        lookup.error = tr("the name \"%1\" does not resolve: names under .invalid never do").arg(text);
        return lookup;
    }

    auto shared = std::make_shared<Shared>();
    // Detached because a join would wait for the resolver however long it takes. The thread gets
    // its own copy of the pointer and of the name.
    std::thread(resolve, shared, text.toUtf8()).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate is tested before the first wait, so a lookup that finished before the lock was
    // taken is not missed.
    if (!shared->done_changed.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return shared->done; })) {
        lookup.error = tr("the name \"%1\" does not resolve within %2 ms").arg(text).arg(limit_ms);
        return lookup;
    }
    if (!shared->ipv4) {
        lookup.error = tr("the name \"%1\" does not resolve: %2").arg(text, shared->error);
        return lookup;
    }
    lookup.address = QHostAddress(shared->ipv4);
    return lookup;
}
