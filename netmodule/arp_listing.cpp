/*
 * Reads the printed output of network commands: the MAC address beside an IP address, and the sign
 * of a ping reply.
 */
#include "netmodule/arp_listing.h"

#include <QList>
#include <QRegularExpression>

#include "link/exchange.h"

QString mac_from_listing(const QByteArray &listing, const QString &address)
{
    // Five groups with a separator, then one without; separators are kept, so 00-1a-2b-33-44-55
    // comes back as 00-1A-2B-33-44-55.
    static const QRegularExpression mac(QStringLiteral("(([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2})"));
    const QByteArray wanted = address.toUtf8();
    const QList<QByteArray> lines = listing.split('\n');
    for (const QByteArray &line : lines) {
        if (!line.contains(wanted))
            continue;
        const QString text = QString::fromLatin1(before_nul(line));
        const QRegularExpressionMatch match = mac.match(text);
        if (match.hasMatch())
            return match.captured(0).toUpper();
    }
    return {};
}

bool ping_answered(const QByteArray &output)
{
    return output.contains("ttl") || output.contains("TTL");
}
