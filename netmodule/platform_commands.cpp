#include "netmodule/platform_commands.h"

#include <QProcess>
#include <QStandardPaths>

PlatformCommand ping_command(const QString &address)
{
#ifdef Q_OS_WIN
    return {QStringLiteral("ping"),
        {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("1000"), address}};
#else
    // iputils: -W is the reply time-out in seconds; -n keeps it from asking
    // the name server about the address that answers.
    return {QStringLiteral("ping"),
        {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"),
            address}};
#endif
}

PlatformCommand arp_listing_command(ArpLister lister)
{
    if (lister == ArpLister::IpNeigh)
        return {QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("show")}};
#ifdef Q_OS_WIN
    return {QStringLiteral("arp"), {QStringLiteral("-a")}};
#else
    // Numeric: net-tools would ask the name server for every entry's host name.
    return {QStringLiteral("arp"), {QStringLiteral("-a"), QStringLiteral("-n")}};
#endif
}

ArpLister available_arp_lister()
{
#ifdef Q_OS_WIN
    return ArpLister::Arp;
#else
    // Stock Debian no longer ships net-tools.
    return QStandardPaths::findExecutable(QStringLiteral("arp")).isEmpty() ? ArpLister::IpNeigh : ArpLister::Arp;
#endif
}

bool run_platform_command(const PlatformCommand &command, int timeout_ms, QByteArray *output)
{
    QProcess process;
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    // A process still running is killed when `process` goes.
    if (!process.waitForFinished(timeout_ms))
        return false;
    *output = process.readAllStandardOutput();
    return true;
}
